#!/usr/bin/python3
"""PDF to DOCX, PPTX and XLSX through the office IR (`convertTo` with a write stream) over a list
of PDFs, checked by independent tools.

usage: ir_office_sweep.py KILN LIST WORKDIR

LIST holds one PDF path a line (a relative one is taken from the sample corpus folder,
$KILN_SAMPLE_CORPUS or ~/.cache/korvel/sample-corpus). For every document and format:
`kiln call convertTo format=F --doc SRC --out OUT` must answer "streamed"; every XML part must be
well formed (`xmllint --noout`); python-docx and openpyxl open the DOCX and XLSX; LibreOffice
converts the DOCX to text and to PDF, the PPTX to PDF and the XLSX to CSV (two LibreOffice runs
at a time, each with its own profile). Then, against `pdftotext` of the source
(`text-agreement`: word F1 and order):
  - DOCX: LibreOffice's `--convert-to txt`;
  - PPTX: `pdftotext` of LibreOffice's PDF;
  - XLSX: the cells of column A of every sheet (openpyxl);
and for the DOCX: its media parts against the placed images `pdfimages -list` reports, and the
title, author, subject and keywords of docProps/core.xml against `pdfinfo`; for a source that
embeds TrueType fonts (`pdffonts`), every one of them must be named by `pdffonts` of LibreOffice's
PDF of our DOCX, which shows the carried programs are usable.
`text-agreement` takes the order over the first 20,000 words of each text but divides by the
whole reference, so a longer document can never score above 20,000 / its length; for those the
order over the whole texts (the same measure, no cap) is printed beside it as "whole".
Prints one line per document, the medians, and the documents below 0.9.
"""
import concurrent.futures, importlib.machinery, os, re, shutil, statistics, subprocess, sys, zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from positional_office_sweep import (AGREEMENT, convert_all, opens, pdftotext,  # noqa: E402
                                     run, well_formed)
from positional_office_sweep import agreement as capped_agreement  # noqa: E402

_TA = importlib.machinery.SourceFileLoader("text_agreement", AGREEMENT).load_module()


def agreement(ours, ref):
    f1, order = capped_agreement(ours, ref)
    a, b = _TA.words(ours), _TA.words(ref)
    if f1 is not None and max(len(a), len(b)) > 20000:
        order = (order, round(_TA.lcs_len(a, b, cap=len(a) + len(b)) / max(1, len(b)), 4))
    return f1, order


def whole(order):
    return order[1] if isinstance(order, tuple) else order

FORMATS = ("docx", "pptx", "xlsx")


def column_a_text(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    lines = []
    for sheet in book.worksheets:
        for row in sheet.iter_rows(min_col=1, max_col=1, values_only=True):
            if row and row[0] is not None:
                lines.append(str(row[0]))
    return "\n".join(lines)


def placed_images(src):
    out = run(["pdfimages", "-list", src]).stdout.decode(errors="replace").splitlines()
    # Two header lines; soft masks are not pictures of their own.
    return sum(1 for l in out[2:] if len(l.split()) > 2 and l.split()[2] == "image")


def media_parts(path):
    with zipfile.ZipFile(path) as z:
        return sum(1 for n in z.namelist() if n.startswith("word/media/"))


def pdfinfo_fields(src):
    out = run(["pdfinfo", src]).stdout.decode(errors="replace")
    fields = {}
    for key in ("Title", "Author", "Subject", "Keywords"):
        # [ \t], not \s: an empty field must not take the next line as its value.
        m = re.search(rf"^{key}:[ \t]*(.*)$", out, re.M)
        fields[key] = m.group(1).strip() if m else ""
    return fields


def core_fields(path):
    import docx
    props = docx.Document(path).core_properties
    return {"Title": props.title or "", "Author": props.author or "",
            "Subject": props.subject or "", "Keywords": props.keywords or ""}


def same_metadata(src, path):
    ours, theirs = core_fields(path), pdfinfo_fields(src)
    # Keywords are stored as a list joined by ", ", pdfinfo prints the PDF's own text.
    # pdfinfo prints a field without its surrounding blanks; the DOCX keeps the PDF's text.
    norm = lambda s: re.sub(r"\s*,\s*", ",", s).strip()
    return all(norm(ours[k]) == norm(theirs[k]) for k in ours)


def font_names(pdf, truetype_only):
    """Embedded font names of `pdffonts`, without subset tags, folded to letters and digits."""
    names = set()
    lines = run(["pdffonts", pdf]).stdout.decode(errors="replace").splitlines()
    for l in lines[2:]:
        # name type [encoding] emb sub uni object ID: the columns from the right are fixed.
        cols = l.split()
        if len(cols) < 7 or cols[-5] != "yes":
            continue
        if truetype_only and "TrueType" not in l:
            continue
        name = cols[0].split("+", 1)[-1]
        names.add(re.sub(r"[^a-z0-9]", "", name.lower()))
    return names


def fonts_carried(src, lo_pdf):
    """None when the source embeds no TrueType font; else the list of those LibreOffice lost."""
    want = font_names(src, True)
    if not want:
        return None
    have = font_names(lo_pdf, False) if os.path.exists(lo_pdf) else set()
    return sorted(w for w in want if not any(w in h or h in w for h in have))


def convert_pairs(work, batches):
    """Each batch, a list of (files, format, outdir), in LibreOffice; two batches at a time,
    each with its own profile, its conversions one after the other (one `--convert-to` a run)."""
    def one(k, batch):
        for files, fmt, outdir in batch:
            convert_all(os.path.join(work, f"profile{k % 2}"), [(f, fmt) for f in files], outdir)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        list(pool.map(lambda a: one(*a), enumerate(batches)))


def main():
    # LibreOffice takes its profile as a URL: a relative path leaves it waiting for ever.
    kiln, listing, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    os.makedirs(work, exist_ok=True)
    corpus = os.environ.get("KILN_SAMPLE_CORPUS",
                            os.path.expanduser("~/.cache/korvel/sample-corpus"))
    docs = [os.path.join(corpus, l.strip()) for l in open(listing) if l.strip()]
    rows = []
    for n, src in enumerate(docs):
        d = os.path.join(work, f"d{n:02d}")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        pdftotext(src, os.path.join(d, "src.txt"))
        row = {"doc": src, "n": n, "dir": d}
        for fmt in FORMATS:
            out = os.path.join(d, f"d{n:02d}.{fmt}")
            r = run([kiln, "call", "convertTo", f"format={fmt}", "--doc", src, "--out", out],
                    timeout=1200)
            if r.returncode != 0 or b'"streamed": true' not in r.stdout or not os.path.exists(out):
                row[fmt] = {"error": (r.stdout + r.stderr).decode(errors="replace")[-200:]}
                continue
            res = {"file": out, "bad_parts": well_formed(out)}
            try:
                res["opens"] = opens(out, fmt)
            except Exception as e:  # noqa: BLE001 - the reader's own failure is the finding
                res["opens"] = f"{type(e).__name__}: {e}"[:120]
            if fmt == "xlsx" and res["opens"] is True:
                t = os.path.join(d, "column_a.txt")
                open(t, "w").write(column_a_text(out))
                res["f1"], res["order"] = agreement(t, os.path.join(d, "src.txt"))
            if fmt == "docx" and res["opens"] is True:
                res["media"] = media_parts(out)
                res["images"] = placed_images(src)
                res["metadata"] = same_metadata(src, out)
            row[fmt] = res
        rows.append(row)
    docx_files = [r["docx"]["file"] for r in rows if "file" in r["docx"]]
    # Two LibreOffice runs at a time: one works through the text and CSV exports, the other
    # through the PDF ones (a profile is never shared by two running instances). The DOCX and
    # the PPTX of a document share a stem, so their PDFs go to folders of their own. Each DOCX
    # goes to PDF in a run of its own: LibreOffice keeps the fonts a document embeds for the
    # rest of the run, so a later document carrying another subset under the same name would
    # be laid out in the earlier one's and lose the glyphs it lacks.
    convert_pairs(work, [
        [(docx_files, "txt", os.path.join(work, "lo_text")),
         ([r["xlsx"]["file"] for r in rows if "file" in r["xlsx"]], "csv",
          os.path.join(work, "lo_text"))],
        [([f], "pdf", os.path.join(work, "lo_docx_pdf")) for f in docx_files]
        + [([r["pptx"]["file"] for r in rows if "file" in r["pptx"]], "pdf",
            os.path.join(work, "lo_pptx_pdf"))]])
    for row in rows:
        stem, d = f"d{row['n']:02d}", row["dir"]
        ref = os.path.join(d, "src.txt")
        docx = row["docx"]
        if "file" in docx:
            txt = os.path.join(work, "lo_text", stem + ".txt")
            docx["lo"] = os.path.exists(txt)
            if docx["lo"]:
                docx["f1"], docx["order"] = agreement(txt, ref)
            docx["fonts_lost"] = fonts_carried(row["doc"], os.path.join(work, "lo_docx_pdf",
                                                                       stem + ".pdf"))
        pptx = row["pptx"]
        if "file" in pptx:
            pdf = os.path.join(work, "lo_pptx_pdf", stem + ".pdf")
            pptx["lo"] = os.path.exists(pdf)
            if pptx["lo"]:
                t = os.path.join(d, "lo_pptx.txt")
                pdftotext(pdf, t)
                pptx["f1"], pptx["order"] = agreement(t, ref)
        if "file" in row["xlsx"]:
            row["xlsx"]["lo"] = os.path.exists(os.path.join(work, "lo_text", stem + ".csv"))
        print(summary(row), flush=True)
    print_medians(rows)


def summary(row):
    parts = [row["doc"]]
    for fmt in FORMATS:
        r = row[fmt]
        if "error" in r:
            parts.append(f"{fmt}: ERROR {r['error']!r}")
            continue
        o = r.get("order")
        s = f"{fmt}: f1 {r.get('f1')} order " + (f"{o[0]} (whole {o[1]})" if isinstance(o, tuple)
                                                 else f"{o}")
        if r.get("bad_parts"):
            s += f" BAD {r['bad_parts']}"
        if r.get("opens") is not True:
            s += f" OPEN {r.get('opens')}"
        if not r.get("lo"):
            s += " LO-MISSING"
        if fmt == "docx" and "media" in r:
            s += f" media {r['media']}/{r['images']} metadata {'ok' if r['metadata'] else 'NO'}"
            lost = r.get("fonts_lost")
            if lost is not None:
                s += " fonts " + ("ok" if not lost else "LOST " + ",".join(lost))
        parts.append(s)
    return " | ".join(parts)


def print_medians(rows):
    for fmt in FORMATS:
        ok = [r[fmt] for r in rows if "error" not in r[fmt]]
        f1 = [r["f1"] for r in ok if r.get("f1") is not None]
        order = [whole(r["order"]) for r in ok if r.get("order") is not None]
        line = f"{fmt}: {len(ok)}/{len(rows)} streamed"
        if f1:
            line += (f", median F1 {statistics.median(f1):.3f} order (whole texts) "
                     f"{statistics.median(order):.3f}")
        line += f", well formed {sum(1 for r in ok if not r['bad_parts'])}"
        line += f", opened {sum(1 for r in ok if r.get('opens') is True)}"
        line += f", LibreOffice {sum(1 for r in ok if r.get('lo'))}"
        if fmt == "docx":
            line += f", media >= images {sum(1 for r in ok if r.get('media', -1) >= r.get('images', 0))}"
            line += f", metadata {sum(1 for r in ok if r.get('metadata'))}"
            tt = [r for r in ok if r.get("fonts_lost") is not None]
            line += f", TrueType fonts named {sum(1 for r in tt if not r['fonts_lost'])}/{len(tt)}"
        print(line)
        low = [(row["doc"], row[fmt].get("f1"), row[fmt].get("order")) for row in rows
               if row[fmt].get("f1") is not None
               and (row[fmt]["f1"] < 0.9 or whole(row[fmt]["order"]) < 0.9)]
        for doc, f, o in low:
            print(f"  below 0.9: {doc} f1 {f} order {o}")


if __name__ == "__main__":
    main()
