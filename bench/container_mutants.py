#!/usr/bin/env python3
"""Mutation bench for container images.

Makes sound container images of each kind (ImageDisk, TeleDisk, CopyQM, CPCEMU DSK and EDSK
by libdsk's dsktrans; ApriDisk by a small writer here) from an MS-DOS disk (mtools) and a
CP/M disk (cpmtools), damages them (byte flips, truncations, header fields, huge counts) and
runs `flox A: /NNN /F:MUTANT` on each in a fresh folder. Per kind it reports the mutants run,
crashes (a signal, or an exit code other than 0 and 1), hangs (no end within --timeout),
the peak memory and time, runs over 512 MB or 10 s, writes outside the folder (and work
files left in TMPDIR) and mutants the run changed.

    bench/container_mutants.py [--per-kind N] [--seed S] [--jobs J] [--kinds imd,tele] build/flox
    bench/container_mutants.py --fuzz-seeds DIR     (seeds for the fuzz target's container mode)

Exit status 1 when any run crashed, hung, overran a limit, wrote outside its folder or
changed its container.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

KINDS = ["imd", "tele", "copyqm", "dsk", "edsk", "apridisk"]
EXTENSIONS = {"imd": "imd", "tele": "td0", "copyqm": "cqm", "dsk": "dsk", "edsk": "dsk", "apridisk": "dsk"}
# The fuzz target's kind numbers (fuzz/fuzz_reader.cpp) and its model-reply kind.
FUZZ_KIND = {"imd": 0, "tele": 1, "copyqm": 2, "dsk": 3, "edsk": 4, "apridisk": 5}
# Flux captures: their kind bytes, and the seed files bench build/flux_seeds writes.
FUZZ_FLUX_KINDS = {"seed.scp": 7, "seed.hfe": 8, "seed3.hfe": 8, "seed.mfi": 9, "seed.raw": 10}
FUZZ_REPLY_KIND = 11
MEMORY_LIMIT_KB = 512 * 1024
TIME_LIMIT = 10.0


def run(command, **kw):
    return subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw).returncode


def pattern(size, seed):
    r = random.Random(seed)
    return bytes(r.randrange(256) for _ in range(size))


def dos_disk(folder):
    """A 720 KB MS-DOS floppy with a few files: (plain image, dsktrans format, flox entry)."""
    image = os.path.join(folder, "dos.img")
    env = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 "
    if run(env + "mformat -C -f 720 -i %s ::" % image) != 0:
        raise SystemExit("mformat failed (mtools missing?)")
    for i, size in enumerate([3000, 40000, 700]):
        name = os.path.join(folder, "FILE%d.DAT" % i)
        with open(name, "wb") as f:
            f.write(pattern(size, i))
        run(env + "mcopy -i %s %s ::" % (image, name))
    return image, "ibm720", "515"


def cpm_disk(folder):
    """A 720 KB Amstrad PCW CP/M floppy (cpmtools' cf2dd) with a few files."""
    image = os.path.join(folder, "cpm.img")
    if run("mkfs.cpm -f cf2dd %s" % image) != 0:
        return None
    for i, size in enumerate([5000, 20000]):
        name = os.path.join(folder, "F%d.DAT" % i)
        with open(name, "wb") as f:
            f.write(pattern(size, 10 + i))
        run("cpmcp -f cf2dd %s %s 0:F%d.DAT" % (image, name, i))
    with open(image, "r+b") as f:
        f.truncate(737280)
    return image, "pcw720", "324"


def apridisk(plain, sectors=9, heads=2, cylinders=80, size=512):
    """An ApriDisk image of a plain image: the signature, then one record per sector."""
    out = bytearray(b"ACT Apricot disk image\x1a\x04".ljust(128, b"\0"))
    at = 0
    for c in range(cylinders):
        for h in range(heads):
            for s in range(1, sectors + 1):
                out += struct.pack("<IHHIBBH", 0xE31D0001, 0x9E90, 16, size, h, s, c)
                out += plain[at:at + size].ljust(size, b"\0")
                at += size
    return bytes(out)


def make_containers(folder):
    """{kind: [(container bytes, flox entry)]} of every base disk."""
    disks = [d for d in (dos_disk(folder), cpm_disk(folder)) if d]
    made = {k: [] for k in KINDS}
    for n, (image, fmt, entry) in enumerate(disks):
        for kind in KINDS:
            out = os.path.join(folder, "base%d.%s" % (n, kind))
            if kind == "apridisk":
                with open(image, "rb") as f:
                    data = apridisk(f.read())
            else:
                if run("dsktrans -itype raw -format %s -otype %s %s %s" % (fmt, kind, image, out)) != 0:
                    continue
                with open(out, "rb") as f:
                    data = f.read()
            made[kind].append((data, entry))
    return made


def mutate(data, r):
    """One damaged copy: a few kinds of damage, sometimes two at once."""
    b = bytearray(data)
    for _ in range(r.choice([1, 1, 1, 2])):
        how = r.randrange(6)
        if how == 0:  # byte flips anywhere
            for _ in range(r.randint(1, 8)):
                i = r.randrange(len(b))
                b[i] ^= 1 << r.randrange(8) if r.random() < 0.5 else r.randrange(1, 256)
        elif how == 1:  # header bytes
            for _ in range(r.randint(1, 4)):
                i = r.randrange(min(len(b), 512))
                b[i] = r.randrange(256)
        elif how == 2:  # truncation
            b = b[: r.randrange(len(b))]
        elif how == 3:  # a huge or zero count or size field
            width = r.choice([1, 2, 4])
            i = r.randrange(max(1, min(len(b), 4096) - width))
            value = r.choice([0, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, r.randrange(1 << 32)])
            b[i:i + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
        elif how == 4:  # a piece cut out
            i = r.randrange(len(b))
            del b[i:i + r.randint(1, 600)]
        else:  # a piece repeated
            i = r.randrange(len(b))
            b[i:i] = b[i:i + r.randint(1, 600)]
        if not b:
            b = bytearray(data[:1])
    return bytes(b)


def snapshot(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


def run_one(flox, data, entry, ext, timeout):
    folder = tempfile.mkdtemp(prefix="flox-mutant-")
    try:
        work = os.path.join(folder, "work")
        tmp = os.path.join(folder, "tmp")
        os.mkdir(work)
        os.mkdir(tmp)
        name = os.path.join(folder, "MUTANT." + ext)
        with open(name, "wb") as f:
            f.write(data)
        env = dict(os.environ, TMPDIR=tmp)
        start = time.monotonic()
        # Started through GNU time: the peak memory of flox and its children, not of this
        # script (a process keeps the peak of what it was before exec).
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", os.path.join(folder, "peak"),
                              flox, "A:", "/" + entry, "/F:../MUTANT." + ext], cwd=work, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        try:
            p.stdin.write(b"COPY.IMG\n")
            p.stdin.close()
        except BrokenPipeError:
            pass
        hung = False
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > timeout:
                hung = True
                os.killpg(p.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(p.pid, 0)
                break
            time.sleep(0.002)
        seconds = time.monotonic() - start
        p.returncode = 0
        kb, code = 0, None
        try:
            with open(os.path.join(folder, "peak")) as f:
                lines = f.read().split("\n")
            kb = int([l for l in lines if l.strip().isdigit()][-1])
            # GNU time tells how its command ended on the line before.
            for l in lines:
                if l.startswith("Command terminated by signal"):
                    code = -int(l.split()[-1])
                elif l.startswith("Command exited with non-zero status"):
                    code = int(l.split()[-1])
        except (OSError, IndexError, ValueError):
            pass
        if code is None:
            code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
        result = {"hung": hung, "seconds": seconds, "kb": kb, "code": code}
        result["crashed"] = not hung and code not in (0, 1)
        with open(name, "rb") as f:
            result["changed"] = f.read() != data
        outside = [f for f in snapshot(folder)
                   if not f.startswith("work" + os.sep) and f not in ("MUTANT." + ext, "peak")]
        result["outside"] = outside
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def reply_of(plain, sectors=9, heads=2, cylinders=80, size_code=2):
    """The disk model's reply for a plain image of MFM tracks at 250 and 300 kbit/s."""
    out = bytearray(b"FLXM")
    size = 128 << size_code
    at = 0
    for c in range(cylinders):
        for h in range(heads):
            out += bytes([ord("T"), c, h, 0x14, sectors])
            for s in range(1, sectors + 1):
                out += bytes([c, h, s, size_code, 0]) + struct.pack("<H", size)
                out += plain[at:at + size].ljust(size, b"\0")
                at += size
    return bytes(out + b"." + struct.pack("<H", cylinders * heads))


def fuzz_seeds(target):
    os.makedirs(target, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        made = make_containers(folder)
        # The entry byte is an index into the catalogue's codes in order (29, 23, 33, 8, 21
        # entries a table): 515 and 324 to start with; the fuzzer moves on from there.
        entries = {"515": 93 + 14, "324": 52 + 23}
        for kind, items in made.items():
            for n, (data, entry) in enumerate(items):
                with open(os.path.join(target, "container-%s-%d" % (kind, n)), "wb") as f:
                    f.write(bytes([FUZZ_KIND[kind], entries[entry]]) + data)
        plain, _, _ = dos_disk(folder)
        with open(plain, "rb") as f:
            data = f.read()
        flux = os.path.join(folder, "flux")
        seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "flux_seeds")
        if os.path.exists(seeds):
            subprocess.run([seeds, flux], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if shutil.which("floptool"):
            small = os.path.join(folder, "small.img")
            with open(small, "wb") as f:
                f.write(data[:160 * 1024])
            os.makedirs(flux, exist_ok=True)
            subprocess.run(["floptool", "flopconvert", "pc", "mfi", small, os.path.join(flux, "seed.mfi")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name, kind in FUZZ_FLUX_KINDS.items():
            path = os.path.join(flux, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    seed = f.read()
                with open(os.path.join(target, "container-flux-" + name), "wb") as f:
                    f.write(bytes([kind, entries["515"]]) + seed)
        with open(os.path.join(target, "container-reply"), "wb") as f:
            f.write(bytes([FUZZ_REPLY_KIND, entries["515"]]) + reply_of(data))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("flox", nargs="?")
    ap.add_argument("--per-kind", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--fuzz-seeds")
    args = ap.parse_args()
    if args.fuzz_seeds:
        fuzz_seeds(args.fuzz_seeds)
        return 0
    if not args.flox:
        ap.error("the flox binary is needed")
    flox = os.path.abspath(args.flox)
    kinds = [k for k in args.kinds.split(",") if k]
    with tempfile.TemporaryDirectory() as folder:
        made = make_containers(folder)
    failed = False
    print("%-9s %7s %7s %5s %5s %6s %6s %7s %7s %8s %7s" % ("kind", "mutants", "crashes", "hangs", ">512M", ">10s",
                                                          "outside", "changed", "refused", "peak MB", "max s"))
    for kind in kinds:
        bases = made.get(kind) or []
        if not bases:
            print("%-9s no base container could be made" % kind)
            continue
        for data, entry in bases:
            res = run_one(flox, data, entry, EXTENSIONS[kind], args.timeout)
            if res["code"] != 0:
                print("%-9s the sound container (entry %s) ends with code %s" % (kind, entry, res["code"]))
                failed = True
        # Each mutant from its own seeded generator, made when its run starts: the same
        # mutants every time, and never all of them in memory at once.
        def mutant(i, kind=kind, bases=bases):
            data, entry = bases[i % len(bases)]
            return mutate(data, random.Random("%s-%d-%d" % (kind, args.seed, i))), entry

        def one(i, kind=kind):
            data, entry = mutant(i)
            return run_one(flox, data, entry, EXTENSIONS[kind], args.timeout)
        totals = {"crashes": 0, "hangs": 0, "memory": 0, "slow": 0, "outside": 0, "changed": 0, "refused": 0}
        peak_kb, max_s = 0, 0.0
        examples = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for res in pool.map(one, range(args.per_kind)):
                peak_kb = max(peak_kb, res["kb"])
                max_s = max(max_s, res["seconds"])
                totals["crashes"] += res["crashed"]
                totals["hangs"] += res["hung"]
                totals["memory"] += res["kb"] > MEMORY_LIMIT_KB
                totals["slow"] += res["seconds"] > TIME_LIMIT
                totals["outside"] += bool(res["outside"])
                totals["changed"] += res["changed"]
                totals["refused"] += res["code"] == 1
                bad = res["crashed"] or res["hung"] or res["outside"] or res["changed"] or \
                    res["kb"] > MEMORY_LIMIT_KB or res["seconds"] > TIME_LIMIT
                if bad and len(examples) < 3:
                    examples.append("code %s, %.1f s, %d MB, outside %s" % (res["code"], res["seconds"],
                                                                            res["kb"] // 1024, res["outside"][:3]))
        print("%-9s %7d %7d %5d %5d %6d %6d %7d %7d %8d %7.2f" % (
            kind, args.per_kind, totals["crashes"], totals["hangs"], totals["memory"], totals["slow"], totals["outside"],
            totals["changed"], totals["refused"], peak_kb // 1024, max_s))
        for e in examples:
            print("          e.g. " + e)
        if any(totals[k] for k in ("crashes", "hangs", "memory", "slow", "outside", "changed")):
            failed = True
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
