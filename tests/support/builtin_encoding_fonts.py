#!/usr/bin/env python3
"""Writes two embedded font programs whose built-in encodings put glyphs where TeX's fonts put
them (ff, fi, fl, ffi, ffl at codes 11-15, e-acute and i-dieresis at 0xE9 and 0xEF, letters at
their ASCII codes), both made from URW's Nimbus Roman:

    builtin_encoding_fonts.py DIR

DIR/font.cff   a bare CFF program with that custom encoding
DIR/font.t1    a Type 1 program whose /Encoding array holds the same entries
DIR/lengths    the Type 1 program's Length1 Length2 Length3
DIR/widths     256 advance widths (per 1000 units), by code, for the /Widths array"""
import io
import os
import string
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

URW = "/usr/share/fonts"
CODES = {11: "ff", 12: "fi", 13: "fl", 14: "ffi", 15: "ffl", 32: "space", 0xE9: "eacute",
         0xEF: "idieresis"}
CODES.update({ord(c): c for c in string.ascii_letters})


def write_cff(out):
    font = TTFont(os.path.join(URW, "opentype/urw-base35/NimbusRoman-Regular.otf"))
    options = subset.Options()
    options.glyph_names = True
    options.notdef_outline = True
    sub = subset.Subsetter(options)
    sub.populate(glyphs=sorted(set(CODES.values())))
    sub.subset(font)
    cff = font["CFF "].cff
    top = cff[cff.fontNames[0]]
    encoding = [".notdef"] * 256
    for code, name in CODES.items():
        encoding[code] = name
    top.Encoding = encoding
    data = io.BytesIO()
    cff.compile(data, font)
    with open(os.path.join(out, "font.cff"), "wb") as f:
        f.write(data.getvalue())
    widths = [0] * 256
    for code, name in CODES.items():
        widths[code] = font["hmtx"][name][0]
    with open(os.path.join(out, "widths"), "w") as f:
        f.write(" ".join(map(str, widths)))


def write_type1(out):
    with open(os.path.join(URW, "type1/urw-base35/NimbusRoman-Regular.t1"), "rb") as f:
        data = f.read()
    entries = "".join(f"dup {code} /{name} put\n" for code, name in sorted(CODES.items()))
    encoding = ("/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n" + entries +
                "readonly def").encode()
    data = data.replace(b"/Encoding StandardEncoding def", encoding, 1)
    eexec = data.index(b"eexec") + len(b"eexec")
    while data[eexec:eexec + 1] in (b"\r", b"\n"):
        eexec += 1
    trailer = data.rindex(b"cleartomark")
    while data[trailer - 1:trailer] in (b"0", b"\r", b"\n"):
        trailer -= 1
    with open(os.path.join(out, "font.t1"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "lengths"), "w") as f:
        f.write(f"{eexec} {trailer - eexec} {len(data) - trailer}")


if __name__ == "__main__":
    write_cff(sys.argv[1])
    write_type1(sys.argv[1])
