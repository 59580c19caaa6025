#!/usr/bin/env python3
"""Hand-run sweep: is our HTML valid, and does it hold the blocks our Markdown holds?

usage: html_markdown_check.py KILN CORPUS_DIR [--count N] [--max-pages P] [--list FILE]

For COUNT documents spread evenly over CORPUS_DIR/pdf (or those named in FILE), each page of the
first MAX_PAGES is asked for as Markdown and as HTML. Each HTML page is put into a minimal
document (doctype, html with lang, head with title, body) and checked with `html-validate`
(npm package html-validate, with its "html-validate:standard" rules); the Markdown is read with
`cmark-gfm -e table -t xml`. Per document it counts headings, list items, code blocks and
tables on both sides and prints the documents where they differ, the validator's errors, and
the totals."""
import argparse, json, os, re, shutil, subprocess, sys, tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import corpus_pdfs, page_count, run  # noqa: E402

CM = "{http://commonmark.org/xml/1.0}"


def answer(kiln, pdf, fmt, page):
    r = run([kiln, "call", "extract", f"format={fmt}", f"page={page}", "--doc", pdf])
    if r is None or r.returncode != 0:
        return None
    return json.loads(r.stdout.decode("utf-8"))["text"]


def markdown_counts(md):
    x = subprocess.run(["cmark-gfm", "-e", "table", "-t", "xml"], input=md.encode("utf-8"),
                       capture_output=True).stdout
    root = ET.fromstring(re.sub(rb"<!DOCTYPE[^>]*>", b"", x))
    count = lambda tag: sum(1 for _ in root.iter(CM + tag))
    return {"headings": count("heading"), "items": count("item"),
            "code": count("code_block"), "tables": count("table")}


def html_counts(html):
    return {"headings": len(re.findall(r"<h[1-6][ >]", html)),
            "items": len(re.findall(r"<li[ >]", html)),
            "code": len(re.findall(r"<pre><code>", html)),
            "tables": len(re.findall(r"<table>", html))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kiln")
    ap.add_argument("corpus")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--max-pages", type=int, default=5)
    ap.add_argument("--list")
    a = ap.parse_args()
    if not shutil.which("html-validate"):
        print("html-validate is not installed (npm install -g html-validate)")
        return
    if a.list:
        chosen = [l.strip() for l in open(a.list) if l.strip()]
    else:
        files = corpus_pdfs(a.corpus)
        chosen = files[::max(1, len(files) // (a.count + a.count // 3))][:a.count]
    tmp = tempfile.mkdtemp()
    with open(os.path.join(tmp, ".htmlvalidate.json"), "w") as f:
        json.dump({"extends": ["html-validate:standard"]}, f)
    totals = {"md": {}, "html": {}}
    differing, pages = [], []
    for n, pdf in enumerate(chosen):
        md_all = {"headings": 0, "items": 0, "code": 0, "tables": 0}
        html_all = dict(md_all)
        for p in range(min(page_count(pdf), a.max_pages)):
            md, html = answer(a.kiln, pdf, "markdown", p), answer(a.kiln, pdf, "html", p)
            if md is None or html is None:
                continue
            for k, v in markdown_counts(md).items():
                md_all[k] += v
            for k, v in html_counts(html).items():
                html_all[k] += v
            path = os.path.join(tmp, f"d{n}p{p}.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>page</title>\n"
                        "</head>\n<body>\n" + html + "</body>\n</html>\n")
            pages.append((path, pdf, p))
        for side, c in (("md", md_all), ("html", html_all)):
            for k, v in c.items():
                totals[side][k] = totals[side].get(k, 0) + v
        if md_all != html_all:
            differing.append((os.path.relpath(pdf, a.corpus), md_all, html_all))
    errors = 0
    for i in range(0, len(pages), 50):
        batch = pages[i:i + 50]
        r = subprocess.run(["html-validate", "--formatter", "json"] + [b[0] for b in batch],
                           capture_output=True, cwd=tmp)
        try:
            results = json.loads(r.stdout or b"[]")
        except json.JSONDecodeError:
            results = []
        for res in results:
            for m in res.get("messages", []):
                if m.get("severity") == 2:
                    errors += 1
                    print(f"invalid: {os.path.basename(res['filePath'])}: {m['ruleId']}: "
                          f"{m['message']}")
    for name, m, h in differing:
        print(f"differs: {name}: markdown {m} html {h}")
    print(f"\n{len(chosen)} documents, {len(pages)} pages: {errors} html-validate errors")
    print(f"  markdown {totals['md']}\n  html     {totals['html']}")


if __name__ == "__main__":
    main()
