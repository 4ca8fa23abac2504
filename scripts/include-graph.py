#!/usr/bin/env python3
"""Prints which top-level folders include which, and fails when they include each other round.

Every quoted #include of every source file under the folders below is followed to the folder that
holds the included file (a path from the repository's root, or one beside the including file); an
include inside one folder is no edge. Prints one line per folder with the folders it includes and
how many include lines make each edge, then either "no cycle" (exit 0) or every cycle found, as a
chain of folders with an include that makes each step (exit 1). Subfolders count as their top-level
folder: host/midi/ is host/.

    python3 scripts/include-graph.py [--root DIR]
"""

import argparse
import os
import re
import sys

FOLDERS = ["entry", "runtime", "pins", "eventlog", "platform", "host", "tests", "bench", "fuzz", "examples"]
SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inc", ".c", ".cc", ".cpp", ".cxx", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(root):
    for folder in FOLDERS:
        top = os.path.join(root, folder)
        for directory, subfolders, files in os.walk(top):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield folder, os.path.join(directory, name)


def included_folder(root, including, target):
    """The top-level folder holding `target` as `including` names it, or None outside the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    from_root = os.path.normpath(os.path.join(root, target))
    for candidate in (beside, from_root):
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root).split(os.sep)
            return relative[0] if relative[0] in FOLDERS else None
    return None


def read_edges(root):
    """{(from, to): [(file, line number, included path), ...]} over every cross-folder include."""
    edges = {}
    for folder, path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_folder(root, path, match.group(1))
                if target is None or target == folder:
                    continue
                where = (os.path.relpath(path, root), number, match.group(1))
                edges.setdefault((folder, target), []).append(where)
    return edges


def strongly_connected(nodes, successors):
    """Tarjan's components, each a sorted list; only those of more than one folder matter here."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    components = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for following in successors.get(node, ()):
            if following not in index:
                visit(following)
                low[node] = min(low[node], low[following])
            elif following in on_stack:
                low[node] = min(low[node], index[following])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            components.append(sorted(component))

    for node in nodes:
        if node not in index:
            visit(node)
    return [c for c in components if len(c) > 1]


def cycle_within(component, successors):
    """One closed walk through the component's first folder, as a list of folders."""
    members = set(component)
    start = component[0]
    path = [start]
    seen = {start}

    def walk(node):
        for following in sorted(successors.get(node, ())):
            if following not in members:
                continue
            if following == start:
                return True
            if following not in seen:
                seen.add(following)
                path.append(following)
                if walk(following):
                    return True
                path.pop()
        return False

    walk(start)
    return path + [start]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)

    edges = read_edges(root)
    present = [f for f in FOLDERS if os.path.isdir(os.path.join(root, f))]
    successors = {}
    for (source, target) in edges:
        successors.setdefault(source, set()).add(target)

    width = max(len(f) for f in present)
    for folder in present:
        targets = sorted(successors.get(folder, ()), key=FOLDERS.index)
        listed = ", ".join(f"{t} ({len(edges[(folder, t)])})" for t in targets) or "-"
        print(f"{folder:<{width}} -> {listed}")

    cycles = strongly_connected(present, successors)
    if not cycles:
        print("no cycle")
        return 0
    for component in cycles:
        chain = cycle_within(component, successors)
        print("cycle: " + " -> ".join(chain), file=sys.stderr)
        for source, target in zip(chain, chain[1:]):
            file, number, included = edges[(source, target)][0]
            print(f"  {source} -> {target}: {file}:{number} includes \"{included}\"", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
