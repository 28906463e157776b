#!/usr/bin/env python3
"""A peer for the benchmark: writes the same list file as tamrisk with os.scandir.

usage: peer.py DIRECTORY OUTPUT [MODE]   (the same words as tamrisk's; run in the same folder)
       peer.py --kinds                   (flat mode's kinds, a line each: mask, space, header)
"""
import os
import sys

# Flat mode's kinds, in the list's order: (extension, header). tamrisk's own table is kFlatKinds
# (src/listing/sections.h): its tests hold this one (peer.py --kinds) against it, kind for kind,
# and run this peer beside tamrisk on a file of each kind.
KINDS = ((b".txt", b":TEXT"), (b".wav", b":SOUNDS"), (b".tga", b":TEXTURES"))
UNSAFE = (b"\r", b"\n", b"|", b"\\")


def lower(word):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in word)


def res_name(path):
    start = path.rfind(b"\\") + 1
    dot = path.rfind(b".")
    stop = len(path) if dot < 0 else dot
    base = path[start:stop] if stop > start else b""
    return bytes(c - 32 if 97 <= c <= 122 else c for c in base[:16])


def entries(folder, want_dirs):
    """Names of the plain files (or subfolders) of folder, in the order the system gives them."""
    system = folder.replace(b"\\", b"/")
    try:
        with os.scandir(system) as it:
            for entry in it:
                name = entry.name
                if any(u in name for u in UNSAFE):
                    continue
                try:
                    is_dir = entry.is_dir()
                except OSError:
                    is_dir = False
                if is_dir == want_dirs:
                    yield name
    except OSError:
        return


def main():
    if sys.argv[1:] == ["--kinds"]:
        sys.stdout.buffer.write(b"".join(b"*" + e + b" " + h + b"\n" for e, h in KINDS))
        return
    words = [lower(os.fsencode(a)) for a in sys.argv[1:4] if a]
    directory, output = words[0], words[1]
    mode = words[2] if len(words) > 2 else b""
    folder = directory if directory.endswith(b"\\") else directory + b"\\"
    lines = []
    if b"1" in mode:
        for sub in entries(folder, True):
            path = folder + sub
            lines.append(b":" + res_name(path))
            for name in entries(path + b"\\", False):
                file = path + b"\\" + name
                lines.append(file + b"|" + res_name(file))
    else:
        names = list(entries(folder, False))
        for ext, header in KINDS:
            found = [n for n in names if n.lower().endswith(ext)]
            if found:
                lines.append(header)
                lines.extend(folder + n + b"|" + res_name(folder + n) for n in found)
    with open(output + b".lst", "wb") as out:
        out.write(b"".join(line + b"\r\n" for line in lines) + b"\r\n")


if __name__ == "__main__":
    main()
