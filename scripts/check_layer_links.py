#!/usr/bin/env python3
"""Fails when a layer's library needs a symbol that only a layer it may not use defines.

The include paths keep a layer from seeing the headers of the layers above it, but a function
declared below and defined above still compiles; with static libraries it then links or not by
the order of the objects. Each argument is NAME=ARCHIVE[=DEP,DEP...] with the layer's direct
dependencies; the rule is checked against their closure.
"""
import subprocess
import sys


def symbols(archive):
    """The global symbols an archive defines and those it needs from elsewhere."""
    out = subprocess.run(["nm", "-g", "-P", archive], check=True, capture_output=True,
                         text=True).stdout
    defined, needed = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        (needed if kind in "Uwv" else defined).add(name)
    return defined, needed - defined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout
    return out.splitlines()


def main(args):
    layers = {}
    for arg in args:
        name, archive, *rest = arg.split("=")
        deps = [d for d in (rest[0] if rest else "").split(",") if d]
        layers[name] = (archive, deps)

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for dep in layers[name][1]:
            if dep not in seen:
                seen.add(dep)
                closure(dep, seen)
        return seen

    syms = {name: symbols(archive) for name, (archive, _) in layers.items()}
    failures = []
    for name in layers:
        allowed = closure(name) | {name}
        for sym in sorted(syms[name][1]):
            if any(sym in syms[a][0] for a in allowed):
                continue
            owners = sorted(other for other in layers if sym in syms[other][0])
            if owners:  # defined by none of ours: the standard library and the like
                failures.append((name, sym, owners))
    if failures:
        pretty = demangle([sym for _, sym, _ in failures])
        for (name, _, owners), text in zip(failures, pretty):
            print(f"layer {name} needs {text}, defined only in {', '.join(owners)}",
                  file=sys.stderr)
        return 1
    print(f"{len(layers)} layers link only downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
