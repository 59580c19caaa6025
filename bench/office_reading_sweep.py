#!/usr/bin/python3
"""Text order, lost words, script coverage and rendering of PDF to DOCX on both roads, over a list
of PDFs, checked by independent tools.

usage: office_reading_sweep.py KILN LIST WORKDIR [--no-psnr] [--no-peer] [--workers N]
                               [--missed N]

LIST holds one PDF path a line (a relative one is taken from the sample corpus folder,
$KILN_SAMPLE_CORPUS or ~/.cache/korvel/sample-corpus); bench/lists/office_reading_sweep_40.txt
is the list of two-column papers, manuals, CJK and Arabic documents, forms, slides and charts
this sweep was made for. For every document:
  - "ours": `kiln call convertTo format=docx --save-bytes` (the in-memory answer: the positional
    layout up to 30 pages, the flowing export through the IR beyond);
  - "ir": `kiln call convertTo format=docx --out` (the streamed export through the IR, always);
  - "xlsx": `kiln call convertTo format=xlsx --out`, the cells of column A of every sheet.
Their text (python-docx, body paragraphs and table cells in document order, as
bench/docx_python_text.py reads them; text boxes and frames are paragraphs too) is compared
with `pdftotext` of the source by `text-agreement` (word F1 and order); the IR's text must hold
every word of our own plain text (`kiln call extract format=text`): recall, counted with
multiplicity. LibreOffice turns "ours" into PDF (one run per document, since fonts a document
embeds stay registered for the rest of a run); `pdftotext` of that PDF must hold the source's
Korean and Arabic-script words and Chinese and Japanese characters (recall, with multiplicity;
the recall of pdftotext's words, whose Chinese and Japanese ones run to a line's end, beside
it), and its pages
rendered at 50 dpi in grey are compared with the source's (PSNR, median over the pages), beside
LibreOffice's own PDF import (`--infilter=impress_pdf_import` to PPTX, then to PDF; --no-peer
leaves it out, as it does not change from one run of ours to the next). LibreOffice is by far
the slowest step: --workers N (default 1) turns our files into PDF in N runs side by side, each
with a profile of its own. --missed N prints, under each document's line, the N script units of
the source that LibreOffice's PDF lacks most often, with what our DOCX holds of each: a unit our
DOCX holds but the PDF lacks was lost on LibreOffice's side (its shaping, spacing or layout).
Prints one line per document, the medians, the documents below 0.9 F1 or order, and the ten
lowest PSNR.
"""
import concurrent.futures, importlib.machinery, json, os, re, shutil, statistics, sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from positional_office_sweep import (AGREEMENT, convert_all, pdftotext, psnr_pages,  # noqa: E402
                                     render, run)
from ir_office_sweep import agreement, column_a_text, whole  # noqa: E402

_TA = importlib.machinery.SourceFileLoader("text_agreement", AGREEMENT).load_module()


def docx_text(path, out):
    r = run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "docx_python_text.py"), path, out], timeout=600)
    return r.returncode == 0 and os.path.exists(out)


def kiln_plain_text(kiln, src, out):
    r = run([kiln, "call", "extract", "format=text", "--doc", src], timeout=1200)
    if r.returncode != 0:
        return False
    open(out, "w", encoding="utf-8").write(json.loads(r.stdout.decode("utf-8"))["text"])
    return True


def recall(ours, ref, keep=lambda w: True):
    """Share of REF's words (those KEEP accepts, with multiplicity) that OURS holds; None when
    REF has none."""
    want = Counter(w for w in _TA.words(ref) if keep(w))
    if not want:
        return None
    have = Counter(_TA.words(ours))
    return round(sum((want & have).values()) / sum(want.values()), 4)


def scripted(word):
    """Whether a word holds a Korean, Chinese, Japanese or Arabic-script letter."""
    for c in word:
        o = ord(c)
        if (0x0600 <= o <= 0x06FF or 0x0750 <= o <= 0x077F or 0x08A0 <= o <= 0x08FF
                or 0x1100 <= o <= 0x11FF or 0x3040 <= o <= 0x30FF or 0x3130 <= o <= 0x318F
                or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF
                or 0xF900 <= o <= 0xFAFF or 0xFB50 <= o <= 0xFDFF or 0xFE70 <= o <= 0xFEFF):
            return True
    return False


def han_or_kana(c):
    o = ord(c)
    return (0x3040 <= o <= 0x30FF or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF
            or 0xF900 <= o <= 0xFAFF)


def spaced_script(word):
    """Whether a word holds a Hangul or Arabic-script letter: scripts that space their words."""
    return any(scripted(c) and not han_or_kana(c) for c in word)


def script_units(path):
    """The Korean and Arabic-script words of a text, and the Chinese and Japanese characters of
    its other words. Chinese and Japanese leave no space between words: what pdftotext gives as
    one is a run up to the end of a line, which a reflowed document breaks elsewhere, so they
    are counted by character."""
    units = Counter()
    for w in _TA.words(path):
        if spaced_script(w):
            units[w] += 1
        else:
            units.update("\u0000" + c for c in w if han_or_kana(c))
    return units


def script_recall(ours, ref):
    """Share of REF's script units (`script_units`, with multiplicity) that OURS holds; None
    when REF has none. OURS's Chinese and Japanese characters count wherever they stand."""
    want = script_units(ref)
    if not want:
        return None
    have = script_units(ours)
    have.update("\u0000" + c for w in _TA.words(ours) if spaced_script(w) for c in w
                if han_or_kana(c))
    return round(sum((want & have).values()) / sum(want.values()), 4)


def lo_loss_kind(unit):
    """The LibreOffice behaviour a word of its PDF is known to lose to (bench/lo_script_probes.py
    shows each), or an empty string: the space it puts between a Latin letter or digit and an
    Asian letter, the lam-alef ligature, whose text pdftotext reverses, and Hangul spelled in
    conjoining jamo, which no installed face may compose (its glyphs then map no text, and its
    lines grow wider than their frames)."""
    if re.search(r"[a-z0-9]", unit) and any(scripted(c) for c in unit):
        return " [Asian-Latin spacing]"
    if re.search("\u0644[\u0622\u0623\u0625\u0627]", unit):
        return " [lam-alef]"
    if re.search("[\u1100-\u11ff\ua960-\ua97f\ud7b0-\ud7ff]", unit):
        return " [conjoining jamo]"
    return ""


def missed_units(ours_docx, lo, ref, n):
    """Lines naming the N script units of REF that LO lacks most often, each with the count
    OURS_DOCX (the text of our DOCX) holds of it and, where that is more than LO holds, the
    LibreOffice behaviour it is known to be lost to."""
    want, have, docx = script_units(ref), script_units(lo), script_units(ours_docx)
    return [f"    missed {u.lstrip(chr(0))!r} x{k} (our DOCX holds {docx[u]})"
            + (lo_loss_kind(u) if docx[u] > have[u] else "")
            for u, k in (want - have).most_common(n)]


def script_share(path):
    words = _TA.words(path)
    return sum(1 for w in words if scripted(w)) / max(1, len(words))


def convert(kiln, src, out, fmt, stream):
    args = [kiln, "call", "convertTo", f"format={fmt}", "--doc", src]
    args += ["--out", out] if stream else ["--save-bytes", out]
    r = run(args, timeout=1800)
    return r.returncode == 0 and os.path.exists(out)


def main():
    # LibreOffice takes its profile as a URL: a relative path leaves it waiting for ever.
    kiln, listing, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    with_psnr = "--no-psnr" not in sys.argv
    with_peer = with_psnr and "--no-peer" not in sys.argv
    workers = int(sys.argv[sys.argv.index("--workers") + 1]) if "--workers" in sys.argv else 1
    missed = int(sys.argv[sys.argv.index("--missed") + 1]) if "--missed" in sys.argv else 0
    os.makedirs(work, exist_ok=True)
    corpus = os.environ.get("KILN_SAMPLE_CORPUS",
                            os.path.expanduser("~/.cache/korvel/sample-corpus"))
    docs = [os.path.join(corpus, l.strip()) for l in open(listing) if l.strip()]
    rows = []
    for n, src in enumerate(docs):
        d = os.path.join(work, f"d{n:02d}")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        ref = os.path.join(d, "src.txt")
        pdftotext(src, ref)
        row = {"doc": src, "n": n, "dir": d, "ref": ref, "scripted": script_share(ref) > 0.05}
        plain = os.path.join(d, "plain.txt")
        have_plain = kiln_plain_text(kiln, src, plain)
        for key, fmt, stream in (("ours", "docx", False), ("ir", "docx", True),
                                 ("xlsx", "xlsx", True)):
            out = os.path.join(d, f"{key}.{fmt}")
            if not convert(kiln, src, out, fmt, stream):
                row[key] = {"error": True}
                continue
            txt = os.path.join(d, f"{key}.txt")
            if fmt == "xlsx":
                open(txt, "w", encoding="utf-8").write(column_a_text(out))
            elif not docx_text(out, txt):
                row[key] = {"error": True}
                continue
            res = {"file": out}
            res["f1"], res["order"] = agreement(txt, ref)
            if key == "ir" and have_plain:
                res["recall"] = recall(txt, plain)
            row[key] = res
        rows.append(row)
    lo_pdf = os.path.join(work, "lo_pdf")
    imp = os.path.join(work, "import")
    os.makedirs(imp, exist_ok=True)
    for r in rows:
        shutil.copy(r["doc"], os.path.join(imp, f"d{r['n']:02d}.pdf"))
        if "file" in r["ours"]:
            shutil.copy(r["ours"]["file"], os.path.join(imp, f"d{r['n']:02d}.docx"))
    ours = [os.path.join(imp, f"d{r['n']:02d}.docx") for r in rows if "file" in r["ours"]]

    # LibreOffice runs side by side, each with its own profile: WORKERS make the PDFs of our
    # DOCX files, a run each; one more LibreOffice's own import and its PDFs.
    def ours_to_pdf(k):
        for f in ours[k::workers]:
            convert_all(os.path.join(work, f"profile0-{k}"), [(f, "pdf")], lo_pdf)

    def peer():
        if not with_peer:
            return
        profile = os.path.join(work, "profile1")
        convert_all(profile, [(os.path.join(imp, f"d{r['n']:02d}.pdf"), "pptx") for r in rows],
                    os.path.join(imp, "pptx"), extra=["--infilter=impress_pdf_import"])
        convert_all(profile, [(os.path.join(imp, "pptx", f"d{r['n']:02d}.pptx"), "pdf")
                              for r in rows], os.path.join(imp, "back"))

    jobs = [lambda k=k: ours_to_pdf(k) for k in range(workers)] + [peer]
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        list(pool.map(lambda f: f(), jobs))

    for row in rows:
        stem, d = f"d{row['n']:02d}", row["dir"]
        pdf = os.path.join(lo_pdf, stem + ".pdf")
        if "file" in row["ours"] and os.path.exists(pdf):
            t = os.path.join(d, "lo.txt")
            pdftotext(pdf, t)
            row["ours"]["lo"] = True
            if row["scripted"]:
                row["ours"]["script_recall"] = script_recall(t, row["ref"])
                row["ours"]["script_word_recall"] = recall(t, row["ref"], scripted)
            if with_psnr:
                src_png = render(row["doc"], os.path.join(d, "src"))
                row["ours"]["psnr"] = psnr_pages(render(pdf, os.path.join(d, "lo")), src_png)
                back = os.path.join(imp, "back", stem + ".pdf")
                if os.path.exists(back):
                    row["peer_psnr"] = psnr_pages(render(back, os.path.join(d, "peer")), src_png)
        print(summary(row), flush=True)
        if missed and row["ours"].get("script_recall") is not None:
            for line in missed_units(os.path.join(d, "ours.txt"), os.path.join(d, "lo.txt"),
                                     row["ref"], missed):
                print(line, flush=True)
    print_medians(rows)


def figure(r, key):
    v = r.get(key)
    if isinstance(v, tuple):
        return f"{v[0]} (whole {v[1]})"
    return f"{v}"


def summary(row):
    parts = [os.path.relpath(row["doc"], os.path.dirname(os.path.dirname(row["doc"])))]
    for key in ("ours", "ir", "xlsx"):
        r = row[key]
        if "error" in r:
            parts.append(f"{key}: ERROR")
            continue
        s = f"{key}: f1 {r.get('f1')} order {figure(r, 'order')}"
        if "recall" in r:
            s += f" plain-text recall {r['recall']}"
        if "script_recall" in r:
            s += (f" LO script recall {r['script_recall']}"
                  f" (by pdftotext word {r['script_word_recall']})")
        if r.get("psnr") is not None:
            s += f" psnr {r['psnr']:.1f}"
        parts.append(s)
    if row.get("peer_psnr") is not None:
        parts.append(f"peer psnr {row['peer_psnr']:.1f}")
    return " | ".join(parts)


def median(values):
    values = [v for v in values if v is not None]
    return f"{statistics.median(values):.3f} ({len(values)})" if values else "-"


def print_medians(rows):
    for key in ("ours", "ir", "xlsx"):
        ok = [r[key] for r in rows if "error" not in r[key]]
        line = (f"{key}: {len(ok)}/{len(rows)} converted, median F1 "
                f"{median(r.get('f1') for r in ok)}, order "
                f"{median(whole(r['order']) for r in ok if r.get('order') is not None)}")
        if key == "ir":
            line += f", plain-text recall {median(r.get('recall') for r in ok)}"
            low = [r.get("recall") for r in ok if r.get("recall") is not None]
            line += f" (lowest {min(low) if low else '-'})"
        if key == "ours":
            line += (f", LO script recall {median(r.get('script_recall') for r in ok)}"
                     f" (by pdftotext word {median(r.get('script_word_recall') for r in ok)})")
            line += f", PSNR {median(r.get('psnr') for r in ok)}"
        print(line)
        for row in rows:
            r = row[key]
            if r.get("f1") is None:
                continue
            if r["f1"] < 0.9 or whole(r["order"]) < 0.9:
                print(f"  below 0.9: {row['doc']} f1 {r['f1']} order {figure(r, 'order')}")
    print(f"LibreOffice's own import: median PSNR {median(r.get('peer_psnr') for r in rows)}")
    scored = sorted((r for r in rows if r["ours"].get("psnr") is not None),
                    key=lambda r: r["ours"]["psnr"])
    print("ten lowest PSNR of ours:")
    for r in scored[:10]:
        peer = r.get("peer_psnr")
        print(f"  {r['ours']['psnr']:.1f} (peer {peer if peer is None else round(peer, 1)}) "
              f"{r['doc']}")


if __name__ == "__main__":
    main()
