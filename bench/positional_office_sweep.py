#!/usr/bin/python3
"""Positional PDF to DOCX, PPTX and XLSX over a list of short PDFs, checked by independent tools.

usage: positional_office_sweep.py KILN LIST WORKDIR [--psnr]

LIST holds one PDF path a line (at most 30 pages each). For every document and format:
`kiln call convertTo format=F --doc SRC --save-bytes OUT` answers the file; every XML part must be
well formed (`xmllint --noout`); python-docx and openpyxl open the DOCX and XLSX; LibreOffice
converts all three to PDF. Then, against the source:
  - page count and first-page media box (`pdfinfo -box`, within 1 pt) of LibreOffice's PDF of our
    DOCX and PPTX;
  - word F1 and order (`text-agreement`) of `pdftotext` of that PDF against `pdftotext` of the
    source;
  - XLSX: sheets "Page 1" to "Page N"; the drawing text (`xmllint --xpath` on each drawing part)
    against `pdftotext`;
  - with --psnr: the PSNR of LibreOffice's rendering of our DOCX and PPTX against the source
    (`pdftoppm -r 50 -gray`, page by page), beside LibreOffice's own PDF import
    (`--infilter=impress_pdf_import --convert-to pptx`, then to PDF).
Prints one line per document and the medians.
"""
import glob, os, re, shutil, statistics, subprocess, sys, zipfile

AGREEMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                         "bin", "text-agreement")
if not os.path.exists(AGREEMENT):
    AGREEMENT = "/work/shared/bin/text-agreement"


def run(cmd, timeout=300, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          **kw)


def soffice(profile, args, timeout=600):
    return run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless"] + args,
               timeout=timeout)


def pdftotext(pdf, txt):
    run(["pdftotext", pdf, txt])
    return os.path.exists(txt)


def agreement(ours, ref):
    r = run([sys.executable, AGREEMENT, ours, ref])
    m = re.search(r"f1 ([\d.]+) order ([\d.]+) words (\d+)/(\d+)", r.stdout.decode())
    # A source without text (a picture only) has nothing to agree on.
    if not m or int(m.group(4)) == 0:
        return None, None
    return float(m.group(1)), float(m.group(2))


def pdf_pages_and_box(pdf):
    out = run(["pdfinfo", "-box", pdf]).stdout.decode(errors="replace")
    pages = re.search(r"^Pages:\s+(\d+)", out, re.M)
    box = re.search(r"^MediaBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", out, re.M)
    size = None
    if box:
        x0, y0, x1, y1 = map(float, box.groups())
        size = (abs(x1 - x0), abs(y1 - y0))
    return (int(pages.group(1)) if pages else 0), size


def displayed_size(pdf):
    # The source's first page as shown (a quarter turn swaps the sides).
    out = run(["pdfinfo", "-box", "-f", "1", "-l", "1", pdf]).stdout.decode(errors="replace")
    box = re.search(r"MediaBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", out)
    rot = re.search(r"rot:\s+(\d+)", out)
    if not box:
        return None
    x0, y0, x1, y1 = map(float, box.groups())
    w, h = abs(x1 - x0), abs(y1 - y0)
    if rot and int(rot.group(1)) % 180 == 90:
        w, h = h, w
    return w, h


def well_formed(path):
    bad = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if not (name.endswith(".xml") or name.endswith(".rels")):
                continue
            r = subprocess.run(["xmllint", "--noout", "-"], input=z.read(name),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if r.returncode != 0:
                bad.append(name)
    return bad


def opens(path, fmt):
    if fmt == "docx":
        import docx
        docx.Document(path)
    elif fmt == "xlsx":
        import openpyxl
        openpyxl.load_workbook(path)
    return True


def drawing_text(path):
    words = []
    with zipfile.ZipFile(path) as z:
        names = sorted((n for n in z.namelist() if re.match(r"xl/drawings/drawing\d+\.xml$", n)),
                       key=lambda n: int(re.search(r"(\d+)", n.split("/")[-1]).group(1)))
        for n in names:
            r = subprocess.run(["xmllint", "--xpath", '//*[local-name()="t"]/text()', "-"],
                               input=z.read(n), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            words.append(r.stdout.decode(errors="replace"))
    return "\n".join(words)


def sheet_names(path):
    import openpyxl
    return openpyxl.load_workbook(path, read_only=True).sheetnames


def render(pdf, prefix):
    run(["pdftoppm", "-r", "50", "-gray", pdf, prefix], timeout=600)
    return sorted(glob.glob(prefix + "*.pgm"))


def psnr_pages(ours, ref):
    import numpy as np
    from PIL import Image
    values = []
    for a, b in zip(ours, ref):
        x = np.asarray(Image.open(a), dtype=np.float64)
        y = np.asarray(Image.open(b), dtype=np.float64)
        h, w = min(x.shape[0], y.shape[0]), min(x.shape[1], y.shape[1])
        mse = ((x[:h, :w] - y[:h, :w]) ** 2).mean()
        values.append(99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse))
    return statistics.median(values) if values else None


def convert_all(profile, files, outdir, extra=()):
    """LibreOffice converts many files in one run (its start-up dominates a single file)."""
    os.makedirs(outdir, exist_ok=True)
    for i in range(0, len(files), 20):
        soffice(profile, list(extra) + ["--convert-to", files[i][1], "--outdir", outdir]
                + [f for f, _ in files[i:i + 20]], timeout=1800)


def main():
    # LibreOffice takes its profile as a URL: a relative path leaves it waiting for ever.
    kiln, listing, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    with_psnr = "--psnr" in sys.argv
    os.makedirs(work, exist_ok=True)
    profile = os.path.join(work, "profile")
    docs = [l.strip() for l in open(listing) if l.strip()]
    rows = []
    for n, src in enumerate(docs):
        d = os.path.join(work, f"d{n:02d}")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        pdftotext(src, os.path.join(d, "src.txt"))
        pages, _ = pdf_pages_and_box(src)
        row = {"doc": src, "pages": pages, "size": displayed_size(src), "dir": d, "n": n}
        for fmt in ("docx", "pptx", "xlsx"):
            out = os.path.join(d, f"d{n:02d}.{fmt}")
            r = run([kiln, "call", "convertTo", f"format={fmt}", "--doc", src, "--save-bytes",
                     out])
            if r.returncode != 0 or not os.path.exists(out):
                row[fmt] = {"error": r.stderr.decode(errors="replace")[-200:]}
                continue
            res = {"file": out, "bad_parts": well_formed(out)}
            try:
                res["opens"] = opens(out, fmt)
            except Exception as e:  # noqa: BLE001 - the reader's own failure is the finding
                res["opens"] = f"{type(e).__name__}: {e}"[:120]
            if fmt == "xlsx":
                try:
                    res["sheets_ok"] = sheet_names(out) == [f"Page {i + 1}" for i in range(pages)]
                except Exception:  # noqa: BLE001
                    res["sheets_ok"] = False
                t = os.path.join(d, "xlsx_drawings.txt")
                open(t, "w").write(drawing_text(out))
                res["f1"], res["order"] = agreement(t, os.path.join(d, "src.txt"))
            row[fmt] = res
        rows.append(row)
    # LibreOffice's PDFs of every output, a format at a time.
    for fmt in ("docx", "pptx", "xlsx"):
        files = [(r[fmt]["file"], "pdf") for r in rows if "file" in r.get(fmt, {})]
        convert_all(profile, files, os.path.join(work, "lo_" + fmt))
    if with_psnr:
        imp = os.path.join(work, "import")
        os.makedirs(imp, exist_ok=True)
        for r in rows:
            shutil.copy(r["doc"], os.path.join(imp, f"d{r['n']:02d}.pdf"))
        convert_all(profile, [(os.path.join(imp, f"d{r['n']:02d}.pdf"), "pptx") for r in rows],
                    os.path.join(imp, "pptx"), extra=["--infilter=impress_pdf_import"])
        convert_all(profile, [(p, "pdf") for p in glob.glob(os.path.join(imp, "pptx", "*.pptx"))],
                    os.path.join(imp, "back"))
    for row in rows:
        d, stem = row["dir"], f"d{row['n']:02d}"
        ref_txt = os.path.join(d, "src.txt")
        ref_png = None
        for fmt in ("docx", "pptx", "xlsx"):
            r = row.get(fmt)
            if "file" not in r:
                continue
            pdf = os.path.join(work, "lo_" + fmt, stem + ".pdf")
            r["lo_pdf"] = os.path.exists(pdf)
            if not r["lo_pdf"] or fmt == "xlsx":
                continue
            pages, size = pdf_pages_and_box(pdf)
            r["lo_pages"] = pages
            src_size = row["size"]
            r["size_ok"] = bool(size and src_size and abs(size[0] - src_size[0]) <= 1
                                and abs(size[1] - src_size[1]) <= 1)
            t = os.path.join(d, f"lo_{fmt}.txt")
            pdftotext(pdf, t)
            r["f1"], r["order"] = agreement(t, ref_txt)
            if with_psnr:
                ref_png = ref_png or render(row["doc"], os.path.join(d, "src"))
                r["psnr"] = psnr_pages(render(pdf, os.path.join(d, f"r_{fmt}")), ref_png)
        if with_psnr:
            peer_pdf = os.path.join(work, "import", "back", stem + ".pdf")
            if os.path.exists(peer_pdf):
                ref_png = ref_png or render(row["doc"], os.path.join(d, "src"))
                row["peer_psnr"] = psnr_pages(render(peer_pdf, os.path.join(d, "r_peer")),
                                              ref_png)
        print(summary(row), flush=True)
    print_medians(rows)


def summary(row):
    parts = [f"{row['doc']} ({row['pages']} p)"]
    for fmt in ("docx", "pptx", "xlsx"):
        r = row.get(fmt)
        if not isinstance(r, dict):
            parts.append(f"{fmt}: -")
            continue
        if "error" in r:
            parts.append(f"{fmt}: ERROR {r['error']!r}")
            continue
        s = f"{fmt}: f1 {r.get('f1')} order {r.get('order')}"
        if r.get("bad_parts"):
            s += f" BAD {r['bad_parts']}"
        if r.get("opens") is not True:
            s += f" OPEN {r.get('opens')}"
        if fmt != "xlsx":
            s += f" pages {r.get('lo_pages')}/{row['pages']} size {'ok' if r.get('size_ok') else 'NO'}"
            if "psnr" in r:
                s += f" psnr {r['psnr']:.1f}" if r["psnr"] is not None else " psnr -"
        else:
            s += f" sheets {'ok' if r.get('sheets_ok') else 'NO'}"
        if not r.get("lo_pdf"):
            s += " LO-PDF-MISSING"
        parts.append(s)
    if "peer_psnr" in row and row["peer_psnr"] is not None:
        parts.append(f"peer psnr {row['peer_psnr']:.1f}")
    return " | ".join(parts)


def print_medians(results):
    for fmt in ("docx", "pptx", "xlsx"):
        ok = [r[fmt] for r in results if isinstance(r.get(fmt), dict) and "error" not in r[fmt]]
        f1 = [r["f1"] for r in ok if r.get("f1") is not None]
        line = f"{fmt}: {len(ok)}/{len(results)} converted"
        if f1:
            line += f", median F1 {statistics.median(f1):.3f}"
        line += f", well formed {sum(1 for r in ok if not r['bad_parts'])}"
        line += f", opened {sum(1 for r in ok if r.get('opens') is True)}"
        line += f", LibreOffice PDF {sum(1 for r in ok if r.get('lo_pdf'))}"
        if fmt != "xlsx":
            pages = sum(1 for r, row in ((r, row) for row in results for r in [row.get(fmt)])
                        if isinstance(r, dict) and r.get("lo_pages") == row["pages"])
            line += f", page count {pages}, size {sum(1 for r in ok if r.get('size_ok'))}"
            ps = [r["psnr"] for r in ok if r.get("psnr") is not None]
            if ps:
                line += f", median PSNR {statistics.median(ps):.1f}"
        else:
            line += f", sheets {sum(1 for r in ok if r.get('sheets_ok'))}"
        print(line)
    peer = [r["peer_psnr"] for r in results if r.get("peer_psnr") is not None]
    if peer:
        print(f"LibreOffice's own import: median PSNR {statistics.median(peer):.1f}")


if __name__ == "__main__":
    main()
