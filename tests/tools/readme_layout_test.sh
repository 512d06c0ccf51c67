#!/usr/bin/env bash
# The developer document's Layout table and the tree agree: every path its
# first column's `...` names (with {a,b} read as the shell reads it) is
# there, from the root of the checkout, and every file of the source's
# folders is named, itself or by a folder below them (tests/data/ for its
# captures, say; a row of src/ alone names none of src's files).
#   readme_layout_test.sh SOURCE_DIR docs/developing.md
set -euo pipefail
cd "$1"
readme=$2
covered_roots=(src tools tools/lib tests/support scripts bench fuzz)
rows=$(awk '/^## Layout/ { on = 1; next } /^## / { on = 0 } on && /^\|/' "$readme")
if [[ -z $rows ]]; then
  echo "FAILED: no Layout table in $readme"
  exit 1
fi
checked=0 missing=()
declare -A named=()
while IFS= read -r row; do
  first=$(cut -d'|' -f2 <<<"$row")
  # Each `name` of the first column, braces expanded.
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    [[ $name =~ ^[A-Za-z0-9_./{},-]+$ ]] || { missing+=("$name (not a path)"); continue; }
    for path in $(eval "echo $name"); do
      checked=$((checked + 1))
      [[ -e $path ]] || missing+=("$path")
      path=${path%/}
      named[$path]=1
    done
  done < <(grep -o '`[^`]*`' <<<"$first" | tr -d '`')
done <<<"$rows"
if [[ ${#missing[@]} -gt 0 ]]; then
  printf 'FAILED: the Layout table names what is not there: %s\n' "${missing[@]}"
  exit 1
fi

# The files of those folders: the tracked ones in a checkout, else all.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${covered_roots[@]}")
else
  mapfile -t files < <(find "${covered_roots[@]}" -type f)
fi
is_root() {
  local root
  for root in "${covered_roots[@]}"; do
    [[ $1 == "$root" ]] && return 0
  done
  return 1
}
unnamed=()
for file in "${files[@]}"; do
  place=$file found=0
  while true; do
    if [[ -n ${named[$place]:-} ]] && ! is_root "$place"; then
      found=1
      break
    fi
    [[ $place == */* ]] || break
    place=${place%/*}
  done
  [[ $found -eq 1 ]] || unnamed+=("$file")
done
if [[ ${#unnamed[@]} -gt 0 ]]; then
  printf 'FAILED: the Layout table does not name %s\n' "${unnamed[@]}"
  exit 1
fi
echo "the Layout table names $checked paths, all there, and each of the ${#files[@]} files of ${covered_roots[*]}"
