#!/usr/bin/env python3
"""Sectors a raw copy saves from a worn disk: a 1.44 MB ImageDisk container with three
sectors recorded with a data error (two on one track, one on another), copied with 5/21.
Prints how many of the 2880 sectors come out as on the disk, how many as FFh, and how
many keep the bytes of their data error.

    bench/sectors_saved.py [build/flox]
"""
import os
import subprocess
import sys
import tempfile

FLOX = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/flox")
BAD = {(10, 0, 3), (10, 0, 15), (41, 1, 7)}  # cylinder, head, id


def sector(c, h, s):
    return bytes(((c * 37 + h * 11 + s * 5 + i) & 0xFF) for i in range(512))


def imd():
    out = bytearray(b"IMD 1.18: 01/01/2000 00:00:00\r\nworn disk\r\n\x1a")
    for c in range(80):
        for h in range(2):
            out += bytes([3, c, h, 18, 2]) + bytes(range(1, 19))
            for s in range(1, 19):
                out.append(5 if (c, h, s) in BAD else 1)
                out += sector(c, h, s)
    return bytes(out)


with tempfile.TemporaryDirectory() as d:
    with open(os.path.join(d, "WORN.IMD"), "wb") as f:
        f.write(imd())
    subprocess.run([FLOX, "--image=WORN.IMD", "--format=521"], input=b"COPY.IMG\n", cwd=d,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    copy = open(os.path.join(d, "COPY.IMG"), "rb").read()
    saved = kept = filled = 0
    for n in range(2880):
        c, h, s = n // 36, n // 18 % 2, n % 18 + 1
        got = copy[n * 512:(n + 1) * 512]
        if got == b"\xff" * 512:
            filled += 1
        elif got == sector(c, h, s):
            if (c, h, s) in BAD:
                kept += 1
            else:
                saved += 1
    print(f"readable sectors saved: {saved} of {2880 - len(BAD)}")
    print(f"sectors as FFh: {filled}")
    print(f"bad sectors keeping their delivered bytes: {kept} of {len(BAD)}")
