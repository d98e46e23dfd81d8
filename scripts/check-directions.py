#!/usr/bin/env python3
"""Checks the includes of the library against its table of directions.

Reads scripts/directions.txt (the format is described at its top), puts
every C++ file of platform/ utility/ service/ sdk/ into its folder of the
table, and checks each #include "..." line that names a file of those
layers: it passes when the target is in the same folder, in a lower layer,
or in a folder the table's arrows lead to from the including file's.
Prints file:line of every include against the table, every file the table
puts in no folder, and exits 1 when there is any (2 when the table itself
is wrong: an unknown folder, an arrow between layers, a circle of arrows,
an "only" arrow for a unit that has no file).

  check-directions.py [--root DIR] [--table FILE]
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


class TableError(Exception):
    pass


class Table:
    def __init__(self):
        self.layers = []
        self.patterns = []  # (folder, pattern) in the table's order
        self.folders = []
        self.arrows = {}  # folder -> folders it names directly
        self.only = {}  # unit -> folders it names directly
        self.reasons = {}

    def layer_of(self, folder):
        return self.layers.index(folder.split("/")[0])

    def folder_of(self, path):
        """The folder of a file (path relative to the root), None if none."""
        for folder, pattern in self.patterns:
            if pattern.endswith("/**"):
                if path.startswith(pattern[:-2]):
                    return folder
            elif pattern.endswith("/*"):
                if os.path.dirname(path) == pattern[:-2]:
                    return folder
            elif pattern.endswith(SUFFIXES):
                if path == pattern:
                    return folder
            elif os.path.splitext(path)[0] == pattern:
                return folder
        return None

    def reach(self, start):
        """Every folder the arrows lead to from start (start excluded)."""
        seen, todo = set(), list(self.arrows.get(start, ()))
        while todo:
            folder = todo.pop()
            if folder not in seen:
                seen.add(folder)
                todo.extend(self.arrows.get(folder, ()))
        return seen

    def allows(self, path, target):
        source, goal = self.folder_of(path), self.folder_of(target)
        if source == goal:
            return True
        if self.layer_of(goal) != self.layer_of(source):
            return self.layer_of(goal) < self.layer_of(source)
        if goal in self.reach(source):
            return True
        for first in self.only.get(os.path.splitext(path)[0], ()):
            if goal == first or goal in self.reach(first):
                return True
        return False


def load_table(path):
    table = Table()
    named = []  # (line number, folder) of every folder an arrow names
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("layers "):
                table.layers = line.split()[1:]
            elif line.startswith("folder "):
                name, _, patterns = line[len("folder "):].partition(":")
                name = name.strip()
                if name not in table.folders:
                    table.folders.append(name)
                table.patterns.extend((name, p) for p in patterns.split())
            elif line.startswith("only "):
                rule, _, reason = line[len("only "):].partition(":")
                unit, _, goal = (part.strip() for part in rule.partition("->"))
                if not reason.strip():
                    raise TableError(f"{path}:{number}: an 'only' arrow needs its reason")
                table.only.setdefault(unit, set()).add(goal)
                table.reasons[unit] = reason.strip()
                named.append((number, goal))
                unit_folder = table.folder_of(unit + ".cpp") or table.folder_of(unit + ".h")
                named.append((number, unit_folder or unit))
            elif "->" in line:
                steps = [[f.strip() for f in step.split(",")] for step in line.split("->")]
                for sources, goals in zip(steps, steps[1:]):
                    for source in sources:
                        table.arrows.setdefault(source, set()).update(goals)
                for step in steps:
                    named.extend((number, f) for f in step)
            else:
                raise TableError(f"{path}:{number}: cannot read: {line}")
    for number, folder in named:
        if folder not in table.folders:
            raise TableError(f"{path}:{number}: {folder} is not a folder of the table")
    for folder in table.folders:
        if folder.split("/")[0] not in table.layers:
            raise TableError(f"{path}: {folder} is in no layer")
        for goal in table.arrows.get(folder, ()):
            if table.layer_of(goal) != table.layer_of(folder):
                raise TableError(f"{path}: {folder} -> {goal} runs between layers")
        if folder in table.reach(folder):
            raise TableError(f"{path}: the arrows lead from {folder} back to it")
    return table


def layer_files(root, layers):
    for layer in layers:
        for top, dirs, names in os.walk(os.path.join(root, layer)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(top, name), root)


def includes(root, path, known):
    """(line number, include text, resolved target) of each project include."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            for candidate in (match.group(1), os.path.join(os.path.dirname(path), match.group(1))):
                target = os.path.normpath(candidate)
                if target in known:
                    yield number, match.group(1), target
                    break


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=ROOT)
    parser.add_argument("--table", default=None)
    args = parser.parse_args()
    table_path = args.table or os.path.join(args.root, "scripts", "directions.txt")
    try:
        table = load_table(table_path)
    except TableError as error:
        print(f"directions: {error}")
        return 2
    files = list(layer_files(args.root, table.layers))
    known = set(files)
    units = {os.path.splitext(f)[0] for f in files}
    stale = sorted(unit for unit in table.only if unit not in units)
    if stale:
        print(f"directions: {table_path}: 'only' for no file: {', '.join(stale)}")
        return 2
    faults = []
    unplaced = [f for f in files if table.folder_of(f) is None]
    checked = 0
    for path in files:
        if table.folder_of(path) is None:
            continue
        for number, text, target in includes(args.root, path, known):
            if table.folder_of(target) is None:
                continue
            checked += 1
            if not table.allows(path, target):
                faults.append(f"{path}:{number}: #include \"{text}\" "
                              f"({table.folder_of(path)} -> {table.folder_of(target)})")
    for path in unplaced:
        print(f"{path}: in no folder of {os.path.relpath(table_path, args.root)}")
    for fault in faults:
        print(fault)
    print(f"directions: {len(files)} files, {checked} includes, {len(faults)} against the table, "
          f"{len(unplaced)} file(s) in no folder")
    return 1 if faults or unplaced else 0


if __name__ == "__main__":
    sys.exit(main())
