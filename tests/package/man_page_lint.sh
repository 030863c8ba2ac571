#!/usr/bin/env bash
# Lints a configured manual page with every linter present: mandoc -T lint -W warning and
# groff -ww -z -man. Any message fails. Skipped (status 77) when neither linter is installed.
# Usage: man_page_lint.sh PAGE
set -uo pipefail
page=$1
[ -r "$page" ] || { echo "FAIL: $page not found"; exit 1; }
if grep -n '@[A-Za-z_]*@' "$page"; then
  echo "FAIL: $page holds a variable configure_file did not replace"
  exit 1
fi
linted=0
failed=0
if command -v mandoc >/dev/null; then
  linted=1
  messages=$(mandoc -T lint -W warning "$page" 2>&1)
  status=$?
  if [ "$status" != 0 ] || [ -n "$messages" ]; then
    echo "FAIL: mandoc -T lint -W warning (status $status):"
    printf '%s\n' "$messages"
    failed=1
  else
    echo "mandoc -T lint -W warning: clean"
  fi
fi
if command -v groff >/dev/null; then
  linted=1
  messages=$(groff -ww -z -man "$page" 2>&1)
  status=$?
  if [ "$status" != 0 ] || [ -n "$messages" ]; then
    echo "FAIL: groff -ww -z -man (status $status):"
    printf '%s\n' "$messages"
    failed=1
  else
    echo "groff -ww -z -man: clean"
  fi
fi
if [ "$linted" = 0 ]; then
  echo "SKIP: neither mandoc nor groff is installed"
  exit 77
fi
exit "$failed"
