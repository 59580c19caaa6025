#!/usr/bin/env python3
"""Writes src/fonts/unicode_class_table.hpp: the letter, case, number and mark classes of every
code point of the Basic Multilingual Plane, asked of the installed ICU (the library the engine
loads for the rest), so that text in any of the plane's scripts is classed without loading it.

    unicode_class_table.py [--out src/fonts/unicode_class_table.hpp]

The plane is cut into runs of 64 code points; equal runs are stored once and an index names the
run of each stretch. The engine's tests hold the table to the library code point by code point."""
import argparse, ctypes, glob, os, shutil, subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RUN = 64

# ICU's enumerations (unicode/uchar.h), stable across its versions.
UCHAR_ALPHABETIC, UCHAR_LOWERCASE = 0, 22
U_NON_SPACING_MARK, U_ENCLOSING_MARK = 6, 7
U_DECIMAL_DIGIT_NUMBER, U_LETTER_NUMBER, U_OTHER_NUMBER = 9, 10, 11


def icu():
    path = sorted(glob.glob("/usr/lib/*/libicuuc.so.[0-9]*[0-9]") +
                  glob.glob("/usr/lib/libicuuc.so.[0-9]*[0-9]"))[0]
    lib = ctypes.CDLL(path)
    major = os.path.basename(path).split(".so.")[1].split(".")[0]
    return lambda name: getattr(lib, f"{name}_{major}")


def classes():
    f = icu()
    has, char_type, upper = f("u_hasBinaryProperty"), f("u_charType"), f("u_isUUppercase")
    out = []
    for c in range(0x10000):
        t, bits = char_type(c), 0
        bits |= 1 if has(c, UCHAR_ALPHABETIC) else 0
        bits |= 2 if upper(c) else 0
        bits |= 4 if has(c, UCHAR_LOWERCASE) else 0
        bits |= 8 if t in (U_DECIMAL_DIGIT_NUMBER, U_LETTER_NUMBER, U_OTHER_NUMBER) else 0
        bits |= 16 if t in (U_NON_SPACING_MARK, U_ENCLOSING_MARK) else 0
        out.append(bits)
    return out


def rows(values, per_line):
    for i in range(0, len(values), per_line):
        yield "    " + ", ".join(str(v) for v in values[i:i + per_line]) + ","


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "src", "fonts", "unicode_class_table.hpp"))
    a = ap.parse_args()
    values = classes()
    runs, index = {}, []
    for start in range(0, len(values), RUN):
        index.append(runs.setdefault(bytes(values[start:start + RUN]), len(runs)))
    if len(runs) > 256:
        raise SystemExit(f"{len(runs)} distinct runs do not fit a byte index")
    lines = [
        "// The letter, case, number and mark classes of every code point of the Basic Multilingual",
        "// Plane, one byte of class bits a code point, as the Unicode library gives them (a test holds",
        "// them to it): text in the plane's scripts is classed without loading the library. Written by",
        "// tools/gen/unicode_class_table.py.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace pdf_kiln::fonts::class_table {",
        "",
        "inline constexpr uint8_t kAlphabetic = 1;",
        "inline constexpr uint8_t kUppercase = 2;",
        "inline constexpr uint8_t kLowercase = 4;",
        "inline constexpr uint8_t kNumber = 8; // general category Nd, Nl or No",
        "inline constexpr uint8_t kMark = 16;  // general category Mn or Me",
        "",
        f"// The plane in runs of {RUN} code points: the run of code point c is kRunOf[c / {RUN}].",
        f"inline constexpr unsigned kRunLength = {RUN};",
        f"inline constexpr uint8_t kRunOf[{len(index)}] = {{",
        *rows(index, 24),
        "};",
        "",
        f"inline constexpr uint8_t kRuns[{len(runs)}][kRunLength] = {{",
    ]
    for run in runs:
        lines.append("    {")
        lines.extend("    " + r for r in rows(list(run), 32))
        lines.append("    },")
    lines += ["};", "", "} // namespace pdf_kiln::fonts::class_table", ""]
    with open(a.out, "w") as f:
        f.write("\n".join(lines))
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", a.out], cwd=ROOT, check=True)
    print(f"{len(runs)} runs written to {a.out}")


if __name__ == "__main__":
    main()
