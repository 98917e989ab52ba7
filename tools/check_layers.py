#!/usr/bin/env python3
"""Checks that the product sources include only their own layer and the ones below.

The folders stack one way; a file may include a header of its own layer or of
a lower one. Tests, benchmarks, tools and build scripts may include anything.

  tools/check_layers.py            fails, naming file and line, on an upward include
  tools/check_layers.py --report   prints the includes by folder pair, upward ones marked
"""
import argparse
import collections
import functools
import pathlib
import re
import sys

# From the bottom. Folders on one line form one layer and may include each other.
LAYERS = [
    ["core"],
    ["formats"],
    ["params"],
    ["services"],
    ["dsp"],
    ["rds"],
    ["metadata"],
    ["chain"],
    ["presets", "commands", "plugins"],
    ["instance"],
    ["capi"],
    ["web"],
    ["hosts"],
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer folder of a repository-relative path, or None outside the product."""
    top = path.parts[0] if path.parts else ""
    return top if top in LEVEL else None


@functools.lru_cache(maxsize=None)
def include_directories(root):
    """Folders that the build puts on the include path (brelvox_include_directories in their CMakeLists)."""
    call = re.compile(r"brelvox_include_directories\(\s*\$\{CMAKE_CURRENT_SOURCE_DIR\}\s*\)")
    return [lists.parent for lists in sorted(root.rglob("CMakeLists.txt"))
            if folder_of(lists.relative_to(root)) and call.search(lists.read_text(errors="replace"))]


def target_of(root, file, text, folder):
    """The layer folder of an included path: beside the including file, from the root, or on the include path."""
    if (file.parent / text).is_file():
        return folder_of((file.parent / text).relative_to(root)) or folder
    target = folder_of(pathlib.PurePosixPath(text))
    if target is not None:
        return target
    for directory in include_directories(root):
        if (directory / text).is_file():
            return folder_of(directory.relative_to(root))
    # A generated header or one of the system's.
    return folder


def includes(root):
    """Yields (file, line number, including folder, included folder, text) for every product include."""
    for folder in LEVEL:
        base = root / folder
        if not base.is_dir():
            continue
        for file in sorted(base.rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            relative = file.relative_to(root)
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                yield relative, number, folder, target_of(root, file, match.group(1), folder), match.group(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--report", action="store_true", help="print the includes by folder pair")
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    args = parser.parse_args()

    upward = []
    pairs = collections.Counter()
    for file, number, source, target, text in includes(args.root):
        if source != target:
            pairs[(source, target)] += 1
        if LEVEL[target] > LEVEL[source]:
            upward.append((file, number, source, target, text))

    if args.report:
        print("includes between folders (from -> to: count; ^ marks an upward include)")
        for (source, target), count in sorted(pairs.items(), key=lambda item: (LEVEL[item[0][0]], item[0])):
            mark = " ^" if LEVEL[target] > LEVEL[source] else ""
            print(f"  {source} -> {target}: {count}{mark}")
        by_pair = collections.Counter((source, target) for _, _, source, target, _ in upward)
        print(f"upward includes: {len(upward)} in {len(by_pair)} folder pairs")
        for (source, target), count in sorted(by_pair.items()):
            print(f"  {source} -> {target}: {count}")
        return 0

    for file, number, source, target, text in upward:
        print(f'{file}:{number}: {source}/ includes "{text}" of the higher layer {target}/', file=sys.stderr)
    if upward:
        print(f"check_layers: {len(upward)} upward includes", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
