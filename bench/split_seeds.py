#!/usr/bin/env python3
"""Splits the fuzz seeds the tests gathered (two bytes of entry index, then the image) into
one folder per catalogue entry, the index taken off: the parse mode's corpus of each entry.
Every entry gets a folder, an empty one when the tests gave it no image; at most PER_ENTRY
images each (the smallest), so that every entry's share goes to fuzzing, not to loading."""
import os
import subprocess
import sys

PER_ENTRY = 12


def main():
    flox, seeds, out = sys.argv[1:4]
    codes = [line[:3] for line in subprocess.run([flox, "--list"], capture_output=True, text=True,
                                                  check=True).stdout.splitlines() if line[:3].isdigit()]
    for code in codes:
        os.makedirs(os.path.join(out, code), exist_ok=True)
    chosen = {code: [] for code in codes}
    for name in sorted(os.listdir(seeds)) if os.path.isdir(seeds) else []:
        with open(os.path.join(seeds, name), "rb") as f:
            data = f.read()
        if len(data) < 2:
            continue
        chosen[codes[(data[0] | data[1] << 8) % len(codes)]].append((len(data), name, data[2:]))
    for code, images in chosen.items():
        for _, name, image in sorted(images)[:PER_ENTRY]:
            with open(os.path.join(out, code, name), "wb") as f:
                f.write(image)


if __name__ == "__main__":
    main()
