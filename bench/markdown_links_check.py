#!/usr/bin/env python3
"""Hand-run check: web links of PDFs against an independent reading.

usage: markdown_links_check.py KILN PDF...

`pdfinfo -url` lists each page's URI link annotations; qpdf's JSON gives their rectangles and
`pdftotext -bbox` the words, so only links that lie over text are counted. Each such http, https
or mailto link must be a Markdown link with that destination in the page's
`kiln call extract format=markdown page=N`, read with `cmark-gfm -t xml`.
"""
import json, re, subprocess, sys, urllib.parse
import xml.etree.ElementTree as ET

def run(cmd, timeout=300):
    return subprocess.run(cmd, capture_output=True, timeout=timeout)

def words_by_page(pdf):
    out = run(["pdftotext", "-bbox", pdf, "-"]).stdout.decode("utf-8", "replace")
    pages, cur, height = [], None, 0.0
    for line in out.splitlines():
        m = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', line)
        if m:
            cur = []
            height = float(m.group(2))
            pages.append(cur)
            continue
        m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)"', line)
        if m and cur is not None:
            x0, y0, x1, y1 = map(float, m.groups())
            cur.append((x0, height - y1, x1, height - y0))
    return pages

def link_rects(pdf):
    """(page index, uri) -> rectangles, from qpdf's JSON."""
    j = json.loads(run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf]).stdout)
    objs = j["qpdf"][1]
    def get(ref):
        o = objs.get("obj:" + ref, {})
        return o.get("value", o)
    def deref(v):
        return get(v) if isinstance(v, str) and v.endswith(" R") else v
    rects = {}
    for i, page in enumerate(j["pages"]):
        annots = deref(get(page["object"]).get("/Annots", []))
        for a in annots if isinstance(annots, list) else []:
            ann = deref(a)
            if not isinstance(ann, dict) or ann.get("/Subtype") != "/Link":
                continue
            act = deref(ann.get("/A"))
            if not isinstance(act, dict) or act.get("/S") != "/URI":
                continue
            uri = deref(act.get("/URI"))
            if not isinstance(uri, str):
                continue
            uri = uri[2:] if uri.startswith("u:") else uri
            r = [float(deref(v)) for v in deref(ann.get("/Rect", []))]
            if len(r) == 4:
                rects.setdefault((i, uri), []).append(
                    (min(r[0], r[2]), min(r[1], r[3]), max(r[0], r[2]), max(r[1], r[3])))
    return rects

def over_text(rect, words):
    x0, y0, x1, y1 = rect
    return any(w[0] < x1 and w[2] > x0 and w[1] < y1 and w[3] > y0 for w in words)

def md_links(kiln, pdf, page):
    r = run([kiln, "call", "extract", "format=markdown", f"page={page}", "--doc", pdf])
    md = json.loads(r.stdout.decode("utf-8"))["text"] if r.returncode == 0 else ""
    x = subprocess.run(["cmark-gfm", "-e", "table", "-t", "xml"], input=md.encode(),
                       capture_output=True).stdout.decode("utf-8")
    x = re.sub(r"<!DOCTYPE[^>]*>", "", x)
    root = ET.fromstring(x)
    return {urllib.parse.unquote(l.get("destination", "")) for l in root.iter()
            if l.tag.endswith("link")}

def main():
    kiln = sys.argv[1]
    total = ok = 0
    for pdf in sys.argv[2:]:
        listed = run(["pdfinfo", "-url", pdf]).stdout.decode("utf-8", "replace").splitlines()[1:]
        want = set()
        for line in listed:
            parts = line.split(None, 2)
            if len(parts) == 3 and re.match(r"(https?:|mailto:)", parts[2]):
                want.add((int(parts[0]) - 1, parts[2].strip()))
        if not want:
            continue
        words = words_by_page(pdf)
        rects = link_rects(pdf)
        n = good = 0
        misses = []
        cache = {}
        for page, uri in sorted(want):
            rs = rects.get((page, uri), [])
            if not any(page < len(words) and over_text(r, words[page]) for r in rs):
                continue
            n += 1
            if page not in cache:
                cache[page] = md_links(kiln, pdf, page)
            if urllib.parse.unquote(uri) in cache[page]:
                good += 1
            else:
                misses.append(f"page {page + 1}: {uri}")
        total += n
        ok += good
        print(f"{pdf}: {good}/{n} links over text")
        for m in misses[:15]:
            print(f"    miss {m}")
    print(f"\nall: {ok}/{total}")

if __name__ == "__main__":
    main()
