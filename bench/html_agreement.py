#!/usr/bin/env python3
"""Hand-run sweep: how well the text of `kiln call extract format=html` agrees with pdftotext.

usage: html_agreement.py KILN AGREEMENT_TOOL CORPUS_DIR [COUNT] [MAX_PAGES]

The documents are those of plain_text_agreement.py (COUNT spread evenly over CORPUS_DIR/pdf,
sorted, each with at least 200 bytes of pdftotext text), each cut to its first MAX_PAGES pages
with qpdf. Of each HTML answer every tag is replaced by a space and the entities decoded; the
same is done with `mutool draw -F html` and `pdftohtml -s -i -noframes -stdout` (which shares
pdftotext's engine, so it is no yardstick). Those texts and our plain text are compared with plain
`pdftotext` by AGREEMENT_TOOL. Our HTML is also measured with its inline tags (em, strong, a)
removed without a space, as a browser joins the text of a word whose style changes inside it.
Prints one line per document, the medians, and the documents where our HTML's F1 falls below our
plain text's.
"""
import html, json, os, re, statistics, subprocess, sys, tempfile
from agreement_common import agreement, corpus_pdfs, kiln_text, page_count, run, spread_documents

INLINE_TAG = re.compile(r"</?(?:em|strong|a)(?:\s[^>]*)?>")

def html_text(markup):
    return html.unescape(re.sub(r"<[^>]+>", " ", markup))

def html_text_inline_joined(markup):
    return html_text(INLINE_TAG.sub("", markup))

def main():
    kiln, tool, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 50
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
            for f in ("cut.pdf", "mu.html"):
                if os.path.exists(path(f)):
                    os.remove(path(f))
            run(["qpdf", "--empty", "--pages", pdf, f"1-{pages}", "--", path("cut.pdf")])
            if not os.path.exists(path("cut.pdf")):
                continue
            ref = run(["pdftotext", "-enc", "UTF-8", path("cut.pdf"), path("ref.txt")])
            if ref is None or ref.returncode != 0 or os.path.getsize(path("ref.txt")) < 200:
                continue
            ours, plain = kiln_text(kiln, path("cut.pdf"), "html"), kiln_text(kiln, path("cut.pdf"), "plainText")
            if ours is None or plain is None:
                rows.append((pdf, (0.0, 0.0), (0.0, 0.0), (0.0, 0.0), (0.0, 0.0), "kiln failed",
                             (0.0, 0.0)))
                continue
            open(path("ours.txt"), "w", encoding="utf-8").write(html_text(ours))
            open(path("joined.txt"), "w", encoding="utf-8").write(html_text_inline_joined(ours))
            open(path("plain.txt"), "w", encoding="utf-8").write(plain)
            run(["mutool", "draw", "-q", "-F", "html", "-o", path("mu.html"), path("cut.pdf")])
            mu = open(path("mu.html"), encoding="utf-8", errors="replace").read() \
                if os.path.exists(path("mu.html")) else ""
            open(path("mu.txt"), "w", encoding="utf-8").write(html_text(mu))
            p2h = run(["pdftohtml", "-s", "-i", "-noframes", "-stdout", path("cut.pdf")])
            open(path("p2h.txt"), "w", encoding="utf-8").write(
                html_text(p2h.stdout.decode("utf-8", "replace") if p2h else ""))
            rows.append((pdf, agreement(tool, path("ours.txt"), path("ref.txt")),
                         agreement(tool, path("plain.txt"), path("ref.txt")),
                         agreement(tool, path("mu.txt"), path("ref.txt")),
                         agreement(tool, path("p2h.txt"), path("ref.txt")), "",
                         agreement(tool, path("joined.txt"), path("ref.txt"))))
            o, p, m, h = rows[-1][1:5]
            print(f"{os.path.relpath(pdf, corpus)}: html f1 {o[0]:.4f} order {o[1]:.4f} | "
                  f"plain f1 {p[0]:.4f} | mutool f1 {m[0]:.4f} | pdftohtml f1 {h[0]:.4f}",
                  flush=True)
    med = lambda i, j: statistics.median(r[i][j] for r in rows)
    print(f"\n{len(rows)} documents, medians against pdftotext:")
    for i, name in ((1, "kiln html     "), (6, "kiln html, inline tags joined"),
                    (2, "kiln plain    "), (3, "mutool -F html"), (4, "pdftohtml     ")):
        print(f"  {name} f1 {med(i, 0):.4f} order {med(i, 1):.4f}")
    print("\nour HTML below our plain text:")
    for r in rows:
        if r[1][0] < r[2][0]:
            print(f"  {os.path.relpath(r[0], corpus)}: html f1 {r[1][0]:.4f} plain {r[2][0]:.4f} {r[5]}")

if __name__ == "__main__":
    main()
