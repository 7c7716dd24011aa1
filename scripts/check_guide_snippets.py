#!/usr/bin/env python3
"""Checks that the guide's code blocks marked as taken from the example are the example's code.

A block preceded by the line `<!-- from examples/people/people.h -->` must consist of runs of
lines of that file, in the file's order; a line `// ...` (`# ...`, `...`) between runs stands for what
the guide leaves out. So a snippet cannot drift from the code the tests build and run.
Usage: check_guide_snippets.py GUIDE REPOSITORY_ROOT
"""
import pathlib
import re
import sys

MARK = re.compile(r"^<!-- from (\S+) -->\n```[a-z]*\n(.*?)^```", re.M | re.S)
GAP = {"// ...", "# ...", "..."}


def runs(block):
    current = []
    for line in block.splitlines():
        if line.strip() in GAP:
            if current:
                yield current
            current = []
        else:
            current.append(line)
    if current:
        yield current


def check(block, source):
    """The first run of the block that is not found in order, or None."""
    lines = source.splitlines()
    at = 0
    for run in runs(block):
        for start in range(at, len(lines) - len(run) + 1):
            if lines[start:start + len(run)] == run:
                at = start + len(run)
                break
        else:
            return run
    return None


def main(guide_path, root):
    guide = pathlib.Path(guide_path).read_text(encoding="utf-8")
    failures = 0
    found = 0
    for match in MARK.finditer(guide):
        found += 1
        path = pathlib.Path(root) / match.group(1)
        line = guide[:match.start()].count("\n") + 1
        missing = check(match.group(2), path.read_text(encoding="utf-8"))
        if missing is not None:
            failures += 1
            print(f"{guide_path}:{line}: not in {match.group(1)} (in this order):", file=sys.stderr)
            print("\n".join("    " + l for l in missing), file=sys.stderr)
    if found == 0:
        print(f"{guide_path}: no block marked as taken from the example", file=sys.stderr)
        return 1
    print(f"{found} snippets are the example's code")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
