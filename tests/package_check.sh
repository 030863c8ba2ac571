#!/usr/bin/env bash
# Checks that quillmar installs like any other tool: builds a Release binary without the test
# suite, installs it under a prefix and into a DESTDIR and checks the files, lints the manual
# page, builds the Debian package with CPack, checks its contents and runs lintian on it, then
# installs it with dpkg, runs the installed tool, its manual page and its completion, and
# removes it again.
#
# Needs root (dpkg -i) and the Debian packages that .ci/run installs: cmake, g++, dpkg-dev,
# mandoc, groff, lintian, man-db, file. Run from anywhere: bash tests/package_check.sh
# Every check runs even after an earlier one failed; the exit status is 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$source_dir/build-package
work=$(mktemp -d)
installed_here=0
failures=()

cleanup() {
  if [ "$installed_here" = 1 ]; then
    echo "== dpkg -r quillmar"
    dpkg -r quillmar >/dev/null || echo "FAIL: dpkg -r quillmar"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

pass() { echo "ok: $1"; }
fail() {
  echo "FAIL: $1"
  failures+=("$1")
}
# expect_file PATH DESCRIPTION
expect_file() {
  if [ -f "$1" ]; then pass "$2 ($1)"; else fail "$2: $1 missing"; fi
}

if [ "$(id -u)" != 0 ]; then
  echo "package_check: must run as root (it installs the package with dpkg)" >&2
  exit 2
fi
for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps mandoc groff lintian man file gzip; do
  command -v "$tool" >/dev/null || { echo "package_check: $tool not found; .ci/run installs it" >&2; exit 2; }
done

echo "== Release build without tests"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || { echo "package_check: no version in $build/CPackConfig.cmake" >&2; exit 2; }
echo "project version: $version"

# check_tree ROOT: the files a plain install puts under the prefix ROOT.
check_tree() {
  local root=$1 label=$2
  if [ -x "$root/bin/quillmar" ]; then pass "$label: bin/quillmar"; else fail "$label: bin/quillmar missing or not executable"; fi
  expect_file "$root/share/man/man1/quillmar.1" "$label: manual page"
  expect_file "$root/share/bash-completion/completions/quillmar" "$label: bash completion"
  expect_file "$root/share/doc/quillmar/README.md" "$label: README"
  if cmp -s "$root/share/bash-completion/completions/quillmar" completion/quillmar.bash &&
    cmp -s "$root/share/doc/quillmar/README.md" README.md; then
    pass "$label: completion and README are the repository's"
  else
    fail "$label: installed completion or README differs from the repository's"
  fi
}

echo "== cmake --install --prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix" "--prefix"

echo "== cmake --install with DESTDIR"
DESTDIR="$work/destdir" cmake --install "$build" --prefix /usr >/dev/null
check_tree "$work/destdir/usr" "DESTDIR"
leftover=$(find "$work/destdir" -mindepth 1 -maxdepth 1 ! -name usr)
if [ -z "$leftover" ]; then pass "DESTDIR: nothing outside usr/"; else fail "DESTDIR: unexpected $leftover"; fi

echo "== manual page"
page=$work/destdir/usr/share/man/man1/quillmar.1
if head -n 5 "$page" | grep -q "^\.TH QUILLMAR 1 .*\"quillmar $version\""; then
  pass "manual page carries version $version"
else
  fail "manual page: .TH line without \"quillmar $version\""
fi
# Both linters are installed here (checked above), so the lint cannot be skipped.
if bash tests/package/man_page_lint.sh "$page"; then pass "manual page lint"; else fail "manual page lint"; fi
for section in NAME SYNOPSIS DESCRIPTION KEYS MATCHING REPLACE "TERMINAL AND PIPES" OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}$" "$page" || fail "manual page: no $section section"
done

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/quillmar_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "package_check: $deb was not made" >&2; ls "$build"/*.deb >&2 || true; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -c "$deb"
listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/quillmar ./usr/share/man/man1/quillmar.1.gz \
  ./usr/share/bash-completion/completions/quillmar ./usr/share/doc/quillmar/README.md \
  ./usr/share/doc/quillmar/copyright ./usr/share/doc/quillmar/changelog.gz; do
  if grep -qxF "$path" <<<"$listing"; then pass "package holds $path"; else fail "package lacks $path"; fi
done
field() { dpkg-deb -f "$deb" "$1"; }
if [ "$(field Package)" = quillmar ] && [ "$(field Version)" = "$version" ] && [ "$(field Section)" = utils ]; then
  pass "control: quillmar $version, section utils"
else
  fail "control: package, version or section wrong"
fi
if [ -n "$(field Description)" ]; then pass "control: description"; else fail "control: no description"; fi
if grep -q 'libc6' <<<"$(field Depends)"; then
  pass "control: Depends from dpkg-shlibdeps: $(field Depends)"
else
  fail "control: Depends not computed from the binary: '$(field Depends)'"
fi
dpkg-deb -x "$deb" "$work/unpacked"
if file -b "$work/unpacked/usr/bin/quillmar" | grep -q ', stripped'; then
  pass "binary is stripped"
else
  fail "binary is not stripped: $(file -b "$work/unpacked/usr/bin/quillmar")"
fi
if gzip -t "$work/unpacked/usr/share/man/man1/quillmar.1.gz" &&
  gzip -dc "$work/unpacked/usr/share/man/man1/quillmar.1.gz" | cmp -s - "$page"; then
  pass "compressed manual page is the linted one"
else
  fail "compressed manual page differs from the linted one"
fi

echo "== lintian"
lintian_out=$(lintian -I "$deb" 2>&1) || true
[ -n "$lintian_out" ] && printf '%s\n' "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; else pass "lintian: no errors"; fi

echo "== dpkg -i"
if dpkg -s quillmar >/dev/null 2>&1; then
  echo "package_check: quillmar is already installed on this machine; remove it first (dpkg -r quillmar)" >&2
  exit 2
fi
dpkg -i "$deb" >/dev/null
installed_here=1
if [ "$(command -v quillmar)" = /usr/bin/quillmar ]; then
  pass "quillmar on PATH at /usr/bin/quillmar"
else
  fail "quillmar on PATH at '$(command -v quillmar)'"
fi

status=0
out=$(quillmar --version </dev/null 2>&1) || status=$?
if [ "$status" = 0 ] && [ "$out" = "quillmar $version" ]; then
  pass "quillmar --version: $out"
else
  fail "quillmar --version: status $status, printed '$out', expected 'quillmar $version'"
fi

# Minimal images often tell dpkg not to unpack manual pages or documents (path-exclude in
# /etc/dpkg/dpkg.cfg.d/). There the package still holds them (checked above), and the checks
# below run on the DESTDIR copy instead, saying so.
excluded() { grep -rhsqE "^[[:space:]]*path-exclude[=[:space:]]+$1" /etc/dpkg/dpkg.cfg.d/; }
man_root=/usr/share/man
if [ ! -e /usr/share/man/man1/quillmar.1.gz ] && excluded /usr/share/man; then
  echo "note: dpkg is configured not to unpack /usr/share/man; man -w runs on the DESTDIR copy"
  man_root=$work/destdir/usr/share/man
fi
if where=$(MANPATH=$man_root man -w quillmar 2>&1); then
  pass "man -w quillmar: $where"
else
  fail "man -w quillmar: $where"
fi
rendered=$(MANPATH=$man_root MANWIDTH=80 man -P cat quillmar 2>/dev/null) || true
if grep -q 'EXIT STATUS' <<<"$rendered" && grep -q "quillmar $version" <<<"$rendered"; then
  pass "man quillmar renders"
else
  fail "man quillmar does not render"
fi

doc_dir=/usr/share/doc/quillmar
if [ ! -e $doc_dir/README.md ] && excluded /usr/share/doc; then
  echo "note: dpkg is configured not to unpack /usr/share/doc; the search runs on the DESTDIR copy"
  doc_dir=$work/destdir/usr/share/doc/quillmar
fi
readme_hits=$(LC_ALL=C grep -oi QUILLMAR "$doc_dir/README.md" | wc -l)
readme_line="$doc_dir/README.md size $(stat -c %s "$doc_dir/README.md") coincidences $readme_hits"
status=0
out=$(quillmar find dir "$doc_dir" ss QUILLMAR </dev/null 2>&1) || status=$?
if [ "$status" = 0 ] && grep -qxF "$readme_line" <<<"$out"; then
  pass "installed tool finds the README: $readme_line"
else
  fail "search of $doc_dir: status $status, expected the line '$readme_line' in: $out"
fi

if bash tests/completion/completion_test.sh /usr/share/bash-completion/completions/quillmar plain; then
  pass "installed completion passes the completion cases"
else
  fail "installed completion fails the completion cases"
fi

echo "== dpkg -r quillmar"
dpkg -r quillmar >/dev/null
installed_here=0
if [ ! -e /usr/bin/quillmar ] && ! dpkg -s quillmar >/dev/null 2>&1; then pass "removed"; else fail "dpkg -r left quillmar behind"; fi

if [ ${#failures[@]} -gt 0 ]; then
  echo "== package check: ${#failures[@]} failure(s)"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "== package check passed"
