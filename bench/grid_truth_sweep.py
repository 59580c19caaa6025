#!/usr/bin/python3
"""Hand-run sweep: boxed grids and printed sheets against what `kiln` finds in them.

usage: grid_truth_sweep.py KILN boxed DIR     # DIR holds boxedNN.pdf + .json (gen_boxed.py)
       grid_truth_sweep.py KILN sheets DIR    # DIR holds sheetNN.pdf + .json (gen_sheets.py,
                                              # printed with soffice --convert-to pdf)

Boxed grids are read from `kiln call extract format=html`: every <table> of the page, each cell
as [text, colspan, rowspan], against the script's cells. Sheets are read from
`kiln call extract format=markdown` through `cmark-gfm -e table -t xml`, every table's rows of
cell texts against the sheet's cells (white space normalised; a sheet printed over several
pages is read page after page and its tables' rows joined, or its tables set side by side
when the sheet was too wide for its page). Prints each miss and the share exact.
"""
import glob, html.parser, json, os, re, subprocess, sys
import xml.etree.ElementTree as ET


def norm(s):
    return " ".join(s.split())


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=600, **kw)


def page_count(pdf):
    m = re.search(rb"Pages:\s+(\d+)", run(["pdfinfo", pdf]).stdout)
    return int(m.group(1)) if m else 0


def kiln_page(kiln, pdf, page, fmt):
    r = run([kiln, "call", "extract", "format=" + fmt, "page={}".format(page), "--doc", pdf])
    if r.returncode != 0:
        return None
    return json.loads(r.stdout.decode("utf-8"))["text"]


class Tables(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tables, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self.tables.append([])
        elif tag == "tr" and self.tables:
            self.tables[-1].append([])
        elif tag in ("td", "th") and self.tables and self.tables[-1]:
            self.cell = ["", int(a.get("colspan", 1)), int(a.get("rowspan", 1))]

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.cell[0] = norm(self.cell[0])
            self.tables[-1][-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell[0] += data


def markdown_tables(md):
    x = run(["cmark-gfm", "-e", "table", "-t", "xml"], input=md.encode("utf-8")).stdout
    root = ET.fromstring(re.sub(rb"<!DOCTYPE[^>]*>", b"", x))
    out = []
    for t in root.iter("{http://commonmark.org/xml/1.0}table"):
        out.append([[norm("".join(c.itertext())) for c in row] for row in t
                    if row.tag.endswith("table_header") or row.tag.endswith("table_row")])
    return out


def boxed(kiln, d):
    exact, misses, files = 0, [], sorted(glob.glob(os.path.join(d, "boxed*.json")))
    for j in files:
        truth = json.load(open(j))
        pdf = j[:-5] + ".pdf"
        p = Tables()
        p.feed(kiln_page(kiln, pdf, 0, "html") or "")
        want = [[[norm(t), cs, rs] for t, cs, rs in row] for row in truth["cells"]]
        if len(p.tables) == 1 and p.tables[0] == want:
            exact += 1
        else:
            misses.append((os.path.basename(pdf), truth["variant"], len(p.tables),
                           p.tables[0] if len(p.tables) == 1 else None, want))
    for m in misses:
        print("MISS", m[0], "variant", m[1], "tables", m[2])
        print("   got ", m[3])
        print("   want", m[4])
    print("boxed grids: {} of {} exact".format(exact, len(files)))


def side_by_side(tables, rows):
    """A sheet too wide for its page is printed top to bottom, then right: the pages' tables
    fill strips of all the sheet's rows, and the strips stand side by side. None when the
    tables do not make whole strips."""
    strips, strip = [], []
    for t in tables:
        strip += t
        if len(strip) == rows:
            strips.append(strip)
            strip = []
        elif len(strip) > rows:
            return None
    if strip or len(strips) < 2:
        return None
    return [sum((s[r] for s in strips), []) for r in range(rows)]


def sheets(kiln, d):
    exact, misses, files = 0, [], sorted(glob.glob(os.path.join(d, "sheet*.json")))
    for j in files:
        truth = [[norm(c) for c in row] for row in json.load(open(j))]
        pdf = j[:-5] + ".pdf"
        found, count, tables = [], 0, []
        for page in range(page_count(pdf)):
            page_tables = markdown_tables(kiln_page(kiln, pdf, page, "markdown") or "")
            count += len(page_tables)
            tables += page_tables
        for t in tables:
            found += t
        found = side_by_side(tables, len(truth)) or found
        if found == truth:
            exact += 1
        else:
            misses.append((os.path.basename(pdf), count, len(found), len(truth),
                           found[:2], truth[:2]))
    for m in misses:
        print("MISS {}: {} tables, {} rows of {}; first rows {} / {}".format(*m))
    print("sheets: {} of {} exact".format(exact, len(files)))


if __name__ == "__main__":
    kiln, kind, d = sys.argv[1], sys.argv[2], sys.argv[3]
    (boxed if kind == "boxed" else sheets)(kiln, d)
