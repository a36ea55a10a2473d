#!/usr/bin/env bash
# Times flox on an ImageDisk container against flox on the plain image it was made from: a
# 1.44 MB MS-DOS floppy of 200 small files. Runs are interleaved in pairs; prints the median
# time of each and the median ratio container / plain (target: at most 1.03).
set -euo pipefail
flox=${1:-build/flox}
flox=$(realpath "$flox")
rounds=${ROUNDS:-31}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/files"
for i in $(seq -w 1 200); do head -c $((1000 + 10#$i * 17)) /dev/urandom > "$work/files/F$i.DAT"; done
MTOOLS_SKIP_CHECK=1 mformat -C -f 1440 -i "$work/disk.img" ::
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/disk.img" "$work/files"/* ::
dsktrans -itype raw -format ibm1440 -otype imd "$work/disk.img" "$work/disk.imd" >/dev/null 2>&1

now() { date +%s%N; }
plain_times=() imd_times=() ratios=()
for r in $(seq 1 "$rounds"); do
  rm -rf "$work/a" "$work/b"; mkdir "$work/a" "$work/b"
  t0=$(now); (cd "$work/a" && "$flox" --image="$work/disk.img" --format=516 >/dev/null); t1=$(now)
  (cd "$work/b" && "$flox" --image="$work/disk.imd" --format=516 >/dev/null); t2=$(now)
  p=$((t1 - t0)) c=$((t2 - t1))
  plain_times+=("$p") imd_times+=("$c")
  ratios+=("$(awk -v p="$p" -v c="$c" 'BEGIN { printf "%.4f", c / p }')")
done
cmp -s <(cd "$work/a" && cat F*.DAT) <(cd "$work/b" && cat F*.DAT) || { echo "outputs differ"; exit 1; }
[ "$(ls "$work/b" | wc -l)" = 200 ] || { echo "not every file came out of the container"; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf 'plain image  median %6.2f ms\n' "$(awk -v t="$(median "${plain_times[@]}")" 'BEGIN { print t / 1e6 }')"
printf 'IMD          median %6.2f ms\n' "$(awk -v t="$(median "${imd_times[@]}")" 'BEGIN { print t / 1e6 }')"
echo "median ratio IMD/plain: $(median "${ratios[@]}")"
