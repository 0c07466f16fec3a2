#!/bin/bash
# Lints every man page of the source tree (files named NAME.SECTION that
# are roff text, outside build folders) with mandoc and with groff, the
# formatter man(1) uses: any message fails, except mandoc's notes on pages
# that this machine lacks for a cross-reference, which depend on the
# machine and not on the page.
#   check_man_pages.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

for tool in mandoc groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (scripts/lib/prerequisites.sh, set test)"
    exit 1
  fi
done

mapfile -t pages < <(find "$source_dir" \( -name build -o -name '.*' \) -prune -o \
  -type f -name '*.[1-9]' -print | sort)
checked=0 failed=0
for page in "${pages[@]}"; do
  case $(head -c 2 "$page") in
    .* | "'"*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  messages=$(
    mandoc -T lint -W style "$page" 2>&1 |
      grep -v -e 'STYLE: referenced manual not found' -e 'outdated mandoc.db' || true
    groff -ww -z -mandoc "$page" 2>&1
  )
  if [[ -n $messages ]]; then
    echo "${page#"$source_dir"/}:"
    echo "$messages"
    failed=$((failed + 1))
  fi
done
if [[ $checked -eq 0 ]]; then
  echo "no man page found below $source_dir"
  exit 1
fi
echo "$checked man pages checked, $failed with messages"
[[ $failed -eq 0 ]]
