#!/usr/bin/env python3
"""Fails on an #include that points up the house.

The rooms and their floors are listed once, in the top CMakeLists.txt
(STATION_FLOORS, lowest floor first). A file may include its own room or a room
on a lower floor; rooms on one floor do not include each other. testing/,
fuzz/ and bench/ stand beside the floors: they may include any room, and
test code (a *_test.cpp file, a *_peer or *_fixture header) may include
testing/. Prints every upward include and exits 1 when there is one.

Usage: check_includes.py [SOURCE_DIR]   (default: the repository this script is in)
"""
import os
import re
import sys

BESIDE = ("testing", "fuzz", "bench")
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)
TEST_CODE = re.compile(r"(_test\.cpp|_peer\.h|_fixture\.(h|cpp))$")


def read_floors(top):
    text = open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8").read()
    found = re.search(r"set\(STATION_FLOORS\s+(.*?)\)", text, re.S)
    if not found:
        sys.exit("check_includes: no STATION_FLOORS list in %s/CMakeLists.txt" % top)
    # One quoted string per floor, the rooms in it separated by blanks.
    floors = re.findall(r'"([^"]*)"', re.sub(r"#[^\n]*", "", found.group(1)))
    return {room: level for level, floor in enumerate(floors) for room in floor.split()}


def room_of(path, rooms):
    """The longest listed room that path lies in, or None."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        name = "/".join(parts[:n])
        if name in rooms or name in BESIDE:
            return name
    return None


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    rooms = read_floors(top)
    faults = []
    unplaced = set()
    for folder, dirs, files in os.walk(top):
        rel_folder = os.path.relpath(folder, top)
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")) and d != "node_modules")
        for name in sorted(files):
            if not SOURCE.search(name):
                continue
            rel = os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/")
            source = room_of(rel, rooms)
            if source is None:
                unplaced.add(rel.split("/")[0])
                continue
            if source in BESIDE:
                continue
            text = open(os.path.join(top, rel), encoding="utf-8", errors="replace").read()
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                target = room_of(included, rooms)
                line = text.count("\n", 0, match.start()) + 1
                if target is None or target == source:
                    continue
                if target in BESIDE:
                    if target == "testing" and TEST_CODE.search(name):
                        continue
                    faults.append("%s:%d: includes %s, which only test code may" % (rel, line, included))
                elif rooms[target] >= rooms[source]:
                    faults.append("%s:%d: includes %s: room %s/ is not below %s/" % (rel, line, included, target, source))
    for folder in sorted(unplaced):
        faults.append("%s/: a folder with source files that STATION_FLOORS does not place" % folder)
    for f in faults:
        print(f)
    if faults:
        print("check_includes: %d include(s) against the floors of CMakeLists.txt" % len(faults))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
