#!/usr/bin/python3
"""PDF/A conversion of real documents by kiln and by Ghostscript, both outputs judged by the same
independent tools.

usage: pdfa_conversion_agreement.py KILN OUTDIR LIST [--jobs N] [--levels 1,2,3] [--tools kiln,gs]

LIST names one PDF a line, optionally followed by a tab and the password that opens it. Each
document is converted at every level twice:
  kiln   editorOpen / editorMutate editOp=convertToPdfA level=N / editorSave through `kiln batch`
  gs     gs -dPDFA=N -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB -sDEVICE=pdfwrite
         with Ghostscript's PDFA_def.ps pointed at its own srgb.icc
and every output is checked: `qpdf --check`; pdfaid part N and conformance B exactly once in
`pdfinfo -meta`; the catalog's /Metadata without /Filter (`qpdf --json`) and well formed
(`xmllint --noout`); one /GTS_PDFA1 output intent whose profile Little CMS opens as an RGB display
profile; a trailer /ID; not encrypted (`qpdf --show-encryption`); no script in `pdfinfo -js`; no
file in `pdfdetach -list` below level 3; every font embedded in `pdffonts`; `kiln call
validatePdfA` compliant at the level; page count and boxes as the input's (`pdfinfo -box`); word
F1 of `pdftotext` against the input's (../shared/bin/text-agreement); PSNR per page at 72 dpi
(`pdftoppm`), pages below 30 dB listed.

Results go to OUTDIR/results.jsonl, one line per document and converter (a rerun skips what is
already there, so the two converters can run apart), and the two tables are printed at the end.
Needs numpy for the PSNR.
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
TEXT_AGREEMENT = HERE.parent.parent.parent / "shared" / "bin" / "text-agreement"
if not TEXT_AGREEMENT.exists():
    TEXT_AGREEMENT = Path("/work/shared/bin/text-agreement")
ICC = Path("/usr/share/color/icc/ghostscript/srgb.icc")
TIMEOUT = 600

CHECKS = ["qpdf", "pdfaid", "meta_unfiltered", "meta_xml", "output_intent", "id", "no_encrypt",
          "no_js", "no_files", "fonts", "validates", "pages_boxes", "f1"]


def run(args, timeout=TIMEOUT, stdin=None):
    try:
        p = subprocess.run(args, capture_output=True, timeout=timeout, input=stdin)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -9, "", "timeout"


def run_bytes(args, timeout=TIMEOUT):
    try:
        p = subprocess.run(args, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        return -9, b""


def pw_args(tool, password):
    if not password:
        return []
    return {"qpdf": [f"--password={password}"], "poppler": ["-upw", password]}[tool]


# ---- Little CMS through ctypes: the output intent's profile as the issue asks ----------------

_lcms = ctypes.CDLL("liblcms2.so.2")
_lcms.cmsOpenProfileFromMem.restype = ctypes.c_void_p
_lcms.cmsOpenProfileFromMem.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
_lcms.cmsGetColorSpace.argtypes = [ctypes.c_void_p]
_lcms.cmsGetColorSpace.restype = ctypes.c_uint32
_lcms.cmsGetDeviceClass.argtypes = [ctypes.c_void_p]
_lcms.cmsGetDeviceClass.restype = ctypes.c_uint32
_lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]


def rgb_display_profile(data):
    h = _lcms.cmsOpenProfileFromMem(data, len(data))
    if not h:
        return False
    ok = _lcms.cmsGetColorSpace(h) == 0x52474220 and _lcms.cmsGetDeviceClass(h) == 0x6D6E7472
    _lcms.cmsCloseProfile(h)
    return ok


# ---- The checks --------------------------------------------------------------------------------

def qpdf_objects(path):
    rc, out, _ = run(["qpdf", "--json=2", "--json-key=qpdf", path])
    if not out:
        return None
    try:
        return json.loads(out)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None


def deref(objs, value):
    if isinstance(value, str) and value.endswith(" R"):
        o = objs.get("obj:" + value, {})
        return o.get("value", o.get("stream", {}).get("dict"))
    return value


def stream_data(path, ref):
    rc, data = run_bytes(["qpdf", f"--show-object={ref.split()[0]},{ref.split()[1]}",
                          "--filtered-stream-data", path])
    return data if rc in (0, 3) else None


def boxes(path, password=None):
    rc, out, _ = run(["pdfinfo", "-box", "-f", "1", "-l", "100000"] + pw_args("poppler", password)
                     + [path])
    if rc != 0:
        return None
    lines = [l for l in out.splitlines() if re.match(r"Page\s+\d+\s+(Media|Crop|Bleed|Trim|Art)Box", l)]
    pages = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return (int(pages.group(1)) if pages else -1, [re.sub(r"\s+", " ", l) for l in lines])


def render(path, dir_, password=None):
    os.makedirs(dir_, exist_ok=True)
    run(["pdftoppm", "-r", "72"] + pw_args("poppler", password) + [path, os.path.join(dir_, "p")])
    pages = {}
    for f in os.listdir(dir_):
        m = re.match(r"p-0*(\d+)\.ppm$", f)
        if m:
            pages[int(m.group(1))] = os.path.join(dir_, f)
    return pages


def read_ppm(path):
    with open(path, "rb") as fh:
        data = fh.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data[m.end():m.end() + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def psnr(a, b):
    if a.shape != b.shape:
        return None
    mse = np.mean((a.astype(np.int32) - b.astype(np.int32)) ** 2)
    return 99.0 if mse == 0 else float(10 * np.log10(255.0 ** 2 / mse))


def words_f1(src_txt, out_txt):
    rc, out, _ = run([sys.executable, str(TEXT_AGREEMENT), out_txt, src_txt])
    m = re.search(r"f1 ([\d.]+) .* words (\d+)/(\d+)", out)
    if not m:
        return None
    # No words on either side is full agreement, not none.
    return 1.0 if m.group(2) == "0" and m.group(3) == "0" else float(m.group(1))


def check_output(kiln, out, level, src, work):
    r = {}
    rc, text, err = run(["qpdf", "--check", out])
    r["qpdf"] = rc == 0
    rc, meta, _ = run(["pdfinfo", "-meta", out])
    # As an element or an attribute, in either quotes.
    parts = re.findall(r"pdfaid:part(?:>|=[\"'])\s*(\d)", meta)
    confs = re.findall(r"pdfaid:conformance(?:>|=[\"'])\s*([A-Za-z])", meta)
    r["pdfaid"] = parts == [str(level)] and [c.upper() for c in confs] == ["B"]
    objs = qpdf_objects(out) or {}
    trailer = objs.get("trailer", {}).get("value", {})
    catalog = deref(objs, trailer.get("/Root")) or {}
    meta_ref = catalog.get("/Metadata")
    mdict = deref(objs, meta_ref) if meta_ref else None
    r["meta_unfiltered"] = bool(mdict) and "/Filter" not in mdict
    packet = stream_data(out, meta_ref) if meta_ref else None
    r["meta_xml"] = bool(packet) and run(["xmllint", "--noout", "-"], stdin=packet)[0] == 0
    intents = deref(objs, catalog.get("/OutputIntents")) or []
    gts = [deref(objs, i) for i in intents]
    gts = [i for i in gts if isinstance(i, dict) and i.get("/S") == "/GTS_PDFA1"]
    r["output_intent"] = False
    if len(gts) == 1 and isinstance(gts[0].get("/DestOutputProfile"), str):
        data = stream_data(out, gts[0]["/DestOutputProfile"])
        r["output_intent"] = bool(data) and rgb_display_profile(data)
    r["id"] = "/ID" in trailer
    rc, enc, _ = run(["qpdf", "--show-encryption", out])
    r["no_encrypt"] = "/Encrypt" not in trailer and "File is not encrypted" in enc
    rc, js, _ = run(["pdfinfo", "-js", out])
    r["no_js"] = rc == 0 and js.strip() == ""
    rc, files, _ = run(["pdfdetach", "-list", out])
    r["no_files"] = level == 3 or files.startswith("0 embedded files")
    rc, fonts, _ = run(["pdffonts", out])
    unembedded = []
    for line in fonts.splitlines()[2:]:
        cols = line.split()
        if len(cols) >= 6 and cols[-5] == "no":
            unembedded.append(cols[0])
    r["fonts"] = rc == 0 and not unembedded
    r["unembedded"] = sorted(set(unembedded))
    rc, v, _ = run([kiln, "call", "validatePdfA", f"level={level}", "--doc", out])
    r["validates"] = v.startswith('{"compliant": true')
    r["validation"] = v.strip()[:300]
    src_pages, src_boxes = src["boxes"] if src["boxes"] else (-1, [])
    b = boxes(out)
    r["pages_boxes"] = b is not None and b[0] == src_pages and b[1] == src_boxes
    out_txt = os.path.join(work, "out.txt")
    run(["pdftotext", out, out_txt])
    f1 = words_f1(src["text"], out_txt) if os.path.exists(out_txt) else None
    r["f1_value"] = f1
    r["f1"] = f1 is not None and f1 >= 0.99
    pages = render(out, os.path.join(work, "render"))
    low, values = [], []
    for n, p in sorted(src["pages"].items()):
        q = pages.get(n)
        v = psnr(read_ppm(p), read_ppm(q)) if q else None
        values.append(v)
        if v is None or v < 30:
            low.append([n, None if v is None else round(v, 1)])
    r["psnr_low"] = low
    r["psnr_min"] = min([v for v in values if v is not None], default=None)
    r["psnr_pages"] = len(values)
    shutil.rmtree(os.path.join(work, "render"), ignore_errors=True)
    return r


def pdfa_definition(dir_):
    for version in sorted(Path("/usr/share/ghostscript").glob("*/lib/PDFA_def.ps")):
        text = version.read_text(errors="replace")
        text = text.replace("{ICCProfile (r) file}", "{(" + str(ICC) + ") (r) file}")
        out = Path(dir_) / "PDFA_def.ps"
        out.write_text(text)
        return str(out)
    raise SystemExit("no PDFA_def.ps")


def convert(tool, kiln, definition, src_path, password, level, out, work):
    if tool == "kiln":
        script = os.path.join(work, "script.txt")
        pw = f' password="{password}"' if password else ""
        with open(script, "w") as fh:
            fh.write(f'editorOpen --in "{src_path}"{pw}\n'
                     f"editorMutate handleId=@handle editOp=convertToPdfA level={level}\n"
                     f'editorSave handleId=@handle --out "{out}"\n')
        rc, o, e = run([kiln, "batch", script])
    else:
        pw = [f"-sPDFPassword={password}"] if password else []
        rc, o, e = run(["gs", "-q", f"-dPDFA={level}", "-dPDFACompatibilityPolicy=1",
                        "-sColorConversionStrategy=RGB", "-sDEVICE=pdfwrite",
                        f"--permit-file-read={ICC}"] + pw + ["-o", out, definition, src_path])
    return rc == 0 and os.path.exists(out), (e or o).strip()[-300:]


def one_document(kiln, definition, levels, tool, line, outdir):
    path, _, password = line.partition("\t")
    password = password or None
    work = tempfile.mkdtemp(dir=outdir)
    try:
        src = {"boxes": boxes(path, password)}
        src["text"] = os.path.join(work, "src.txt")
        run(["pdftotext"] + pw_args("poppler", password) + [path, src["text"]])
        src["pages"] = render(path, os.path.join(work, "src-render"), password)
        result = {"file": path, "tool": tool, "pages": src["boxes"][0] if src["boxes"] else None,
                  "runs": []}
        for level in levels:
            out = os.path.join(work, f"{tool}-{level}.pdf")
            ok, message = convert(tool, kiln, definition, path, password, level, out, work)
            run_result = {"tool": tool, "level": level, "converted": ok}
            if ok:
                run_result.update(check_output(kiln, out, level, src, work))
            else:
                run_result["message"] = message
            result["runs"].append(run_result)
            if os.path.exists(out):
                # Kept for a look by hand beside the results.
                os.replace(out, os.path.join(outdir, "outputs",
                                             f"{tool}-{level}-{os.path.basename(path)}"))
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


def tables(rows):
    merged = {}
    for row in rows:
        d = merged.setdefault(row["file"], {"file": row["file"], "pages": row["pages"], "runs": []})
        d["runs"] += row["runs"]
    results = list(merged.values())
    for tool in ("kiln", "gs"):
        runs = [r for d in results for r in d["runs"] if r["tool"] == tool]
        done = [r for r in runs if r["converted"]]
        print(f"\n{tool}: {len(done)}/{len(runs)} outputs written")
        for c in CHECKS:
            print(f"  {c:16} {sum(1 for r in done if r.get(c))}/{len(done)}")
        f1s = sorted(r["f1_value"] for r in done if r.get("f1_value") is not None)
        if f1s:
            print(f"  word F1 min {f1s[0]:.4f} median {f1s[len(f1s) // 2]:.4f}")
        pages = sum(r.get("psnr_pages", 0) for r in done)
        low = sum(len(r.get("psnr_low", [])) for r in done)
        print(f"  pages compared {pages}, below 30 dB {low}")
    print("\nGhostscript passes, kiln does not:")
    for d in results:
        by = {(r["tool"], r["level"]): r for r in d["runs"]}
        for (tool, level), g in by.items():
            if tool != "gs" or not g["converted"]:
                continue
            k = by.get(("kiln", level), {})
            missed = [c for c in CHECKS if g.get(c) and not k.get(c)]
            if not k.get("converted"):
                missed = ["converted"]
            if missed:
                print(f"  {d['file']} level {level}: {', '.join(missed)}")
    print("\nkiln outputs with a check failed:")
    for d in results:
        for r in d["runs"]:
            if r["tool"] != "kiln":
                continue
            failed = [c for c in CHECKS if r["converted"] and not r.get(c)]
            if not r["converted"]:
                print(f"  {d['file']} level {r['level']}: not converted: {r.get('message')}")
            elif failed:
                extra = ""
                if "fonts" in failed:
                    extra += f" unembedded {r['unembedded']}"
                if "f1" in failed:
                    extra += f" f1 {r['f1_value']}"
                if "validates" in failed:
                    extra += f" validation {r['validation']}"
                print(f"  {d['file']} level {r['level']}: {', '.join(failed)}{extra}")
    print("\npages below 30 dB (tool level file: page dB):")
    for d in results:
        for r in d["runs"]:
            if r.get("psnr_low"):
                print(f"  {r['tool']} {r['level']} {d['file']}: {r['psnr_low'][:12]}")


def main():
    args = sys.argv[1:]
    jobs, levels, tools = 3, [1, 2, 3], ["kiln", "gs"]
    if "--tools" in args:
        i = args.index("--tools")
        tools = args[i + 1].split(",")
        del args[i:i + 2]
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if "--levels" in args:
        i = args.index("--levels")
        levels = [int(x) for x in args[i + 1].split(",")]
        del args[i:i + 2]
    if len(args) != 3:
        raise SystemExit(__doc__)
    kiln, outdir, listfile = os.path.abspath(args[0]), args[1], args[2]
    os.makedirs(os.path.join(outdir, "outputs"), exist_ok=True)
    definition = pdfa_definition(outdir)
    results_path = os.path.join(outdir, "results.jsonl")
    results = []
    if os.path.exists(results_path):
        with open(results_path) as fh:
            results = [json.loads(l) for l in fh if l.strip()]
    done = {(r["file"], r["tool"]) for r in results}
    lines = [l.rstrip("\n") for l in open(listfile) if l.strip()]
    todo = [(t, l) for l in lines for t in tools if (l.partition("\t")[0], t) not in done]
    with ThreadPoolExecutor(jobs) as pool, open(results_path, "a") as fh:
        for r in pool.map(lambda tl: one_document(kiln, definition, levels, tl[0], tl[1], outdir),
                          todo):
            fh.write(json.dumps(r) + "\n")
            fh.flush()
            results.append(r)
            print("done", r["tool"], r["file"], file=sys.stderr)
    tables(results)


if __name__ == "__main__":
    main()
