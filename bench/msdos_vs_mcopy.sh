#!/usr/bin/env bash
# Times flox against mcopy extracting a 1.44 MB MS-DOS image of 200 small files.
# Runs are interleaved in pairs; prints the median time of each and the median ratio
# flox / mcopy (target: at most 1.0, aim 0.5).
set -euo pipefail
flox=${1:-build/flox}
flox=$(realpath "$flox")
rounds=${ROUNDS:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/files"
for i in $(seq -w 1 200); do head -c $((1000 + 10#$i * 17)) /dev/urandom > "$work/files/F$i.DAT"; done
mformat -C -f 1440 -i "$work/disk.img" ::
mcopy -i "$work/disk.img" "$work/files"/* ::

now() { date +%s%N; }
flox_times=() mcopy_times=() ratios=()
for r in $(seq 1 "$rounds"); do
  rm -rf "$work/a" "$work/b"; mkdir "$work/a" "$work/b"
  t0=$(now); (cd "$work/a" && "$flox" --image="$work/disk.img" --format=516 >/dev/null); t1=$(now)
  (cd "$work/b" && mcopy -n -i "$work/disk.img" '::*' . >/dev/null); t2=$(now)
  f=$((t1 - t0)) m=$((t2 - t1))
  flox_times+=("$f") mcopy_times+=("$m")
  ratios+=("$(awk -v f="$f" -v m="$m" 'BEGIN { printf "%.4f", f / m }')")
done
cmp -s <(cd "$work/a" && cat F*.DAT) <(cd "$work/b" && cat F*.DAT) || { echo "outputs differ"; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf 'flox   median %6.2f ms\n' "$(awk -v t="$(median "${flox_times[@]}")" 'BEGIN { print t / 1e6 }')"
printf 'mcopy  median %6.2f ms\n' "$(awk -v t="$(median "${mcopy_times[@]}")" 'BEGIN { print t / 1e6 }')"
echo "median ratio flox/mcopy: $(median "${ratios[@]}")"
