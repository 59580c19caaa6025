#!/usr/bin/env python3
"""Prints the built-in code -> glyph id map of a bare CFF program as fontTools reads it, one
"code gid" pair per line, for programs with a custom encoding (nothing for predefined ones).
Used by the CFF reader tests as an independent reference."""
import io
import sys

from fontTools.cffLib import CFFFontSet


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    fonts = CFFFontSet()
    fonts.decompile(io.BytesIO(data), None)
    top = fonts[fonts.fontNames[0]]
    if top.rawDict.get("Encoding", 0) in (0, 1):
        return
    glyph_of = {}
    for gid, name in enumerate(top.charset):
        glyph_of.setdefault(name, gid)
    for code, name in enumerate(top.Encoding):
        if name != ".notdef" and name in glyph_of:
            print(code, glyph_of[name])


if __name__ == "__main__":
    main(sys.argv[1])
