#!/usr/bin/env python3
"""Checks that every C++ source file of the tree is named in a CMake list.

    check-sources.py [ROOT]

The build globs no folder: a file that no CMakeLists.txt names is silently left out (a test
file that is never built never fails). A .cpp file counts as listed when the nearest
CMakeLists.txt (that of its folder, or else of the closest folder above it) names it, as
often as that list's folders hold files of that name (tests/window/settings_test.cpp and
tests/cli/settings_test.cpp would both be named in tests/CMakeLists.txt), or when any
CMakeLists.txt names its path from the root. A fuzz target's source,
tests/fuzz/<name>_fuzz.cpp, is named by brelvin_fuzzer(<name> ...). Prints every file that
is not listed and exits 1 if there is one.
"""
import os
import re
import sys

SKIP = {".git", ".cache"}


def is_skipped(name):
    return name in SKIP or name.startswith("build")


def count(text, name):
    # A file name as a token of its own: after a blank, "(", "/" or "}" and before a blank or ")".
    return len(re.findall(r"(?:^|[\s(/}])" + re.escape(name) + r"(?=$|[\s)])", text))


def nearest(lists, folder):
    while folder not in lists:
        folder = os.path.dirname(folder)
    return folder


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.getcwd())
    lists = {}
    sources = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not is_skipped(d))
        rel = os.path.relpath(folder, root)
        rel = "" if rel == "." else rel
        if "CMakeLists.txt" in files:
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                lists[rel] = f.read()
        sources += [os.path.join(rel, f) for f in sorted(files) if f.endswith(".cpp")]
    if "" not in lists:
        print(f"check-sources: no CMakeLists.txt in {root}")
        return 2

    same_name = {}  # (nearest list, file name) -> how many files
    for source in sources:
        key = (nearest(lists, os.path.dirname(source)), os.path.basename(source))
        same_name[key] = same_name.get(key, 0) + 1

    missing = []
    for source in sources:
        folder, name = os.path.split(source)
        fuzz = re.fullmatch(r"(\w+)_fuzz\.cpp", name)
        if folder == os.path.join("tests", "fuzz") and fuzz:
            if re.search(r"brelvin_fuzzer\(" + fuzz.group(1) + r"\b", lists.get(folder, "")):
                continue
        home = nearest(lists, folder)
        if count(lists[home], name) >= same_name[(home, name)]:
            continue
        path = source.replace(os.sep, "/")
        if any(count(text, path) for text in lists.values()):
            continue
        missing.append(source)

    for source in missing:
        print(f"check-sources: {source}: named in no source list, so it is not built")
    print(f"check-sources: {len(sources) - len(missing)} of {len(sources)} sources listed")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
