#!/usr/bin/env python3
"""Hand-run sweep: how well `kiln call extract format=markdown` agrees with pdftotext.

usage: markdown_agreement.py KILN AGREEMENT_TOOL CORPUS_DIR [COUNT] [MAX_PAGES] [PDF2MD_DIR]

The documents are those of plain_text_agreement.py (COUNT spread evenly over CORPUS_DIR/pdf,
sorted), plus every document of the Arabic and Korean TeX Live folders that pdftotext reads. Each
is cut to its first MAX_PAGES pages with qpdf; on that file our whole-document Markdown (read
back to text with `cmark-gfm -e table -t plaintext`), our plain text and, when PDF2MD_DIR holds
an installed @opendocsg/pdf2md, its Markdown (read back the same way) are compared with plain
`pdftotext` by AGREEMENT_TOOL. PDF2MD_DIR may also come from the environment variable of that
name; without it, or when the folder holds no pdf2md, the peer is skipped. (0.2.2 runs; 0.2.9
exits without writing anything.) Prints one line per document, the medians, and the documents
where our Markdown's F1 or order falls below 0.95.
"""
import json, os, re, shutil, statistics, subprocess, sys, tempfile
from agreement_common import agreement, corpus_pdfs, kiln_text, page_count, run, spread_documents

def markdown_plaintext(md_path, out_path):
    r = run(["cmark-gfm", "-e", "table", "-t", "plaintext", md_path])
    open(out_path, "wb").write(r.stdout if r else b"")

def pdf2md(pdf2md_dir, pdf, tmp):
    indir, outdir = os.path.join(tmp, "in"), os.path.join(tmp, "out")
    for d in (indir, outdir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    shutil.copy(pdf, os.path.join(indir, "doc.pdf"))
    cli = os.path.join(pdf2md_dir, "node_modules/@opendocsg/pdf2md/lib/pdf2md-cli.js")
    r = run(["node", cli, f"--inputFolderPath={indir}", f"--outputFolderPath={outdir}"],
            timeout=600)
    md = os.path.join(outdir, "doc.md")
    return md if r is not None and os.path.exists(md) else None

def pdf2md_version(pdf2md_dir):
    """"pdf2md X.Y.Z" for the pdf2md installed under PDF2MD_DIR, or None."""
    if not pdf2md_dir:
        return None
    package = os.path.join(pdf2md_dir, "node_modules/@opendocsg/pdf2md/package.json")
    try:
        return "pdf2md " + json.load(open(package))["version"]
    except (OSError, ValueError, KeyError):
        return None

def main():
    kiln, tool, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    max_pages = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    pdf2md_dir = sys.argv[6] if len(sys.argv) > 6 else os.environ.get("PDF2MD_DIR")
    peer_name = pdf2md_version(pdf2md_dir)
    if peer_name is None:
        pdf2md_dir = None
    files = corpus_pdfs(corpus)
    chosen = spread_documents(files, count)
    chosen += [f for f in files if ("texlive-lang-arabic" in f or "texlive-lang-korean" in f)
               and f not in chosen]
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)
        spread = 0
        for pdf in chosen:
            extra = "texlive-lang-arabic" in pdf or "texlive-lang-korean" in pdf
            if not extra and spread >= count:
                continue
            pages = min(page_count(pdf), max_pages)
            if pages == 0:
                continue
            if run(["qpdf", "--empty", "--pages", pdf, f"1-{pages}", "--", path("cut.pdf")]) is None:
                continue
            if not os.path.exists(path("cut.pdf")):
                continue
            ref = run(["pdftotext", "-enc", "UTF-8", path("cut.pdf"), path("ref.txt")])
            if ref is None or ref.returncode != 0 or os.path.getsize(path("ref.txt")) < 200:
                os.remove(path("cut.pdf"))
                continue
            if not extra:
                spread += 1
            md = kiln_text(kiln, path("cut.pdf"), "markdown")
            plain = kiln_text(kiln, path("cut.pdf"), "plainText")
            if md is None or plain is None:
                rows.append((pdf, (0.0, 0.0), (0.0, 0.0), None, "kiln failed"))
                os.remove(path("cut.pdf"))
                continue
            open(path("ours.md"), "w", encoding="utf-8").write(md)
            markdown_plaintext(path("ours.md"), path("ours_md.txt"))
            open(path("plain.txt"), "w", encoding="utf-8").write(plain)
            peer = None
            if pdf2md_dir:
                peer_md = pdf2md(pdf2md_dir, path("cut.pdf"), tmp)
                if peer_md:
                    markdown_plaintext(peer_md, path("peer.txt"))
                    peer = agreement(tool, path("peer.txt"), path("ref.txt"))
            rows.append((pdf, agreement(tool, path("ours_md.txt"), path("ref.txt")),
                         agreement(tool, path("plain.txt"), path("ref.txt")), peer, ""))
            m, p = rows[-1][1], rows[-1][2]
            peer_s = f"pdf2md f1 {peer[0]:.4f} order {peer[1]:.4f}" if peer else "pdf2md -"
            print(f"{os.path.relpath(pdf, corpus)}: md f1 {m[0]:.4f} order {m[1]:.4f} | "
                  f"plain f1 {p[0]:.4f} order {p[1]:.4f} | {peer_s}", flush=True)
            os.remove(path("cut.pdf"))
    med = lambda i, j: statistics.median(r[i][j] for r in rows)
    print(f"\n{len(rows)} documents, medians against pdftotext:")
    print(f"  kiln markdown  f1 {med(1, 0):.4f} order {med(1, 1):.4f}")
    print(f"  kiln plain     f1 {med(2, 0):.4f} order {med(2, 1):.4f}")
    peers = [r for r in rows if r[3]]
    if peers:
        print(f"\n{len(peers)} documents {peer_name} read, medians against pdftotext:")
        print(f"  {peer_name:<14} f1 {statistics.median(r[3][0] for r in peers):.4f} "
              f"order {statistics.median(r[3][1] for r in peers):.4f}")
        print(f"  kiln markdown  f1 {statistics.median(r[1][0] for r in peers):.4f} "
              f"order {statistics.median(r[1][1] for r in peers):.4f}")
        behind = [r for r in peers if r[1][1] < r[3][1]]
        print(f"  our Markdown's order below {peer_name}'s: {len(behind)} documents")
    print("\nbelow 0.95 (our Markdown):")
    for r in rows:
        if r[1][0] < 0.95 or r[1][1] < 0.95:
            print(f"  {os.path.relpath(r[0], corpus)}: f1 {r[1][0]:.4f} order {r[1][1]:.4f} "
                  f"(plain f1 {r[2][0]:.4f} order {r[2][1]:.4f}) {r[4]}")

if __name__ == "__main__":
    main()
