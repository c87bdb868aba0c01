#!/usr/bin/env python3
"""Writes the device checker's name table (tools/device-names.txt) from bionic's symbol maps:
each name an app may import from libc.so, libm.so and libdl.so on 32-bit ARM, with the first API
level it is there at.

Usage: device-names-from-maps.py MAPS_DIR OUTPUT
(MAPS_DIR holds libc/libc.map.txt, libm/libm.map.txt, libdl/libdl.map.txt; OUTPUT is replaced
only once every map has been read.)
"""

import os
import re
import sys

LIBRARIES = ("libc", "libm", "libdl")
CODENAMES = {"O": 26, "O-MR1": 27, "P": 28, "Q": 29, "R": 30}
ARCHES = {"arm", "arm64", "x86", "x86_64", "mips", "mips64"}
# Blocks and entries the NDK's stubs leave out: no app can link against them.
HIDDEN = {"platform-only", "apex", "llndk"}


def level(text):
    return CODENAMES[text] if text in CODENAMES else int(text)


def tags_of(comment):
    tags = {}
    for word in comment.split():
        key, _, value = word.partition("=")
        tags[key] = value
    return tags


def first_api(tags, inherited):
    """The ARM level of an entry (None: not on ARM or not for apps)."""
    arches = ARCHES & set(tags)
    if (arches and "arm" not in arches) or HIDDEN & set(tags):
        return None
    for key in ("introduced-arm", "introduced"):
        if key in tags:
            return level(tags[key])
    return inherited


def names(path):
    block, found = None, {}
    with open(path) as f:
        for line in f:
            code, _, comment = line.partition("#")
            code, tags = code.strip(), tags_of(comment)
            opened = re.fullmatch(r"(\w+)\s*\{", code)
            if opened:
                private = opened.group(1).endswith(("_PRIVATE", "_PLATFORM"))
                block = None if private else first_api(tags, 3)
                continue
            if code.startswith("}"):
                block = None
                continue
            entry = re.fullmatch(r"([A-Za-z_]\w*);", code)
            if entry and block is not None:
                api = first_api(tags, block)
                if api is not None:
                    found[entry.group(1)] = min(api, found.get(entry.group(1), api))
    return found


def main(maps):
    """The table's lines, all read before any is written."""
    lines = ["# Names an app may import from the public libraries, by library and the first API "
             "level",
             "# at which 32-bit ARM has them: LIBRARY API NAME... (written by",
             "# tools/device-names-from-maps.py from bionic's symbol maps of "
             f"{os.path.basename(os.path.normpath(maps))}).",
             "# A name ending in * stands for every name with that prefix.",
             "libs3e_android.so 3 s3e*"]
    for lib in LIBRARIES:
        found = names(os.path.join(maps, lib, f"{lib}.map.txt"))
        for api in sorted(set(found.values())):
            line = f"{lib}.so {api}"
            for name in sorted(n for n, a in found.items() if a == api):
                if len(line) + 1 + len(name) > 99:
                    lines.append(line)
                    line = f"{lib}.so {api}"
                line += " " + name
            lines.append(line)
    return lines


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: device-names-from-maps.py MAPS_DIR OUTPUT")
    try:
        table = main(sys.argv[1])
        with open(sys.argv[2] + ".new", "w", encoding="utf-8") as out:
            out.write("\n".join(table) + "\n")
        os.replace(sys.argv[2] + ".new", sys.argv[2])
    except OSError as err:
        sys.exit(f"device-names-from-maps.py: {err.filename or sys.argv[2]}: "
                 f"{err.strerror or err}")
    except (ValueError, KeyError) as err:
        sys.exit(f"device-names-from-maps.py: {sys.argv[1]}: not bionic's symbol maps "
                 f"({type(err).__name__}: {err})")
