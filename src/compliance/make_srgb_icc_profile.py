#!/usr/bin/env python3
"""Writes srgb_icc_profile.cpp: the 736-byte sRGB display profile that PDF/A output intents embed.

A version 2.1 RGB display profile with nine tags: desc, cprt, wtpt, the three colorant tags and
three TRC tags sharing one 182-entry curve of the IEC 61966-2-1 transfer function. The description
carries only its ASCII part: the full textDescription record would not fit the fixed size, and
readers (Little CMS among them) stop at the end of the tag.

Run from this directory: python3 make_srgb_icc_profile.py > srgb_icc_profile.cpp
"""
import struct

SIZE = 736
CURVE_POINTS = 182


def s15f16(v):
    return struct.pack(">i", int(round(v * 65536)))


def xyz(x, y, z):
    return b"XYZ " + b"\0" * 4 + s15f16(x) + s15f16(y) + s15f16(z)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def srgb_to_linear(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def build():
    desc = b"desc" + b"\0" * 4 + struct.pack(">I", 5) + b"sRGB\0"
    cprt = b"text" + b"\0" * 4 + b"Free to use\0"
    curve = b"curv" + b"\0" * 4 + struct.pack(">I", CURVE_POINTS)
    for i in range(CURVE_POINTS):
        curve += struct.pack(">H", int(round(srgb_to_linear(i / (CURVE_POINTS - 1)) * 65535)))
    elements = [
        (b"desc", pad4(desc), len(desc)),
        (b"cprt", pad4(cprt), len(cprt)),
        (b"wtpt", xyz(0.9505, 1.0, 1.0890), 20),
        (b"rXYZ", xyz(0.4360, 0.2224, 0.0139), 20),
        (b"gXYZ", xyz(0.3851, 0.7169, 0.0971), 20),
        (b"bXYZ", xyz(0.1431, 0.0606, 0.7139), 20),
        (b"rTRC", curve, len(curve)),
    ]
    table_end = 128 + 4 + 12 * 9
    offsets = {}
    body = b""
    at = table_end
    for sig, data, size in elements:
        offsets[sig] = (at, size)
        body += data
        at += len(data)
    tags = [b"desc", b"cprt", b"wtpt", b"rXYZ", b"gXYZ", b"bXYZ", b"rTRC", b"gTRC", b"bTRC"]
    table = struct.pack(">I", len(tags))
    for sig in tags:
        off, size = offsets[b"rTRC"] if sig in (b"gTRC", b"bTRC") else offsets[sig]
        table += sig + struct.pack(">II", off, size)
    header = struct.pack(">I", SIZE) + b"\0" * 4 + bytes([2, 0x10, 0, 0]) + b"mntr" + b"RGB "
    header += b"XYZ " + struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 4
    header += b"\0" * 4 + b"\0" * 8 + b"\0" * 8 + struct.pack(">I", 0)
    header += s15f16(0.9642) + s15f16(1.0) + s15f16(0.8249)
    header += b"\0" * (128 - len(header))
    profile = header + table + body
    assert len(profile) == SIZE, len(profile)
    return profile


def main():
    profile = build()
    print("// Written by make_srgb_icc_profile.py beside this file; change the generator, not the bytes.")
    print('#include "compliance/srgb_icc_profile.hpp"')
    print()
    print("namespace pdf_kiln::compliance {")
    print()
    print("const std::array<uint8_t, 736> SRGB_ICC_PROFILE = {")
    for i in range(0, len(profile), 12):
        print("    " + " ".join("0x%02x," % b for b in profile[i:i + 12]))
    print("};")
    print()
    print("} // namespace pdf_kiln::compliance")


if __name__ == "__main__":
    main()
