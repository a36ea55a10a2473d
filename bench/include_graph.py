#!/usr/bin/env python3
"""Include graph of src/: includes that point up the layers and the largest include cycle.

Modules are source stems (dir/name, .h and .cpp together). Layers: platform 0, core 1,
disk 2, files 3, readers 4, shell 5; main.cpp sits on top. A cycle inside one folder is
fine; one across folders is named apart. With --check the script exits 1 when any include
points up or a cycle crosses folders, so CI and the tests can hold the layering.
"""
import os
import re
import sys

LAYER = {"platform": 0, "core": 1, "disk": 2, "files": 3, "readers": 4, "shell": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(src):
    edges = {}
    for d in sorted(os.listdir(src)):
        path = os.path.join(src, d)
        if not os.path.isdir(path):
            continue
        for f in sorted(os.listdir(path)):
            if not f.endswith((".h", ".cpp")):
                continue
            mod = d + "/" + os.path.splitext(f)[0]
            with open(os.path.join(path, f), encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for inc in INCLUDE.findall(text):
                target = os.path.splitext(inc)[0]
                if "/" not in target:
                    target = d + "/" + target
                edges.setdefault(mod, set())
                if target != mod:
                    edges[mod].add((target, f, inc))
            edges.setdefault(mod, set())
    return edges


def upward(edges):
    ups = []
    for mod, targets in edges.items():
        lf = LAYER.get(mod.split("/")[0])
        for target, f, inc in targets:
            lt = LAYER.get(target.split("/")[0])
            if lf is not None and lt is not None and lt > lf:
                ups.append((mod.split("/")[0] + "/" + f, inc))
    return sorted(set(ups))


def cycles(edges):
    graph = {m: {t for t, _, _ in ts if t in edges} for m, ts in edges.items()}
    index, low, stack, on, comps = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def strong(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in index:
                strong(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            comps.append(comp)

    for v in graph:
        if v not in index:
            strong(v)
    return [sorted(c) for c in comps if len(c) > 1]


def main():
    src = sys.argv[sys.argv.index("--src") + 1] if "--src" in sys.argv else \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    edges = modules(src)
    ups = upward(edges)
    found = cycles(edges)
    cycle = max(found, key=len) if found else []
    across = [c for c in found if len({m.split("/")[0] for m in c}) > 1]
    print(f"upward includes: {len(ups)}")
    for f, inc in ups:
        print(f"  {f} -> {inc}")
    print(f"largest include cycle: {len(cycle)} modules")
    if cycle:
        print("  " + " ".join(cycle))
    print(f"include cycles across folders: {len(across)}")
    for c in across:
        print("  " + " ".join(c))
    if "--check" in sys.argv and (ups or across):
        sys.exit(1)


if __name__ == "__main__":
    main()
