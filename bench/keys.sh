#!/usr/bin/env bash
# Adding SNMPv3 users, one gateway build against another: keybench's "one
# each" row (users with pass phrases of their own) for each build in turn,
# ROUNDS times, alternated, and the median of each figure per build. As root.
#
#   bench/keys.sh KEYBENCH BEFORE_BIN AFTER_BIN [ROUNDS] [keybench arguments...]
#
# KEYBENCH is the built keybench; each *_BIN folder holds a release orvtrap,
# its service-runner and mibs/ (build-release/bin). Every row is printed as
# it comes, then the medians.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: bench/keys.sh KEYBENCH BEFORE_BIN AFTER_BIN [ROUNDS] [keybench arguments...]" >&2
  exit 2
fi
keybench=$1 before=$2 after=$3
rounds=${4:-3}
shift $(($# < 4 ? $# : 4))
out=$(mktemp -d /tmp/orv-keys.XXXXXX)
trap 'rm -rf "$out"' EXIT

for ((r = 1; r <= rounds; r++)); do
  for build in before after; do
    bin=$before
    [ "$build" = after ] && bin=$after
    row=$("$keybench" --bin "$bin" --rows own "$@" | grep '^| one each')
    echo "round $r $build (load $(cut -d' ' -f1 /proc/loadavg)): $row"
    echo "$row" >> "$out/$build"
  done
done

# The median of column $2 of the rows in file $1 (markdown, first column 2).
median() {
  awk -F'|' -v c="$2" '{ print $(c + 1) + 0 }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo
echo "| build | added in s | kernel drops | trap max ms | echo max ms | community s | CPU s | loop wait s |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|"
for build in before after; do
  echo "| $build | $(median "$out/$build" 4) | $(median "$out/$build" 7) | $(median "$out/$build" 9) |" \
       "$(median "$out/$build" 12) | $(median "$out/$build" 13) | $(median "$out/$build" 15) | $(median "$out/$build" 16) |"
done
