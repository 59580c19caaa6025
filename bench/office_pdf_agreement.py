#!/usr/bin/python3
"""Office documents to PDF (`convertToPdf`) against LibreOffice's PDF of the same files, checked
as a person would look at the pages, with independent tools.

usage: office_pdf_agreement.py KILN WORKDIR [--corpus DIR] [--no-fixtures] [--only SUBSTR]

Takes every office file of CORPUS/office (DOCX, XLSX, XLSM, PPTX, DOC, XLS, PPT) and the files
office_pdf_fixtures.py writes into WORKDIR/fixtures. For each: ours through
`kiln call convertToPdf format=EXT --in F --out OURS.pdf`, LibreOffice's through
`soffice --headless --convert-to pdf` (a profile folder under WORKDIR). Then:
  - recall: the share of LibreOffice's words (`pdftotext`, the words of `text-agreement`, as a
    multiset) found in ours; order: `text-agreement`'s order score against LibreOffice's text;
  - pages: ours against LibreOffice's (`pdfinfo`), within a quarter;
  - overprint: pairs of words from different lines (`pdftotext -bbox-layout`) whose boxes
    overlap by more than a fifth of the smaller box;
  - invisible: words whose box shows no ink in `pdftoppm -r 72 -gray` (less than 48 grey levels
    between the box's darkest and lightest pixel);
  - fonts: fonts `pdffonts` lists as not embedded that are not one of the 14 standard fonts;
  - bold: for the DOCX fixtures, the words set in a bold face (`mutool draw -F stext` font
    names) that are not bold in the source, and the source's bold words that are not;
  - scripts: for the script fixtures, every source line must be found in our `pdftotext` text.
Prints one line per file, the medians per format, and the files that miss a mark.
"""
import argparse, collections, glob, importlib.machinery, os, re, shutil, statistics, sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import office_pdf_fixtures as fixtures  # noqa: E402
from agreement_common import run  # noqa: E402

AGREEMENT = "/work/shared/bin/text-agreement"
_TA = importlib.machinery.SourceFileLoader("text_agreement", AGREEMENT).load_module()
OFFICE_EXT = ("docx", "xlsx", "xlsm", "pptx", "doc", "xls", "ppt")
STANDARD14 = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
              "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Courier",
              "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"}


def soffice_pdf(profile, files, outdir):
    os.makedirs(outdir, exist_ok=True)
    for i in range(0, len(files), 20):
        run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to",
             "pdf", "--outdir", outdir] + files[i:i + 20], timeout=1800)


def pdftotext(pdf, txt):
    run(["pdftotext", pdf, txt])
    return txt if os.path.exists(txt) else None


def pages(pdf):
    r = run(["pdfinfo", pdf])
    m = re.search(rb"Pages:\s+(\d+)", r.stdout if r else b"")
    return int(m.group(1)) if m else 0


# Han and kana text has no spaces between words, and where a cell's text runs into the next
# cell's, one reader prints the two as one run: such text is compared character by character.
_UNSPACED = re.compile("[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff01-\uff60]")


def script_units(words):
    out = []
    for w in words:
        if not _UNSPACED.search(w):
            out.append(w)
            continue
        rest = ""
        for ch in w:
            if _UNSPACED.match(ch):
                if rest:
                    out.append(rest)
                    rest = ""
                out.append(ch)
            else:
                rest += ch
        if rest:
            out.append(rest)
    return out


def recall_order(ours_txt, ref_txt):
    a, b = script_units(_TA.words(ours_txt)), script_units(_TA.words(ref_txt))
    if not b:
        return None, None
    common = sum((collections.Counter(a) & collections.Counter(b)).values())
    return common / len(b), _TA.lcs_len(a, b, cap=len(a) + len(b)) / len(b)


def bbox_words(pdf):
    """Per page: (page width, page height, [(line id, x0, y0, x1, y1, word)])."""
    r = run(["pdftotext", "-bbox-layout", pdf, "-"])
    if not r or r.returncode != 0:
        return []
    text = re.sub(rb"<!DOCTYPE[^>]*>", b"", r.stdout)
    text = re.sub(rb'xmlns="[^"]*"', b"", text)
    root = ET.fromstring(text)
    out, line_id = [], 0
    for page in root.iter("page"):
        words = []
        for line in page.iter("line"):
            line_id += 1
            for w in line.iter("word"):
                words.append((line_id, float(w.get("xMin")), float(w.get("yMin")),
                              float(w.get("xMax")), float(w.get("yMax")), w.text or ""))
        out.append((float(page.get("width")), float(page.get("height")), words))
    return out


def overprints(pages_words):
    pairs = []
    for _, _, words in pages_words:
        ws = sorted(words, key=lambda w: w[2])
        for i, a in enumerate(ws):
            for b in ws[i + 1:]:
                if b[2] >= a[4]:
                    break
                if a[0] == b[0]:
                    continue
                ix = min(a[3], b[3]) - max(a[1], b[1])
                iy = min(a[4], b[4]) - max(a[2], b[2])
                if ix <= 0 or iy <= 0:
                    continue
                small = min((a[3] - a[1]) * (a[4] - a[2]), (b[3] - b[1]) * (b[4] - b[2]))
                if small > 0 and ix * iy > small / 5:
                    pairs.append((a[5], b[5]))
    return pairs


def invisible_words(pdf, pages_words, work):
    from PIL import Image
    prefix = os.path.join(work, "ink")
    for f in glob.glob(prefix + "*"):
        os.remove(f)
    run(["pdftoppm", "-r", "72", "-gray", pdf, prefix], timeout=900)
    images = sorted(glob.glob(prefix + "*.pgm"))
    missing = []
    for (pw, ph, words), path in zip(pages_words, images):
        img = Image.open(path)
        sx, sy = img.width / pw, img.height / ph
        px = img.load()
        for _, x0, y0, x1, y1, text in words:
            if not re.search(r"\w", text):
                continue
            xa, xb = max(int(x0 * sx), 0), min(int(x1 * sx) + 1, img.width)
            ya, yb = max(int(y0 * sy), 0), min(int(y1 * sy) + 1, img.height)
            values = [px[x, y] for y in range(ya, yb) for x in range(xa, xb)]
            if not values or max(values) - min(values) < 48:
                missing.append(text)
    return missing


def unembedded_fonts(pdf):
    r = run(["pdffonts", pdf])
    bad = []
    for line in (r.stdout.decode(errors="replace").splitlines()[2:] if r else []):
        parts = line.split()
        if len(parts) < 5:
            continue
        name = parts[0].split("+")[-1]
        m = re.search(r"\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$", line)
        if m and m.group(1) == "no" and name not in STANDARD14:
            bad.append(name)
    return bad


def stext_words(pdf):
    """(word, font name, size) for every word `mutool draw -F stext` reports."""
    r = run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf])
    if not r or r.returncode != 0:
        return []
    out = []
    root = ET.fromstring(r.stdout)
    for font in root.iter("font"):
        name, size = font.get("name", ""), float(font.get("size", "0"))
        chars = "".join(c.get("c", "") for c in font.iter("char"))
        for w in re.findall(r"\w+", chars.lower()):
            out.append((w, name, size))
    return out


def bold_check(pdf, src):
    bold, plain = fixtures.bold_words(src)
    words = stext_words(pdf)
    is_bold = lambda name: re.search(r"bold|black|heavy", name, re.I) is not None  # noqa: E731
    wrongly = sorted({w for w, f, _ in words if is_bold(f) and w in plain})
    lost = sorted({w for w in bold if not any(x == w and is_bold(f) for x, f, _ in words)})
    return wrongly, lost


def script_check(txt, script):
    text = re.sub(r"\s+", " ", open(txt, encoding="utf-8", errors="replace").read())
    return [line for line in fixtures.SCRIPT_LINES[script] if line not in text]


def files_of(corpus, fixture_dir, only):
    found = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(corpus, "office"))
                   for f in fs if f.lower().rsplit(".", 1)[-1] in OFFICE_EXT) if corpus else []
    if fixture_dir:
        found += sorted(f for f in glob.glob(os.path.join(fixture_dir, "*"))
                        if f.lower().rsplit(".", 1)[-1] in OFFICE_EXT)
    return [f for f in found if not only or only in f]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kiln")
    ap.add_argument("work")
    ap.add_argument("--corpus", default=os.environ.get("KILN_SAMPLE_CORPUS",
                                                       "/work/sample-corpus"))
    ap.add_argument("--no-fixtures", action="store_true")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    profile = os.path.join(work, "profile")
    fixture_dir = None
    if not args.no_fixtures:
        fixture_dir = os.path.join(work, "fixtures")
        if not os.path.isdir(fixture_dir):
            fixtures.write_all(fixture_dir, profile)
    files = files_of(args.corpus, fixture_dir, args.only)
    # Names can repeat across folders: each file gets a numbered stem.
    stems = {f: f"{n:02d}_{os.path.basename(f).replace('.', '_')}" for n, f in enumerate(files)}
    lo_dir = os.path.join(work, "lo")
    staged = os.path.join(work, "staged")
    os.makedirs(staged, exist_ok=True)
    todo = []
    for f in files:
        ext = f.rsplit(".", 1)[-1]
        s = os.path.join(staged, f"{stems[f]}.{ext}")
        if not os.path.exists(os.path.join(lo_dir, stems[f] + ".pdf")):
            shutil.copy(f, s)
            todo.append(s)
    if todo:
        soffice_pdf(profile, todo, lo_dir)
    rows = []
    for f in files:
        stem, ext = stems[f], f.rsplit(".", 1)[-1].lower()
        d = os.path.join(work, "out", stem)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        ours = os.path.join(d, "ours.pdf")
        fmt = "xlsx" if ext == "xlsm" else ext
        r = run([args.kiln, "call", "convertToPdf", f"format={fmt}", "--in", f, "--out", ours])
        row = {"file": f, "stem": stem, "ext": ext}
        ref = os.path.join(lo_dir, stem + ".pdf")
        if not r or r.returncode != 0 or not os.path.exists(ours) or pages(ours) == 0:
            row["error"] = (r.stderr.decode(errors="replace").strip()[-160:] if r else "timeout")
            rows.append(row)
            continue
        ours_txt = pdftotext(ours, os.path.join(d, "ours.txt"))
        ref_txt = pdftotext(ref, os.path.join(d, "lo.txt")) if os.path.exists(ref) else None
        if ref_txt:
            row["recall"], row["order"] = recall_order(ours_txt, ref_txt)
            row["pages"], row["lo_pages"] = pages(ours), pages(ref)
        words = bbox_words(ours)
        row["overprint"] = overprints(words)
        row["invisible"] = invisible_words(ours, words, d)
        row["unembedded"] = unembedded_fonts(ours)
        base = os.path.basename(f)
        if fixture_dir and f.startswith(fixture_dir) and ext == "docx":
            row["bold_wrong"], row["bold_lost"] = bold_check(ours, f)
        m = re.match(r"script_(\w+)\.docx$", base)
        if m and fixture_dir and f.startswith(fixture_dir):
            row["script_missing"] = script_check(ours_txt, m.group(1))
        rows.append(row)
    report(rows)


def fmt_num(v):
    return "  -  " if v is None else f"{v:.3f}"


def report(rows):
    bad = []
    print(f"{'file':44} {'recall':>6} {'order':>6} {'pages':>7} {'over':>5} {'invis':>5} "
          f"{'unemb':>5} {'bold':>9}")
    for r in rows:
        name = r["stem"][:44]
        if "error" in r:
            print(f"{name:44} ERROR {r['error']}")
            bad.append((name, "error"))
            continue
        pg = f"{r.get('pages', '?')}/{r.get('lo_pages', '?')}"
        bold = ""
        if "bold_wrong" in r:
            bold = f"{len(r['bold_wrong'])}+/{len(r['bold_lost'])}-"
        print(f"{name:44} {fmt_num(r.get('recall'))} {fmt_num(r.get('order'))} {pg:>7} "
              f"{len(r['overprint']):5d} {len(r['invisible']):5d} {len(r['unembedded']):5d} "
              f"{bold:>9}")
        why = []
        if r.get("recall") is not None and r["recall"] < 0.9:
            why.append(f"recall {r['recall']:.3f}")
        lo_pages = r.get("lo_pages") or 0
        if lo_pages and abs(r["pages"] - lo_pages) > lo_pages / 4:
            why.append(f"pages {r['pages']}/{lo_pages}")
        if r["overprint"]:
            why.append(f"overprint {r['overprint'][:3]}")
        if r["invisible"]:
            why.append(f"invisible {r['invisible'][:5]}")
        if r["unembedded"]:
            why.append(f"unembedded {r['unembedded']}")
        if r.get("bold_wrong") or r.get("bold_lost"):
            why.append(f"bold wrong {r['bold_wrong'][:5]} lost {r['bold_lost'][:5]}")
        if r.get("script_missing"):
            why.append(f"script lines missing {r['script_missing']}")
        if why:
            bad.append((name, "; ".join(why)))
    print()
    groups = collections.defaultdict(list)
    for r in rows:
        if r.get("recall") is not None:
            groups[r["ext"]].append(r)
    for ext, rs in sorted(groups.items()):
        print(f"{ext:5} n={len(rs):2d} recall median {statistics.median(x['recall'] for x in rs):.3f}"
              f" min {min(x['recall'] for x in rs):.3f}  order median "
              f"{statistics.median(x['order'] for x in rs):.3f}")
    ok = [r for r in rows if "error" not in r]
    print(f"files {len(rows)}, converted {len(ok)}, overprinting pairs "
          f"{sum(len(r['overprint']) for r in ok)}, invisible words "
          f"{sum(len(r['invisible']) for r in ok)}, unembedded fonts "
          f"{sum(len(r['unembedded']) for r in ok)}")
    print()
    for name, why in bad:
        print(f"MISS {name}: {why}")


if __name__ == "__main__":
    main()
