#!/usr/bin/env python3
"""Hand-run check: headings and list items of tagged PDFs against an independent reading.

usage: markdown_structure_check.py KILN PDF...

For each tagged PDF, `pdfinfo -struct-text` gives the structure elements with their texts. Every
H1 to H6 element must be a Markdown heading line of that level holding its text, and every LI
element (its text without the label and without nested lists) a Markdown list item, in
`kiln call extract format=markdown`. Prints the counts per file and each miss.
"""
import json, re, subprocess, sys

ELEM = re.compile(r"^(\s*)([A-Za-z][\w:-]*) \((?:block|inline)\)")
TEXT = re.compile(r'^(\s*)"(.*)"\s*$')
LABEL = re.compile(r"^(\d+[.)]|[a-zA-Z][.)]|[ivxIVX]+[.)]|[\u2022\u25e6\u25aa\u2013\u2014\u00b7\u2023\u2043\u25cf\u25cb\u25a0\u25a1\u2212\ue000-\uf8ff*+-]|)$")

def norm(s):
    return " ".join(s.replace("\u00ad", "").split())

def parse(struct_text):
    """A tree of (tag, indent, texts, children) from pdfinfo's listing."""
    root = {"tag": "root", "indent": -1, "texts": [], "kids": []}
    stack = [root]
    for line in struct_text.splitlines():
        m = ELEM.match(line)
        if m:
            indent = len(m.group(1))
            while stack[-1]["indent"] >= indent:
                stack.pop()
            node = {"tag": m.group(2), "indent": indent, "texts": [], "kids": []}
            stack[-1]["kids"].append(node)
            stack.append(node)
            continue
        t = TEXT.match(line)
        if t:
            stack[-1]["texts"].append(t.group(2))
    return root

def text_of(node, skip=("L", "Lbl")):
    parts = list(node["texts"])
    for k in node["kids"]:
        if k["tag"] in skip:
            continue
        parts.append(text_of(k, skip))
    return " ".join(p for p in parts if p)

def walk(node):
    yield node
    for k in node["kids"]:
        yield from walk(k)

def strip_label(node):
    # The label LibreOffice and others write as the first string of the item's paragraph.
    first = None
    for n in walk(node):
        if n["texts"]:
            first = n
            break
    t = text_of(node)
    if first and first["texts"] and LABEL.match(first["texts"][0].strip()):
        t = text_of(node).split(first["texts"][0], 1)[-1] if first["texts"][0] else t
    return norm(t)

HEADING_LINE = re.compile(r"^(#{1,6}) (.*?)\s*#*\s*$")
ITEM_LINE = re.compile(r"^\s*(?:[-*+]|\d+[.)])\s+(.*)$")

def unmark(s):
    s = re.sub(r"\\(.)", r"\1", s)
    s = re.sub(r"\*\*|__|(?<!\w)[*_]|[*_](?!\w)", "", s)
    s = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", s)
    s = re.sub(r"[\u2066-\u2069]", "", s)
    return norm(s)

def main():
    kiln = sys.argv[1]
    total = {"h": 0, "h_ok": 0, "li": 0, "li_ok": 0}
    for pdf in sys.argv[2:]:
        st = subprocess.run(["pdfinfo", "-struct-text", pdf], capture_output=True, timeout=300)
        tree = parse(st.stdout.decode("utf-8", "replace"))
        r = subprocess.run([kiln, "call", "extract", "format=markdown", "--doc", pdf],
                           capture_output=True, timeout=600)
        md = json.loads(r.stdout.decode("utf-8"))["text"] if r.returncode == 0 else ""
        headings = {}
        items = []
        for line in md.splitlines():
            h = HEADING_LINE.match(line)
            if h:
                headings.setdefault(len(h.group(1)), []).append(unmark(h.group(2)))
            i = ITEM_LINE.match(line)
            if i:
                items.append(unmark(i.group(1)))
        misses = []
        counts = {"h": 0, "h_ok": 0, "li": 0, "li_ok": 0}
        for n in walk(tree):
            tag = n["tag"]
            if re.fullmatch(r"H[1-6]", tag):
                want = norm(text_of(n, skip=()))
                if not want:
                    continue
                counts["h"] += 1
                lvl = int(tag[1])
                if any(want == got or want in got for got in headings.get(lvl, [])):
                    counts["h_ok"] += 1
                else:
                    other = [l for l, v in headings.items() if any(want in g for g in v)]
                    misses.append(f"{tag} {want!r}" + (f" (as level {other})" if other else ""))
            elif tag == "LI":
                want = strip_label(n)
                if not want:
                    continue
                counts["li"] += 1
                if any(want == got or want in got for got in items):
                    counts["li_ok"] += 1
                else:
                    misses.append(f"LI {want!r}")
        for k in total:
            total[k] += counts[k]
        print(f"{pdf}: headings {counts['h_ok']}/{counts['h']}, list items "
              f"{counts['li_ok']}/{counts['li']}")
        for m in misses[:20]:
            print(f"    miss {m}")
        if len(misses) > 20:
            print(f"    ... {len(misses) - 20} more")
    print(f"\nall: headings {total['h_ok']}/{total['h']}, list items {total['li_ok']}/{total['li']}")

if __name__ == "__main__":
    main()
