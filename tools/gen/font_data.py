#!/usr/bin/env python3
"""Generates the font-data tables of the engine as C++ sources.

The tables are public data shipped by Debian packages, turned into static arrays so that the
engine needs no data files at run time and looks everything up without allocating:

- the Adobe Glyph List (python3-fonttools, fontTools.agl) and a few extra glyph names used by
  mathematical and symbol fonts, as perfect-hash tables from name to character;
- the 391 standard strings of the Compact Font Format (fontTools.cffLib), with a perfect-hash
  index from string to SID;
- CID-to-Unicode tables of the four Adobe CJK character collections, obtained by inverting
  Adobe's Unicode CMaps (UniGB/UniCNS/UniJIS/UniKS-UTF32-H and -V, as shipped by poppler-data
  under Adobe's BSD-style licence);
- the upper half of Mac OS Roman (Python's codecs) and the glyph names of
  Mac Roman and StandardEncoding (fontTools.encodings);
- the advance widths of the faces that stand in for fonts without a program or widths: the
  twelve Liberation faces (fonts-liberation2) by character, and the URW Dingbats face D050000L
  (fonts-urw-base35) by its one-byte code, read with fontTools.ttLib.

Usage: font_data.py --out DIR --cmap-dir /usr/share/poppler/cMap
           --liberation-dir /usr/share/fonts/truetype/liberation2
           --urw-dir /usr/share/fonts/opentype/urw-base35
Writes DIR/fonts/glyph_list_data.cpp, DIR/fonts/cid_unicode_data.cpp, DIR/fonts/encoding_data.cpp
and DIR/fonts/substitute_width_data.cpp.
"""

import argparse
import os
import re
import sys
import unicodedata

from fontTools import agl
from fontTools.cffLib import cffStandardStrings
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib import TTFont

MASK = 0xFFFFFFFF

# Names that mathematical and symbol fonts use but the Adobe Glyph List lacks.
SUPPLEMENTARY_GLYPH_NAMES = {
    "arrowboth": 0x2194, "arrowdblboth": 0x21D4, "arrowdbldown": 0x21D3, "arrowdblleft": 0x21D0,
    "arrowdblright": 0x21D2, "arrowdblup": 0x21D1, "arrowdown": 0x2193, "arrowleft": 0x2190,
    "arrowright": 0x2192, "arrowup": 0x2191, "backslash": 0x005C, "bigstar": 0x2605,
    "blackdiamond": 0x25C6, "blacksquare": 0x25A0, "blacktriangle": 0x25B2,
    "blacktriangledown": 0x25BC, "blacktriangleleft": 0x25C0, "blacktriangleright": 0x25B6,
    "bullet1": 0x2219, "checkmark": 0x2713, "circle": 0x25CB, "dblarrowdwn": 0x21CA,
    "dblarrowleft": 0x21C7, "dblarrowright": 0x21C9, "dblarrowup": 0x21C8, "diamond": 0x25C7,
    "emptyset": 0x2205, "exists": 0x2203, "flat": 0x266D, "forall": 0x2200, "infty": 0x221E,
    "langle": 0x27E8, "lceil": 0x2308, "lfloor": 0x230A, "maltese": 0x2720, "nabla": 0x2207,
    "natural": 0x266E, "neg": 0x00AC, "partial": 0x2202, "prime": 0x2032, "rangle": 0x27E9,
    "rceil": 0x2309, "rfloor": 0x230B, "sharp": 0x266F, "square": 0x25A1, "squaredot": 0x22A1,
    "star": 0x22C6, "triangle": 0x25B3, "triangledown": 0x25BD, "triangleleft": 0x25C1,
    "triangleright": 0x25B7,
}

# The CJK collections: table name, CMap directory, Unicode CMaps to invert (earlier files win).
CID_COLLECTIONS = [
    ("gb1", "Adobe-GB1", ["UniGB-UTF32-H", "UniGB-UTF32-V"]),
    ("cns1", "Adobe-CNS1", ["UniCNS-UTF32-H", "UniCNS-UTF32-V"]),
    ("japan1", "Adobe-Japan1",
     ["UniJIS-UTF32-H", "UniJIS-UTF32-V", "UniJIS2004-UTF32-H", "UniJIS2004-UTF32-V"]),
    ("korea1", "Adobe-Korea1", ["UniKS-UTF32-H", "UniKS-UTF32-V"]),
]


def name_hash(key: bytes, seed: int) -> int:
    """Must match perfect_hash() in src/fonts/perfect_hash.hpp."""
    h = (0x811C9DC5 ^ ((seed * 0x9E3779B9) & MASK)) & MASK
    for c in key:
        h = ((h ^ c) * 0x01000193) & MASK
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & MASK
    h ^= h >> 13
    return h


def build_perfect_hash(keys):
    """Hash-and-displace: returns (slots, seeds) where slots[i] is the key index or None."""
    n = len(keys)
    slot_count = max(1, (n * 5 + 3) // 4)
    bucket_count = max(1, (n + 2) // 3)
    buckets = [[] for _ in range(bucket_count)]
    for i, k in enumerate(keys):
        buckets[name_hash(k, 0) % bucket_count].append(i)
    slots = [None] * slot_count
    seeds = [0] * bucket_count
    for b in sorted(range(bucket_count), key=lambda b: -len(buckets[b])):
        members = buckets[b]
        if not members:
            continue
        for seed in range(1, 65536):
            positions = [name_hash(keys[i], seed) % slot_count for i in members]
            if len(set(positions)) == len(positions) and all(slots[p] is None for p in positions):
                for i, p in zip(members, positions):
                    slots[p] = i
                seeds[b] = seed
                break
        else:
            sys.exit("font_data.py: no perfect hash seed found")
    return slots, seeds


def c_string(data: bytes) -> str:
    out = []
    for c in data:
        if c in (0x22, 0x5C) or c < 0x20 or c > 0x7E or c == 0x3F:
            out.append("\\%03o" % c)
        else:
            out.append(chr(c))
    return '"' + "".join(out) + '"'


def wrap(items, per_line=12, indent="    "):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + ", ".join(items[i:i + per_line]) + ",")
    return "\n".join(lines)


def emit_name_table(out, name, entries, value_type):
    """entries: list of (key text, value). Emits <name>_index and <name>_values."""
    keys = [k.encode("ascii") for k, _ in entries]
    slots, seeds = build_perfect_hash(keys)
    blob = b""
    offsets = []
    values = []
    for s in slots:
        offsets.append(len(blob))
        if s is None:
            values.append("0")
        else:
            blob += keys[s]
            values.append("0x%X" % entries[s][1])
    offsets.append(len(blob))
    chunks = [blob[i:i + 96] for i in range(0, len(blob), 96)] or [b""]
    out.append("static const char %s_names[] =\n%s;" % (name, "\n".join("    " + c_string(c) for c in chunks)))
    out.append("static const uint32_t %s_offsets[] = {\n%s\n};" % (name, wrap([str(o) for o in offsets])))
    out.append("static const uint16_t %s_seeds[] = {\n%s\n};" % (name, wrap([str(s) for s in seeds], 20)))
    out.append("const %s %s_values[] = {\n%s\n};" % (value_type, name, wrap(values)))
    out.append("const PerfectHashIndex %s_index{%s_names, %s_offsets, %du, %s_seeds, %du};"
               % (name, name, name, len(slots), name, len(seeds)))


def header(sources):
    return ("// Generated by tools/gen/font_data.py from %s. Do not edit.\n"
            "#include \"fonts/font_data.hpp\"\n\nnamespace pdf_kiln::fonts::data {\n" % sources)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, path)


def glyph_list_source():
    out = [header("fontTools.agl and fontTools.cffLib")]
    # Where the list maps a name to a sequence, the first character stands for it.
    glyphs = sorted((name, cps[0]) for name, cps in agl.LEGACY_AGL2UV.items())
    emit_name_table(out, "agl", glyphs, "uint32_t")
    out.append("const uint32_t agl_count = %du;" % len(glyphs))
    emit_name_table(out, "supplementary_glyph", sorted(SUPPLEMENTARY_GLYPH_NAMES.items()), "uint32_t")

    strings = list(cffStandardStrings)
    if len(strings) != 391:
        sys.exit("font_data.py: expected 391 CFF standard strings, got %d" % len(strings))
    out.append("const char* const cff_standard_strings[391] = {\n%s\n};"
               % wrap([c_string(s.encode("ascii")) for s in strings], 6))
    # Several standard strings are equal to none other, so the first SID of a text is its SID.
    first_sid = {}
    for sid, s in enumerate(strings):
        first_sid.setdefault(s, sid)
    emit_name_table(out, "cff_standard", sorted(first_sid.items()), "uint16_t")
    out.append("} // namespace pdf_kiln::fonts::data\n")
    return "\n\n".join(out)


def parse_unicode_cmap(path):
    """Reads the cidrange/cidchar entries of a Unicode-to-CID CMap: {code point: CID}."""
    with open(path, encoding="latin-1") as f:
        text = f.read()
    mapping = {}
    for block in re.findall(r"begincidrange(.*?)endcidrange", text, re.S):
        for lo, hi, cid in re.findall(r"<([0-9a-fA-F]+)>\s*<([0-9a-fA-F]+)>\s*(\d+)", block):
            lo, hi, cid = int(lo, 16), int(hi, 16), int(cid)
            for i in range(hi - lo + 1):
                mapping.setdefault(lo + i, cid + i)
    for block in re.findall(r"begincidchar(.*?)endcidchar", text, re.S):
        for code, cid in re.findall(r"<([0-9a-fA-F]+)>\s*(\d+)", block):
            mapping.setdefault(int(code, 16), int(cid))
    return mapping


def is_private_use(cp):
    return 0xE000 <= cp <= 0xF8FF or cp >= 0xF0000


def preference(cp):
    return (is_private_use(cp), unicodedata.normalize("NFKC", chr(cp)) != chr(cp), cp)


def invert_cmaps(paths):
    """CID -> one code point. Where several code points reach a CID, prefer a code point
    outside the private use areas, then one that is its own compatibility normalisation (so a
    Kangxi radical or a compatibility ideograph does not stand for the unified ideograph),
    then the smallest."""
    cid_to_cp = {}
    for path in paths:
        candidates = {}
        for cp, cid in parse_unicode_cmap(path).items():
            if cid == 0 or cp == 0 or 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
                continue
            candidates.setdefault(cid, []).append(cp)
        for cid, cps in candidates.items():
            if cid in cid_to_cp:
                continue
            cid_to_cp[cid] = min(cps, key=preference)
    return cid_to_cp


def cid_source(cmap_dir):
    out = [header("Adobe's Unicode CMaps (poppler-data)")]
    summary = []
    for name, directory, files in CID_COLLECTIONS:
        paths = [os.path.join(cmap_dir, directory, f) for f in files]
        table = invert_cmaps(paths)
        size = max(table) + 1 if table else 0
        bmp = []
        wide = []
        for cid in range(size):
            cp = table.get(cid)
            if cp is None:
                bmp.append("0")
            elif cp <= 0xFFFE:
                bmp.append("0x%X" % cp)
            else:
                bmp.append("0xFFFF")
                wide.append("{%du, 0x%Xu}" % (cid, cp))
        out.append("static const uint16_t cid_%s_bmp[] = {\n%s\n};" % (name, wrap(bmp, 14)))
        if wide:
            out.append("static const CidWideEntry cid_%s_wide[] = {\n%s\n};" % (name, wrap(wide, 6)))
            wide_ref = "cid_%s_wide" % name
        else:
            wide_ref = "nullptr"
        out.append("const CidTable cid_%s{cid_%s_bmp, %du, %s, %du, %du};"
                   % (name, name, size, wide_ref, len(wide), len(table)))
        summary.append("%s %d" % (name, len(table)))
    out.append("} // namespace pdf_kiln::fonts::data\n")
    out[0] = out[0].replace("Do not edit.", "Do not edit.\n// Entries: " + ", ".join(summary) + ".")
    return "\n\n".join(out)


def encoding_source():
    out = [header("Python's codecs and fontTools.encodings")]
    mac = bytes(range(128, 256)).decode("mac_roman")
    out.append("const uint16_t mac_roman_high[128] = {\n%s\n};" % wrap(["0x%04X" % ord(c) for c in mac]))

    # Mac Roman glyph names for 128-255 as a CFF program names them: the names of the Mac OS
    # Roman character set, except that the no-break space is named space (as the PDF standard's
    # MacRomanEncoding names it) and the Apple logo has no name.
    mac_names = []
    for code in range(128, 256):
        n = MacRoman[code]
        if code == 202:
            n = "space"
        if code == 240 or n == ".notdef":
            mac_names.append("nullptr")
        else:
            mac_names.append(c_string(n.encode("ascii")))
    out.append("const char* const mac_roman_glyph_names[128] = {\n%s\n};" % wrap(mac_names, 6))
    std_names = [("nullptr" if n == ".notdef" else c_string(n.encode("ascii"))) for n in StandardEncoding]
    out.append("const char* const standard_encoding_glyph_names[256] = {\n%s\n};" % wrap(std_names, 6))
    out.append("} // namespace pdf_kiln::fonts::data\n")
    return "\n\n".join(out)


# The Liberation faces in the order of src/fonts/substitute_widths.cpp: family, then style.
LIBERATION_FACES = ["Liberation%s-%s" % (family, style)
                    for family in ("Sans", "Serif", "Mono")
                    for style in ("Regular", "Bold", "Italic", "BoldItalic")]


def thousandths(width, units_per_em):
    return int(round(width * 1000.0 / units_per_em))


def substitute_width_source(liberation_dir, urw_dir):
    out = [header("the Liberation 2 faces and URW D050000L (fontTools.ttLib)")]
    refs = []
    for index, face in enumerate(LIBERATION_FACES):
        font = TTFont(os.path.join(liberation_dir, face + ".ttf"))
        upm = font["head"].unitsPerEm
        metrics = font["hmtx"].metrics
        cmap = font.getBestCmap()
        entries = sorted((cp, thousandths(metrics[g][0], upm)) for cp, g in cmap.items()
                         if cp <= 0xFFFF)
        out.append("static const uint16_t face%d_chars[] = {\n%s\n};"
                   % (index, wrap(["0x%04X" % cp for cp, _ in entries], 12)))
        out.append("static const uint16_t face%d_widths[] = {\n%s\n};"
                   % (index, wrap([str(w) for _, w in entries], 16)))
        refs.append("{face%d_chars, face%d_widths, %du}" % (index, index, len(entries)))
    out.append("const SubstituteWidths liberation_widths[12] = {\n%s\n};" % wrap(refs, 1))

    # The Dingbats face maps the one-byte codes of ZapfDingbats, not characters, in its cmap.
    font = TTFont(os.path.join(urw_dir, "D050000L.otf"))
    upm = font["head"].unitsPerEm
    metrics = font["hmtx"].metrics
    cmap = font.getBestCmap()
    widths = [str(thousandths(metrics[cmap[code]][0], upm)) if code in cmap else "0"
              for code in range(256)]
    out.append("const uint16_t dingbat_widths[256] = {\n%s\n};" % wrap(widths, 16))
    out.append("} // namespace pdf_kiln::fonts::data\n")
    return "\n\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--cmap-dir", default="/usr/share/poppler/cMap")
    ap.add_argument("--liberation-dir", default="/usr/share/fonts/truetype/liberation2")
    ap.add_argument("--urw-dir", default="/usr/share/fonts/opentype/urw-base35")
    args = ap.parse_args()
    write(os.path.join(args.out, "fonts", "glyph_list_data.cpp"), glyph_list_source())
    write(os.path.join(args.out, "fonts", "cid_unicode_data.cpp"), cid_source(args.cmap_dir))
    write(os.path.join(args.out, "fonts", "encoding_data.cpp"), encoding_source())
    write(os.path.join(args.out, "fonts", "substitute_width_data.cpp"),
          substitute_width_source(args.liberation_dir, args.urw_dir))


if __name__ == "__main__":
    main()
