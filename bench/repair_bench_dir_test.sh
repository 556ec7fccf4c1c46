#!/bin/sh
# repair_bench --dir DIR works in a folder of its own inside DIR: DIR and
# what it held before stay, and nothing of the bench is left behind.
set -u
bench="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
echo kept > "$dir/sentinel"
"$bench" --small-files 5 --dir "$dir" || { echo "repair_bench failed"; exit 1; }
[ -f "$dir/sentinel" ] || { echo "repair_bench removed $dir"; exit 1; }
left=$(ls -A "$dir")
[ "$left" = "sentinel" ] || { echo "left behind in $dir: $left"; exit 1; }
