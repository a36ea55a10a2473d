#!/bin/bash
# A batch of many small images (DOS 360 KB or 1.44 MB, made by mtools, a few files each) read
# with one process and with one worker per processor: the wall time of each, and whether the
# two runs gave the same files, lines and manifest.
# Use: bench/batch_jobs.sh build/flox [IMAGES [KILOBYTES]]
set -euo pipefail
flox=$(realpath "$1")
images=${2:-1000}
size=${3:-360}
case $size in 360) format=513 ;; 1440) format=516 ;; *) echo "360 or 1440" >&2; exit 2 ;; esac
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in files
for k in 1 2 3 4; do
    head -c $((k * size * 25)) /dev/urandom > files/DATA$k.BIN
    printf 'letter %d\r\n' "$k" > files/LETTER$k.TXT
    mformat -C -f "$size" -i seed$k.img ::
    mcopy -i seed$k.img files/DATA$k.BIN files/LETTER$k.TXT ::
done
for i in $(seq -w 1 "$images"); do cp --sparse=always seed$(( (10#$i % 4) + 1 )).img in/D$i.IMG; done

run() {  # jobs, output folder
    local start end
    start=$(date +%s.%N)
    "$flox" -j "$1" --format=$format --output="$2" --manifest="$2.json" in/*.IMG > "$2.out" 2> "$2.err" || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
one=$(run 1 one)
many=$(run "$jobs" many)
same=yes
sed 's/^\(.*\) -> one/\1 -> X/' one.out | cmp -s - <(sed 's/^\(.*\) -> many/\1 -> X/' many.out) || same=no
cmp -s one.err many.err || same=no
diff -q <(cd one && find . -type f -exec sha256sum {} + | sort) <(cd many && find . -type f -exec sha256sum {} + | sort) \
    >/dev/null || same=no
python3 -c 'import json,sys; a,b=(json.load(open(f)) for f in sys.argv[1:]); a["output"]=b["output"]=0; sys.exit(a!=b)' \
    one.json many.json || same=no
printf '%d images of %d KB: -j 1 %.2f s, -j %d %.2f s (%.1f x); same outputs: %s\n' "$images" "$size" "$one" "$jobs" "$many" \
    "$(echo "$one / $many" | bc -l)" "$same"
