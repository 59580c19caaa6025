#!/usr/bin/env python3
"""Hand-run sweep: how well `kiln call extract` agrees with pdftotext over real documents.

usage: plain_text_agreement.py KILN AGREEMENT_TOOL CORPUS_DIR [COUNT] [MAX_PAGES]

For COUNT documents spread evenly over CORPUS_DIR/pdf (sorted, so runs repeat), the first
MAX_PAGES pages are read by `kiln call extract`, `mutool draw -F txt` and `pdftotext -raw`, and each
is compared with plain `pdftotext` by AGREEMENT_TOOL (which prints "f1 F order O ..."). Prints one
line per document and the medians; documents where our F1 or order falls below 0.95 are listed.
Documents that pdftotext cannot read, or that hold almost no text, are skipped.
"""
import json, os, re, statistics, subprocess, sys, tempfile
from agreement_common import agreement, corpus_pdfs, page_count, run, spread_documents

def ours_text(kiln, pdf, pages):
    parts = []
    for p in range(pages):
        r = run([kiln, "call", "extract", "format=plainText", f"page={p}", "--doc", pdf])
        if r is None or r.returncode != 0:
            return None
        parts.append(json.loads(r.stdout.decode("utf-8"))["text"])
    return "\n".join(parts)

def main():
    kiln, tool, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    max_pages = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    files = corpus_pdfs(corpus)
    spread = spread_documents(files, count)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)
        for pdf in spread:
            if len(rows) >= count:
                break
            pages = min(page_count(pdf), max_pages)
            if pages == 0:
                continue
            ref = run(["pdftotext", "-l", str(pages), "-enc", "UTF-8", pdf, path("ref.txt")])
            if ref is None or ref.returncode != 0 or os.path.getsize(path("ref.txt")) < 200:
                continue
            text = ours_text(kiln, pdf, pages)
            if text is None:
                rows.append((pdf, (0.0, 0.0), (0.0, 0.0), (0.0, 0.0), "kiln failed"))
                continue
            open(path("ours.txt"), "w", encoding="utf-8").write(text)
            run(["mutool", "draw", "-q", "-F", "txt", "-o", path("mu.txt"), pdf, f"1-{pages}"])
            run(["pdftotext", "-raw", "-l", str(pages), "-enc", "UTF-8", pdf, path("raw.txt")])
            rows.append((pdf, agreement(tool, path("ours.txt"), path("ref.txt")),
                         agreement(tool, path("mu.txt"), path("ref.txt")),
                         agreement(tool, path("raw.txt"), path("ref.txt")), ""))
            o, m, w = rows[-1][1], rows[-1][2], rows[-1][3]
            print(f"{os.path.relpath(pdf, corpus)}: ours f1 {o[0]:.4f} order {o[1]:.4f} | "
                  f"mutool f1 {m[0]:.4f} order {m[1]:.4f} | raw f1 {w[0]:.4f} order {w[1]:.4f}",
                  flush=True)
    med = lambda i, j: statistics.median(r[i][j] for r in rows)
    print(f"\n{len(rows)} documents, medians against pdftotext:")
    print(f"  kiln extract     f1 {med(1, 0):.4f} order {med(1, 1):.4f}")
    print(f"  mutool draw txt  f1 {med(2, 0):.4f} order {med(2, 1):.4f}")
    print(f"  pdftotext -raw   f1 {med(3, 0):.4f} order {med(3, 1):.4f}")
    print("\nbelow 0.95 (ours):")
    for r in rows:
        if r[1][0] < 0.95 or r[1][1] < 0.95:
            print(f"  {os.path.relpath(r[0], corpus)}: f1 {r[1][0]:.4f} order {r[1][1]:.4f} {r[4]}")

if __name__ == "__main__":
    main()
