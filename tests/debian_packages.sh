#!/usr/bin/env bash
# Sourced by the test scripts: ensure_debian_packages NAME... installs the Debian packages that
# are missing when run as root; as another user it names them and ends the script. On a machine
# without dpkg it does nothing.
ensure_debian_packages() {
  command -v dpkg >/dev/null 2>&1 || return 0
  local missing=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them first: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
