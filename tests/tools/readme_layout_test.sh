#!/usr/bin/env bash
# Every path the developer document's Layout table names is there: its
# first column's `...` names, with {a,b} read as the shell reads it, from
# the root of the checkout.
#   readme_layout_test.sh SOURCE_DIR docs/developing.md
set -euo pipefail
cd "$1"
readme=$2
rows=$(awk '/^## Layout/ { on = 1; next } /^## / { on = 0 } on && /^\|/' "$readme")
if [[ -z $rows ]]; then
  echo "FAILED: no Layout table in $readme"
  exit 1
fi
checked=0 missing=()
while IFS= read -r row; do
  first=$(cut -d'|' -f2 <<<"$row")
  # Each `name` of the first column, braces expanded.
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    [[ $name =~ ^[A-Za-z0-9_./{},-]+$ ]] || { missing+=("$name (not a path)"); continue; }
    for path in $(eval "echo $name"); do
      checked=$((checked + 1))
      [[ -e $path ]] || missing+=("$path")
    done
  done < <(grep -o '`[^`]*`' <<<"$first" | tr -d '`')
done <<<"$rows"
if [[ ${#missing[@]} -gt 0 ]]; then
  printf 'FAILED: the Layout table names what is not there: %s\n' "${missing[@]}"
  exit 1
fi
echo "the Layout table names $checked paths, all there"
