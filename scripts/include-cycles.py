#!/usr/bin/env python3
"""Finds include circles in the project's sources.

Reads every #include "..." line of the C++ files below the given folders
(default: the library's four layers, the public header, the programs and
the tests) and looks for circles at three levels:
  files   - one node per file, an edge per include line;
  units   - a header and its source (X.h, X.cpp) are one node, so X.cpp
            including Y.h is an edge X -> Y; this is the level at which two
            units can only be built and understood together;
  folders - one node per concern folder of the library, as the table of
            directions (scripts/directions.txt) names them: the floor and
            the roof of service/ and sdk/ are nodes of their own. Files
            the table puts in no folder (the tests, the programs) are left
            out of this level.
An include is resolved against the project root, then against the
including file's folder; anything else (system and library headers) is
ignored. Prints each circle found and exits 1 when there is any.
"""
import importlib.util
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FOLDERS = ["platform", "utility", "service", "sdk", "include", "host", "sim", "tests",
                   "fuzz", "bench"]
SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def source_files(folders):
    for folder in folders:
        for top, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(top, name), ROOT)


def resolve(including, target, known):
    for candidate in (target, os.path.join(os.path.dirname(including), target)):
        path = os.path.normpath(candidate)
        if path in known:
            return path
    return None


def include_graph(files):
    known = set(files)
    graph = {f: set() for f in files}
    for f in files:
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as text:
            for line in text:
                match = INCLUDE.match(line)
                if match:
                    target = resolve(f, match.group(1), known)
                    if target and target != f:
                        graph[f].add(target)
    return graph


def unit_graph(graph):
    unit = lambda path: os.path.splitext(path)[0]
    units = {}
    for f, targets in graph.items():
        edges = units.setdefault(unit(f), set())
        edges.update(unit(t) for t in targets if unit(t) != unit(f))
    return units


def directions_table():
    """The table of scripts/directions.txt, read by check-directions.py."""
    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("directions",
                                                  os.path.join(here, "check-directions.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.load_table(os.path.join(ROOT, "scripts", "directions.txt"))


def folder_graph(graph, table):
    folders = {}
    for f, targets in graph.items():
        source = table.folder_of(f)
        if source is None:
            continue
        edges = folders.setdefault(source, set())
        for t in targets:
            goal = table.folder_of(t)
            if goal is not None and goal != source:
                edges.add(goal)
                folders.setdefault(goal, set())
    return folders


def strong_components(graph):
    """Tarjan's algorithm, iterative; yields components of more than one node."""
    index, low, on_stack, stack, counter = {}, {}, set(), [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    yield sorted(component)


def one_circle(graph, component):
    """A shortest circle through the component's first node, for the report."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    for node in queue:
        for child in sorted(graph[node]):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return component


def report(level, graph):
    circles = list(strong_components(graph))
    print(f"{level}: {len(graph)} nodes, {sum(len(e) for e in graph.values())} edges, "
          f"{len(circles)} circle(s)")
    for component in circles:
        circle = one_circle(graph, component)
        print("  " + " -> ".join(circle))
        others = [m for m in component if m not in circle]
        if others:
            print(f"    (the same knot also holds: {', '.join(others)})")
    return len(circles)


def main():
    folders = sys.argv[1:] or DEFAULT_FOLDERS
    files = sorted(source_files(folders))
    graph = include_graph(files)
    found = (report("files", graph) + report("units", unit_graph(graph)) +
             report("folders", folder_graph(graph, directions_table())))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
