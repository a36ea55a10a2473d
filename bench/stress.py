#!/usr/bin/env python3
"""Runs every catalogue entry on random and on mutated disk images and reports the slowest
run and the largest output. Each run is a fresh folder with end of input on standard input.

usage: bench/stress.py [build/flox] [--random N] [--mutated N] [--seeds DIR] [--entries 115,212]
Mutated images start from the seed images (FLOX_SEED_DIR of a test run, default
build-fuzz/seeds) of the same entry, else from a blank MS-DOS 1.44 MB image.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SIZES = [92160, 163840, 184320, 327680, 368640, 409600, 737280, 819200, 1228800, 1261568, 1474560, 2097152]


def catalogue(flox):
    out = subprocess.run([flox, "--list"], capture_output=True, text=True, check=True).stdout
    return [line.split()[0] for line in out.splitlines() if line[:3].isdigit()]


def seeds_for(seed_dir, codes):
    found = {c: [] for c in codes}
    if seed_dir and os.path.isdir(seed_dir):
        for name in os.listdir(seed_dir):
            code = name.split("-")[0]
            if code in found:
                with open(os.path.join(seed_dir, name), "rb") as f:
                    found[code].append(f.read()[2:])
    return found


def mutate(rng, image):
    b = bytearray(image)
    for _ in range(rng.randint(1, 64)):
        at = rng.randrange(len(b)) if b else 0
        kind = rng.random()
        if not b:
            break
        if kind < 0.6:
            b[at] = rng.randrange(256)
        elif kind < 0.8:
            b[at:at + 4] = rng.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x00", b"\x7f\xff\xff\xff"])
        else:
            del b[rng.randrange(len(b)):]
    return bytes(b)


def run_one(flox, code, image, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    path = os.path.join(work, "in.img")
    with open(path, "wb") as f:
        f.write(image)
    start = time.monotonic()
    try:
        proc = subprocess.run([flox, "--image=" + path, "--format=" + code], cwd=os.path.join(work, "out"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=10)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    elapsed = time.monotonic() - start
    total = 0
    for root, _, files in os.walk(os.path.join(work, "out")):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    stray = sorted(set(os.listdir(work)) - {"out", "in.img"})
    return status, elapsed, total, stray


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("flox", nargs="?", default="build/flox")
    ap.add_argument("--random", type=int, default=100)
    ap.add_argument("--mutated", type=int, default=100)
    ap.add_argument("--seeds", default="build-fuzz/seeds")
    ap.add_argument("--entries", default="", help="comma-separated codes; default every entry")
    args = ap.parse_args()
    flox = os.path.abspath(args.flox)
    codes = catalogue(flox)
    if args.entries:
        wanted = set(args.entries.split(","))
        codes = [c for c in codes if c in wanted]
    seeds = seeds_for(args.seeds, codes)
    blank = bytearray(1474560)
    rng = random.Random(1)
    slowest = (0.0, None)
    largest = (0, None)
    problems = []
    work = tempfile.mkdtemp(prefix="flox-stress-")
    try:
        for code in codes:
            bases = seeds[code] or [bytes(blank)]
            for i in range(args.random + args.mutated):
                if i < args.random:
                    image = rng.randbytes(rng.choice(SIZES))
                else:
                    image = mutate(rng, rng.choice(bases))
                status, elapsed, total, stray = run_one(flox, code, image, work)
                what = f"{code} #{i}"
                if elapsed > slowest[0]:
                    slowest = (elapsed, what)
                if total > largest[0]:
                    largest = (total, what)
                if status not in (0, 1) or stray or elapsed > 2 or total > 64 * 1024 * 1024:
                    problems.append(f"{what}: status {status}, {elapsed:.2f} s, {total} bytes, outside: {stray}")
                    with open(os.path.join(tempfile.gettempdir(), f"flox-stress-{code}-{i}.img"), "wb") as f:
                        f.write(image)
            print(f"{code} done", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"entries: {len(codes)}, runs: {len(codes) * (args.random + args.mutated)}")
    print(f"slowest run: {slowest[0]:.3f} s ({slowest[1]})")
    print(f"largest output: {largest[0]} bytes ({largest[1]})")
    print(f"problems: {len(problems)}")
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
