#!/usr/bin/env python3
"""Hand-run check: headings found in untagged PDFs against the DOCX they were made from.

usage: markdown_heading_check.py KILN [--pdf2md DIR] DOCX=PDF...

The truth is the DOCX's paragraphs whose style is a heading style (python3-docx). The heading
lines of `kiln call extract format=markdown`, the h1 to h6 elements of `kiln call extract
format=html` (and the heading lines of @opendocsg/pdf2md when DIR holds it) are matched to the
truth by their text, levels aside. Prints precision and recall per file and in total for each.
"""
import html, json, os, re, shutil, subprocess, sys, tempfile
import docx

def norm(s):
    s = re.sub(r"\\(.)", r"\1", s)
    s = re.sub(r"\*\*|__|(?<!\w)[*_]|[*_](?!\w)", "", s)
    return " ".join(s.split()).lower()

def heading_lines(md):
    return [norm(m.group(2)) for m in (re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", l)
                                       for l in md.splitlines()) if m]

def truth(path):
    d = docx.Document(path)
    return [norm(p.text) for p in d.paragraphs
            if p.style.name.startswith("Heading") or p.style.name == "Title"]

def html_headings(markup):
    return [" ".join(html.unescape(re.sub(r"<[^>]+>", "", m.group(2))).split()).lower()
            for m in re.finditer(r"<h([1-6])>(.*?)</h\1>", markup, re.S)]

def ours(kiln, pdf, fmt="markdown"):
    r = subprocess.run([kiln, "call", "extract", f"format={fmt}", "--doc", pdf],
                       capture_output=True, timeout=600)
    return json.loads(r.stdout.decode("utf-8"))["text"] if r.returncode == 0 else ""

def peer(pdf2md_dir, pdf):
    with tempfile.TemporaryDirectory() as tmp:
        indir, outdir = os.path.join(tmp, "in"), os.path.join(tmp, "out")
        os.makedirs(indir)
        os.makedirs(outdir)
        shutil.copy(pdf, os.path.join(indir, "doc.pdf"))
        cli = os.path.join(pdf2md_dir, "node_modules/@opendocsg/pdf2md/lib/pdf2md-cli.js")
        subprocess.run(["node", cli, f"--inputFolderPath={indir}",
                        f"--outputFolderPath={outdir}"], capture_output=True, timeout=600)
        p = os.path.join(outdir, "doc.md")
        return open(p, encoding="utf-8").read() if os.path.exists(p) else ""

def score(found, want):
    hit = sum(1 for f in found if f in want)
    rec = sum(1 for w in want if w in found)
    return hit, len(found), rec, len(want)

def main():
    kiln = sys.argv[1]
    args = sys.argv[2:]
    pdf2md_dir = None
    if args and args[0] == "--pdf2md":
        pdf2md_dir, args = args[1], args[2:]
    totals = {"kiln": [0, 0, 0, 0], "kiln-html": [0, 0, 0, 0], "pdf2md": [0, 0, 0, 0]}
    for pair in args:
        src, pdf = pair.split("=", 1)
        want = truth(src)
        tools = {"kiln": ours(kiln, pdf)}
        if pdf2md_dir:
            tools["pdf2md"] = peer(pdf2md_dir, pdf)
        tools["kiln-html"] = ours(kiln, pdf, "html")
        for name, md in tools.items():
            found = html_headings(md) if name == "kiln-html" else heading_lines(md)
            s = score(found, want)
            totals[name] = [a + b for a, b in zip(totals[name], s)]
            print(f"{pdf} {name}: precision {s[0]}/{s[1]}, recall {s[2]}/{s[3]}")
    for name, t in totals.items():
        if t[3]:
            print(f"all {name}: precision {t[0]}/{t[1]} = {t[0] / max(1, t[1]):.3f}, "
                  f"recall {t[2]}/{t[3]} = {t[2] / max(1, t[3]):.3f}")

if __name__ == "__main__":
    main()
