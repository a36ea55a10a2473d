#!/usr/bin/env python3
"""Mutation bench for container images.

Makes sound container images of each kind (ImageDisk, TeleDisk, CopyQM, CPCEMU DSK and EDSK
by libdsk's dsktrans; ApriDisk, MSA, D88, PC-98 FDI, HDM, NFD, DIM and DMK by small writers
here) from MS-DOS disks (mtools), a CP/M disk (cpmtools) and an NEC 1.2 MB disk, damages
them (byte flips, truncations, header fields, huge counts) and runs `flox A: /NNN /F:MUTANT`
on each in a fresh folder. Per kind it reports the mutants run, crashes (a signal, or an
exit code other than 0 and 1), hangs (no end within --timeout), the peak memory and time,
runs over 512 MB or 10 s, writes outside the folder (and work files left in TMPDIR),
mutants the run changed, and with --reasons the reasons given for the refused ones.

    bench/container_mutants.py [--per-kind N] [--seed S] [--jobs J] [--kinds imd,tele] build/flox
    bench/container_mutants.py --fuzz-seeds DIR     (seeds for the fuzz target's container mode)

Exit status 1 when any run crashed, hung, overran a limit, wrote outside its folder or
changed its container.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

KINDS = ["imd", "tele", "copyqm", "dsk", "edsk", "apridisk", "msa", "d88", "fdi", "hdm", "nfd", "dim", "dmk"]
EXTENSIONS = {"imd": "imd", "tele": "td0", "copyqm": "cqm", "dsk": "dsk", "edsk": "dsk", "apridisk": "dsk",
              "msa": "msa", "d88": "d88", "fdi": "fdi", "hdm": "hdm", "nfd": "nfd", "dim": "dim", "dmk": "dmk"}
# Kinds libdsk's dsktrans writes; the others are written here.
DSKTRANS_KINDS = ["imd", "tele", "copyqm", "dsk", "edsk"]
# The fuzz target's kind numbers (fuzz/fuzz_reader.cpp) and its model-reply kind.
FUZZ_KIND = {"imd": 0, "tele": 1, "copyqm": 2, "dsk": 3, "edsk": 4, "apridisk": 5,
             "msa": 7, "d88": 8, "fdi": 9, "hdm": 10, "nfd": 11, "dim": 12, "dmk": 13}
# Flux captures: their kind bytes, and the seed files bench build/flux_seeds writes.
FUZZ_FLUX_KINDS = {"seed.scp": 14, "seed.hfe": 15, "seed3.hfe": 15, "seed.mfi": 16, "seed.raw": 17}
FUZZ_REPLY_KIND = 18
MEMORY_LIMIT_KB = 512 * 1024
TIME_LIMIT = 10.0


def run(command, **kw):
    return subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw).returncode


def pattern(size, seed):
    r = random.Random(seed)
    return bytes(r.randrange(256) for _ in range(size))


class Disk:
    """A plain image and what it is: dsktrans's format name (or None), the flox entry, and
    its geometry (bytes a sector, sectors a track, heads, cylinders)."""

    def __init__(self, image, fmt, entry, size, sectors, heads, cylinders):
        self.image, self.fmt, self.entry = image, fmt, entry
        self.size, self.sectors, self.heads, self.cylinders = size, sectors, heads, cylinders

    def data(self):
        with open(self.image, "rb") as f:
            return f.read()


def dos_disk(folder, kilobytes=720):
    """An MS-DOS floppy with a few files."""
    image = os.path.join(folder, "dos%d.img" % kilobytes)
    env = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 "
    if run(env + "mformat -C -f %d -i %s ::" % (kilobytes, image)) != 0:
        raise SystemExit("mformat failed (mtools missing?)")
    for i, size in enumerate([3000, 40000, 700]):
        name = os.path.join(folder, "FILE%d.DAT" % i)
        with open(name, "wb") as f:
            f.write(pattern(size, i))
        run(env + "mcopy -i %s %s ::" % (image, name))
    if kilobytes == 1200:
        return Disk(image, None, "514", 512, 15, 2, 80)
    return Disk(image, "ibm720", "515", 512, 9, 2, 80)


def nec_disk(folder):
    """An NEC 1.2 MB disk (77 x 2 x 8 x 1024): its table at sector 1, a root at sector 5 with
    two files, clusters of one sector from sector 11."""
    b = bytearray(77 * 2 * 8 * 1024)
    fat = [0xFFE, 0xFFF]
    at_cluster = 2
    for i, size in enumerate([5000, 2000]):
        count = (size + 1023) // 1024
        first = at_cluster
        for k in range(count):
            fat.append(at_cluster + 1 if k + 1 < count else 0xFFF)
            at_cluster += 1
        entry = ("NEC%d    DAT" % i).encode()[:11].ljust(11) + b"\x20" + bytes(14) + struct.pack("<HI", first, size)
        b[5 * 1024 + 32 * i:5 * 1024 + 32 * (i + 1)] = entry
        data = pattern(size, 30 + i)
        b[(first + 9) * 1024:(first + 9) * 1024 + size] = data
    for n, v in enumerate(fat):
        at = 1024 + n * 3 // 2
        word = b[at] | b[at + 1] << 8
        word = (word & 0x000F) | v << 4 if n & 1 else (word & 0xF000) | v
        b[at:at + 2] = struct.pack("<H", word)
    image = os.path.join(folder, "nec.img")
    with open(image, "wb") as f:
        f.write(b)
    return Disk(image, None, "124", 1024, 8, 2, 77)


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
    return Disk(image, "pcw720", "324", 512, 9, 2, 80)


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


def sectors_of(d, plain):
    """(cylinder, head, [sector data]) of every track of a plain image, ids from 1."""
    track = d.size * d.sectors
    for c in range(d.cylinders):
        for h in range(d.heads):
            at = (c * d.heads + h) * track
            yield c, h, [plain[at + s * d.size:at + (s + 1) * d.size].ljust(d.size, b"\0") for s in range(d.sectors)]


def size_code(size):
    return {128: 0, 256: 1, 512: 2, 1024: 3}[size]


def msa(d, plain):
    if d.size != 512:
        return None
    out = bytearray(struct.pack(">5H", 0x0E0F, d.sectors, d.heads - 1, 0, d.cylinders - 1))
    for _, _, sectors in sectors_of(d, plain):
        raw = b"".join(sectors)
        packed, i = bytearray(), 0
        while i < len(raw):
            n = 1
            while i + n < len(raw) and raw[i + n] == raw[i] and n < 0xFFFF:
                n += 1
            if n >= 4 or raw[i] == 0xE5:
                packed += bytes([0xE5, raw[i]]) + struct.pack(">H", n)
                i += n
            else:
                packed.append(raw[i])
                i += 1
        stored = packed if len(packed) < len(raw) else raw
        out += struct.pack(">H", len(stored)) + stored
    return bytes(out)


def d88(d, plain):
    out = bytearray(0x2B0)
    out[0x1B] = 0x20 if d.size * d.sectors > 6250 else 0x10
    for c, h, sectors in sectors_of(d, plain):
        struct.pack_into("<I", out, 0x20 + 4 * (c * 2 + h), len(out))
        for s, data in enumerate(sectors):
            out += bytes([c, h, s + 1, size_code(d.size)]) + struct.pack("<H", d.sectors) + bytes(8)
            out += struct.pack("<H", d.size) + data
    struct.pack_into("<I", out, 0x1C, len(out))
    return bytes(out)


def fdi(d, plain):
    kind = 0x90 if d.size * d.sectors > 6250 else 0x10
    header = bytearray(4096)
    struct.pack_into("<8I", header, 0, 0, kind, 4096, len(plain), d.size, d.sectors, d.heads, d.cylinders)
    return bytes(header) + plain


def hdm(d, plain):
    return plain if (d.size, d.sectors, d.heads, d.cylinders) == (1024, 8, 2, 77) else None


def nfd(d, plain):
    out = bytearray(0x10A10)
    out[0:15] = b"T98FDDIMAGE.R0\0"
    struct.pack_into("<I", out, 0x110, 0x10A10)
    out[0x115] = d.heads
    device = 0x90 if d.size * d.sectors > 6250 else 0x10
    for t in range(163):
        for i in range(26):
            out[0x120 + (t * 26 + i) * 16] = 0xFF
    data = bytearray()
    for c, h, sectors in sectors_of(d, plain):
        for s, sector in enumerate(sectors[:26]):
            at = 0x120 + ((c * 2 + h) * 26 + s) * 16
            out[at:at + 11] = bytes([c, h, s + 1, size_code(d.size), 1, 0, 0, 4 if h else 0, 0, 0, device])
            data += sector
    return bytes(out + data)


def dim(d, plain):
    media = {(1024, 8, 77): 0, (1024, 9, 80): 1, (512, 15, 80): 2, (512, 18, 80): 3}.get(
        (d.size, d.sectors, d.cylinders))
    if media is None or d.heads != 2:
        return None
    out = bytearray(0x100)
    out[0] = media
    for i in range(d.cylinders * 2):
        out[1 + i] = 1
    out[0xAB:0xAB + 13] = b"DIFC HEADER  "
    return bytes(out) + plain


def crc16(data, crc=0xFFFF):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def dmk(d, plain):
    """MFM tracks of 6250 bytes (double density) or 10416 (high density)."""
    length = (10416 if d.size * d.sectors > 6250 else 6250) + 128
    out = bytearray(struct.pack("<BBHB", 0, d.cylinders, length, 0 if d.heads == 2 else 0x10)) + bytes(11)
    for c, h, sectors in sectors_of(d, plain):
        t = bytearray(b"\x4e" * 80)
        table = bytearray(128)
        for s, data in enumerate(sectors):
            t += bytes(12) + b"\xa1\xa1\xa1"
            struct.pack_into("<H", table, 2 * s, (128 + len(t)) | 0x8000)
            ident = bytes([0xFE, c, h, s + 1, size_code(d.size)])
            t += ident + struct.pack(">H", crc16(b"\xa1\xa1\xa1" + ident))
            t += b"\x4e" * 22 + bytes(12) + b"\xa1\xa1\xa1"
            field = b"\xfb" + data
            t += field + struct.pack(">H", crc16(b"\xa1\xa1\xa1" + field)) + b"\x4e" * 40
        if len(t) > length - 128:
            return None
        out += table + t.ljust(length - 128, b"\x4e")
    return bytes(out)


WRITERS = {"msa": msa, "d88": d88, "fdi": fdi, "hdm": hdm, "nfd": nfd, "dim": dim, "dmk": dmk}


def make_containers(folder):
    """{kind: [(container bytes, flox entry)]} of every base disk that fits the kind."""
    disks = [d for d in (dos_disk(folder), cpm_disk(folder), nec_disk(folder), dos_disk(folder, 1200)) if d]
    made = {k: [] for k in KINDS}
    for n, d in enumerate(disks):
        plain = d.data()
        for kind in KINDS:
            out = os.path.join(folder, "base%d.%s" % (n, kind))
            if kind == "apridisk":
                data = apridisk(plain) if d.fmt else None
            elif kind in WRITERS:
                data = WRITERS[kind](d, plain)
            else:
                if not d.fmt or run("dsktrans -itype raw -format %s -otype %s %s %s" % (d.fmt, kind, d.image, out)) != 0:
                    continue
                with open(out, "rb") as f:
                    data = f.read()
            if data:
                made[kind].append((data, d.entry))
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


REFUSED = "could not be read: it is damaged or of a kind that cannot be read ("


def reason_of(text):
    """The reason a refused container was given, its numbers and places made alike so that
    reasons of one kind count together; "(other message)" when it was not refused so."""
    at = text.find(REFUSED)
    if at < 0:
        return "(other message)"
    reason = text[at + len(REFUSED):].split(")." + "\n")[0].split("\n")[0]
    return re.sub(r"(?<![A-Za-z0-9])\d+", "N", reason)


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
        said = open(os.path.join(folder, "said"), "wb")
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", os.path.join(folder, "peak"),
                              flox, "A:", "/" + entry, "/F:../MUTANT." + ext], cwd=work, env=env,
                             stdin=subprocess.PIPE, stdout=said, stderr=subprocess.STDOUT,
                             start_new_session=True)
        said.close()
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
        result = {"hung": hung, "seconds": seconds, "kb": kb, "code": code, "reason": None}
        with open(os.path.join(folder, "said"), "rb") as f:
            text = f.read().decode("utf-8", "replace")
        if code == 1:
            result["reason"] = reason_of(text)
        result["crashed"] = not hung and code not in (0, 1)
        with open(name, "rb") as f:
            result["changed"] = f.read() != data
        outside = [f for f in snapshot(folder)
                   if not f.startswith("work" + os.sep) and f not in ("MUTANT." + ext, "peak", "said")]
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
        # entries a table): 515, 514, 324 and 124 to start with; the fuzzer moves on from there.
        entries = {"515": 93 + 14, "514": 93 + 13, "324": 52 + 23, "124": 23}
        for kind, items in made.items():
            for n, (data, entry) in enumerate(items):
                with open(os.path.join(target, "container-%s-%d" % (kind, n)), "wb") as f:
                    f.write(bytes([FUZZ_KIND[kind], entries[entry]]) + data)
        data = dos_disk(folder).data()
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
    ap.add_argument("--reasons", action="store_true", help="the reasons given for refused mutants, a kind each")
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
        reasons = {}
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
                if res["reason"]:
                    reasons[res["reason"]] = reasons.get(res["reason"], 0) + 1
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
        if args.reasons:
            for reason, n in sorted(reasons.items(), key=lambda kv: -kv[1]):
                print("          %5d  %s" % (n, reason))
        if any(totals[k] for k in ("crashes", "hangs", "memory", "slow", "outside", "changed")):
            failed = True
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
