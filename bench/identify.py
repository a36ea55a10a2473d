#!/usr/bin/env python3
"""Ranks the right entry of every fixture image of the test suite with flox --identify.

usage: bench/identify.py [build/flox] [--seeds DIR] [--all]
The seeds are the images the tests ran a reader on (FLOX_SEED_DIR of a test run; a seed is
two bytes, then the image, named CODE-...). By default only the images from which that
entry's reader extracted a file without damage are counted, blank ones not: the damaged,
random and blank images of the robustness tests are of no format. --all counts every one.
"First" counts a first rank shared with entries of equal score (nothing on the disk tells
them apart, such as one reader's entries of one geometry); "first alone" does not.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

LINE = re.compile(r"^\s+(\d+)\. (\d{3})\s")


def rank_of(flox, path, code):
    """The entry's rank (shared when scores tie), whether it is first alone, and the listing."""
    out = subprocess.run([flox, "--identify", path], capture_output=True, text=True, timeout=60).stdout
    ranks = [(int(m.group(1)), m.group(2)) for m in map(LINE.match, out.splitlines()) if m]
    firsts = sum(1 for rank, _ in ranks if rank == 1)
    for rank, c in ranks:
        if c == code:
            return rank, rank == 1 and firsts == 1, out
    return None, False, out


def extracts_files(flox, path, code, work):
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    proc = subprocess.run([flox, "--image=" + path, "--format=" + code], cwd=out, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    files = [f for f in os.listdir(out) if f != "FLOX-DAMAGE.TXT"]
    return proc.returncode == 0 and files and not os.path.exists(os.path.join(out, "FLOX-DAMAGE.TXT"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("flox", nargs="?", default="build/flox")
    ap.add_argument("--seeds", default="build-identify/seeds")
    ap.add_argument("--all", action="store_true")
    args = ap.parse_args()
    flox = os.path.abspath(args.flox)
    work = tempfile.mkdtemp(prefix="flox-identify-")
    counted = first = alone = top3 = 0
    kinds = {"plain": [0, 0], "container": [0, 0]}
    misses = []
    per_code = {}
    try:
        for name in sorted(os.listdir(args.seeds)):
            code = name.split("-")[0]
            with open(os.path.join(args.seeds, name), "rb") as f:
                image = f.read()[2:]
            path = os.path.join(work, name + ".img")
            with open(path, "wb") as f:
                f.write(image)
            # An image of one repeated byte (the blank disks of the tests) is of no format.
            if not args.all and (len(set(image)) <= 1 or not extracts_files(flox, path, code, work)):
                continue
            rank, only, out = rank_of(flox, path, code)
            counted += 1
            alone += only
            kind = "container" if ": container image" in out else "plain"
            kinds[kind][0] += 1
            kinds[kind][1] += rank == 1
            first += rank == 1
            top3 += rank is not None and rank <= 3
            per_code.setdefault(code, [0, 0])
            per_code[code][0] += 1
            per_code[code][1] += rank == 1
            if rank != 1:
                misses.append(f"{name}: rank {rank}\n{out}")
        # Every probe of the catalogue over 2 MB images: the whole run, process start included.
        slowest = 0.0
        for content in (os.urandom(2 << 20), bytes(2 << 20), b"\xe5" * (2 << 20)):
            path = os.path.join(work, "big.img")
            with open(path, "wb") as f:
                f.write(content)
            for _ in range(5):
                start = time.monotonic()
                subprocess.run([flox, "--identify", path], capture_output=True, timeout=60)
                slowest = max(slowest, time.monotonic() - start)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for kind, (n, right) in kinds.items():
        print(f"{kind} images: {n}, right entry first: {right}")
    print(f"slowest identification of a 2 MB image (every probe, process start included): {1000 * slowest:.1f} ms")
    print(f"images: {counted}, right entry first: {first} ({100.0 * first / max(counted, 1):.1f} %), "
          f"first alone: {alone} ({100.0 * alone / max(counted, 1):.1f} %), "
          f"in the top three: {top3} ({100.0 * top3 / max(counted, 1):.1f} %)")
    print("entry  images  first")
    for code in sorted(per_code):
        print(f"{code}    {per_code[code][0]:5d}  {per_code[code][1]:5d}")
    for m in misses:
        print(m)
    return 0


if __name__ == "__main__":
    sys.exit(main())
