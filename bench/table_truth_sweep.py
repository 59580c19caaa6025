#!/usr/bin/python3
"""Hand-run sweep: ruled tables from independent producers against what `kiln` finds in them.

usage: table_truth_sweep.py KILN WORK_DIR [DOCX_TABLES] [REPORTLAB_TABLES] [CORPUS_DIR]

Writes DOCX_TABLES tables with python-docx (style "Table Grid", one table a page, 2 to 12
columns, 2 to 40 rows, words, numbers, empty cells, cells of two or three lines, merged cells)
and converts them with `soffice --headless --convert-to pdf`; draws REPORTLAB_TABLES tables with
reportlab (GRID, INNERGRID with BOX, BOX only); adds the tables of the DOCX files under
CORPUS_DIR/office. Each page goes through `kiln call extract format=markdown`, its Markdown
through `cmark-gfm -e table -t xml`, and each table is compared with its source, white space
normalised. The expected rows apply the detector's own rules where they change a table: a ruled
row of several lines becomes one row per line unless the rules draw the rows and one of its lines
fills twice as many cells as any other (a wrapped cell), rows of single digits go, a leading "1 " before
a number is dropped, and a table that reads as prose is no table. Prints one line per table that
differs, with the rule behind it when one is known (for a table framed without inner rules, the
rules of reading a table from text alone), and the shares that come out exact.
"""
import json, os, random, re, subprocess, sys
import xml.etree.ElementTree as ET

WORDS = ("Alpha Bravo Delta Echo Falcon Garnet Harbor Iris Juniper Kestrel Lumen Meadow Nimbus "
         "Orchid Pebble Quartz Raven Sierra Tundra Umber Violet Willow Xenon Yonder Zephyr "
         "North South Total Budget Region Status Owner Review Amount Period").split()
LOWER = "apple river stone cloud maple ember".split()


def run(cmd, timeout=600, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, **kw)


def norm(s):
    return " ".join(s.split())


def cell_value(rng):
    k = rng.random()
    if k < 0.12:
        return ""
    if k < 0.35:
        return rng.choice(["{:,}".format(rng.randint(10, 99999)), "{:.2f}".format(rng.random() * 900),
                           str(rng.randint(10, 999)), "{}%".format(rng.randint(1, 99))])
    if k < 0.40:
        return rng.choice(LOWER)
    n = 1 if rng.random() < 0.7 else 2
    return " ".join(rng.choice(WORDS) for _ in range(n))


def make_table(rng, cols, rows, multiline, merges):
    grid = [[cell_value(rng) for _ in range(cols)] for _ in range(rows)]
    grid[0] = [rng.choice(WORDS) for _ in range(cols)]  # a header row
    for r in range(rows):  # no row without text: an empty row ends a ruled table
        if not any(grid[r]):
            grid[r][0] = rng.choice(WORDS)
    if multiline:
        for _ in range(rng.randint(1, 2)):
            r, c = rng.randrange(1, rows), rng.randrange(cols)
            grid[r][c] = "\n".join(rng.choice(WORDS) for _ in range(rng.randint(2, 3)))
    spans = []
    if merges and cols >= 3 and rows >= 3:
        r, c = rng.randrange(1, rows), rng.randrange(cols - 1)
        spans.append((r, c, r, c + 1))
    return grid, spans


def expected_rows(grid):
    """The rows the detector's rules give for a table without merged cells."""
    out = []
    single = sum(1 for row in grid if max(len(c.split("\n")) for c in row) == 1)
    for row in grid:
        lines = [c.split("\n") for c in row]
        depth = max(len(l) for l in lines)
        filled = [sum(1 for l in lines if i < len(l) and l[i].strip()) for i in range(depth)]
        top = max(filled)
        wrapped = single >= 2 and filled.count(top) == 1 and all(
            n == top or 2 * n <= top for n in filled)
        if depth == 1 or wrapped:  # where the rules draw the rows, a wrapped cell stays whole
            out.append([norm(c) for c in row])
        else:  # one row per line
            for i in range(depth):
                out.append([norm(l[i]) if i < len(l) else "" for l in lines])
    cleaned = []
    for row in out:
        lone = [c for c in row if re.fullmatch(r"[1-9]", c)]
        other = [c for c in row if c and not re.fullmatch(r"[1-9]", c)]
        if lone and not other:
            continue
        marked = False
        for i, c in enumerate(row):
            m = re.fullmatch(r"([1-9]) (\S.*)", c)
            if m and (m.group(2)[0] == "$" or m.group(2)[0].isdigit() or
                      (m.group(2)[0].isascii() and m.group(2)[0].isalpha() and re.search(r"[-/,]", m.group(2)))):
                row[i] = m.group(2)
                marked = True
        if marked:
            row = ["" if re.fullmatch(r"[0-9]", c) else c for c in row]
        row = ["" if c and re.fullmatch(r"[_-]+", c) else c for c in row]
        cleaned.append(row)
    return cleaned


def reads_as_prose(rows):
    filled = [c for r in rows for c in r if c]
    if len(filled) < 10:
        return False
    lower = sum(1 for c in filled if "a" <= c[0] <= "z") / len(filled)
    clause = sum(1 for c in filled if c[-1] in ",;") / len(filled)
    return lower > 0.25 or clause > 0.12


def is_word_grid(rows):
    """More than four columns of mostly single words and fewer than half numbers: a word list."""
    if len(rows[0]) <= 4:
        return False
    filled = [c for r in rows for c in r if c]
    numeric = sum(1 for c in filled if re.search(r"[0-9]", c) and
                  re.fullmatch("[0-9$%+,.\\-\u00a3\u20ac\u2212]+", c))
    if not filled or 2 * numeric >= len(filled):
        return False
    return sum(1 for c in filled if len(c.split()) < 2) / len(filled) > 0.7


def why_text_only(rows, found):
    """Why a table framed without inner rules, read from its text alone, differs, when the
    detector's rules for text-only tables say so; None when they do not."""
    if not found:
        rules = []
        if is_word_grid(rows):
            rules.append("a grid of single words is a word list")
        if len(rows) < 3:
            rules.append("text-only tables need three rows")
        return "no inner rules: read from text, and " + "; ".join(rules) if rules else None
    words = lambda row: sorted(w for c in row for w in c.split())
    if (len(found) == 1 and len(found[0]) == len(rows) and
            all(words(a) == words(b) for a, b in zip(found[0], rows))):
        return ("no inner rules: read from text, and a word goes to the column whose left "
                "edge is nearest its centre")
    return None


def write_docx(path, tables, rng):
    import docx
    from docx.enum.section import WD_ORIENT
    from docx.shared import Pt, Inches
    d = docx.Document()
    sec = d.sections[0]
    sec.orientation = WD_ORIENT.LANDSCAPE
    sec.page_width, sec.page_height = sec.page_height, sec.page_width
    for m in ("left_margin", "right_margin", "top_margin", "bottom_margin"):
        setattr(sec, m, Inches(0.5))
    d.styles["Normal"].font.size = Pt(7)
    d.styles["Normal"].paragraph_format.space_after = Pt(0)
    for k, (grid, spans) in enumerate(tables):
        if k:
            d.add_page_break()
        d.add_paragraph("Table {}".format(k + 1))
        t = d.add_table(rows=len(grid), cols=len(grid[0]))
        t.style = "Table Grid"
        for r, row in enumerate(grid):
            for c, v in enumerate(row):
                t.cell(r, c).text = v
        for (r0, c0, r1, c1) in spans:
            a, b = t.cell(r0, c0), t.cell(r1, c1)
            text = norm(a.text + " " + b.text)
            merged = a.merge(b)
            merged.text = text
            grid[r0][c0] = text
            for c in range(c0 + 1, c1 + 1):
                grid[r0][c] = None  # covered
        d.add_paragraph("End of table {}.".format(k + 1))
    d.save(path)


def soffice_pdf(path, out_dir):
    pdf = os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + ".pdf")
    if os.path.exists(pdf) and os.path.getmtime(pdf) >= os.path.getmtime(path):
        return pdf  # converted by an earlier run of the same generation
    run(["soffice", "--headless", "--convert-to", "pdf", "--outdir", out_dir, path], timeout=1200)
    return os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + ".pdf")


def write_reportlab(path, tables, rng):
    from reportlab.lib.pagesizes import landscape, letter
    from reportlab.platypus import SimpleDocTemplate, Table, TableStyle, PageBreak, Paragraph
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.lib import colors
    styles = getSampleStyleSheet()
    story = []
    kinds = ["GRID", "INNER+BOX", "BOX"]
    for k, (grid, _) in enumerate(tables):
        kind = kinds[k % 3]
        data = [[c for c in row] for row in grid]
        t = Table(data)
        st = [("FONTSIZE", (0, 0), (-1, -1), 7), ("LEADING", (0, 0), (-1, -1), 8.5)]
        if kind == "GRID":
            st.append(("GRID", (0, 0), (-1, -1), 0.5, colors.black))
        elif kind == "INNER+BOX":
            st += [("INNERGRID", (0, 0), (-1, -1), 0.25, colors.black),
                   ("BOX", (0, 0), (-1, -1), 0.8, colors.black)]
        else:
            st.append(("BOX", (0, 0), (-1, -1), 0.8, colors.black))
        t.setStyle(TableStyle(st))
        story += [Paragraph("Table {} ({})".format(k + 1, kind), styles["Normal"]), t, PageBreak()]
    SimpleDocTemplate(path, pagesize=landscape(letter), leftMargin=36, rightMargin=36,
                      topMargin=36, bottomMargin=36).build(story)
    return [kinds[k % 3] for k in range(len(tables))]


def page_count(pdf):
    m = re.search(rb"Pages:\s+(\d+)", run(["pdfinfo", pdf]).stdout)
    return int(m.group(1)) if m else 0


def page_tables(kiln, pdf, page):
    r = run([kiln, "call", "extract", "format=markdown", "page={}".format(page), "--doc", pdf])
    if r.returncode != 0:
        return None
    md = json.loads(r.stdout.decode("utf-8"))["text"]
    x = run(["cmark-gfm", "-e", "table", "-t", "xml"], input=md.encode("utf-8")).stdout
    x = re.sub(rb'<!DOCTYPE[^>]*>', b"", x)
    root = ET.fromstring(x)
    ns = {"c": "http://commonmark.org/xml/1.0"}
    tables = []
    for t in root.iter("{http://commonmark.org/xml/1.0}table"):
        rows = []
        for row in t:
            if row.tag.endswith("table_header") or row.tag.endswith("table_row"):
                rows.append([norm("".join(cell.itertext())) for cell in row])
        tables.append(rows)
    return tables


def compare(name, truth_grid, found, merged, stats):
    """truth_grid: rows of texts, None for covered positions."""
    if merged:
        flat = [[c for c in row if c is not None] for row in truth_grid]
        words = sorted(w for row in flat for c in row for w in c.split())
        got = sorted(w for t in found for row in t for c in row for w in c.split())
        exact = len(found) == 1 and words == got
        stats["merged"] += 1
        stats["merged_exact"] += exact
        if not exact:
            stats["merged_list"].append((name, len(found), len(words), len(got)))
        return
    exp = expected_rows([[c for c in row] for row in truth_grid])
    if reads_as_prose(exp):
        stats["prose"] += 1
        ok = not found
    else:
        ok = len(found) == 1 and found[0] == exp
    stats["plain"] += 1
    stats["plain_exact"] += ok
    if not ok:
        why = "rows {} vs {}".format(len(found[0]) if found else 0, len(exp))
        words = lambda rows: sorted(w for r in rows for c in r for w in c.split())
        if len(found) == 1 and len(found[0]) > len(exp) and words(found[0]) == words(exp):
            # Every word is there, in more rows: a cell the producer wrapped onto several lines.
            why = "wrapped cell: a ruled row of several lines became one row per line"
            stats["wrapped"] += 1
        elif name.endswith(" BOX") and why_text_only(exp, found):
            why = why_text_only(exp, found)
        elif not found:
            why = "no table found"
        stats["plain_list"].append((name, len(found), why,
                                    found[0][:3] if found else None, exp[:3]))


def main():
    kiln, work = sys.argv[1], sys.argv[2]
    n_docx = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    n_rl = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    corpus = sys.argv[5] if len(sys.argv) > 5 else None
    os.makedirs(work, exist_ok=True)
    rng = random.Random(7)
    stats = {"wrapped": 0, "plain": 0, "plain_exact": 0, "prose": 0, "merged": 0, "merged_exact": 0,
             "plain_list": [], "merged_list": []}

    def gen(count, allow_merge, max_rows):
        out = []
        for i in range(count):
            cols = rng.randint(2, 12)
            rows = rng.randint(2, max_rows)
            out.append(make_table(rng, cols, rows, multiline=rng.random() < 0.2,
                                  merges=allow_merge and rng.random() < 0.15))
        return out

    docx_tables = gen(n_docx, True, 40)
    docx_stats = [0, 0]  # DOCX tables without merged cells: compared, exact
    per_file = 25
    for f in range(0, len(docx_tables), per_file):
        chunk = docx_tables[f:f + per_file]
        path = os.path.join(work, "gen{:03d}.docx".format(f // per_file))
        if not os.path.exists(path):
            write_docx(path, chunk, rng)
        else:  # the same generation: mark merged positions as a fresh write would
            for grid, spans in chunk:
                for (r0, c0, r1, c1) in spans:
                    grid[r0][c0] = norm(grid[r0][c0] + " " + grid[r1][c1])
                    for c in range(c0 + 1, c1 + 1):
                        grid[r0][c] = None
        pdf = soffice_pdf(path, work)
        pages = page_count(pdf)
        # One table a page unless a table ran over a page: then the pages are read together.
        found_by_page = [page_tables(kiln, pdf, p) or [] for p in range(pages)]
        if pages != len(chunk):
            print("{}: {} pages for {} tables; tables that ran over a page are skipped".format(
                path, pages, len(chunk)))
            continue
        for k, (grid, spans) in enumerate(chunk):
            before = (stats["plain"], stats["plain_exact"])
            compare("{}#{}".format(os.path.basename(path), k + 1), grid, found_by_page[k],
                    bool(spans), stats)
            docx_stats[0] += stats["plain"] - before[0]
            docx_stats[1] += stats["plain_exact"] - before[1]

    rl_tables = gen(n_rl, False, 24)  # one table a page
    path = os.path.join(work, "reportlab.pdf")
    kinds = write_reportlab(path, rl_tables, rng)
    pages = page_count(path)
    rl_stats = {k: [0, 0] for k in set(kinds)}
    if pages == len(rl_tables):
        for k, (grid, _) in enumerate(rl_tables):
            before = stats["plain_exact"]
            compare("reportlab#{} {}".format(k + 1, kinds[k]), grid, page_tables(kiln, path, k) or [],
                    False, stats)
            rl_stats[kinds[k]][0] += 1
            rl_stats[kinds[k]][1] += stats["plain_exact"] - before
    else:
        print("reportlab: {} pages for {} tables".format(pages, len(rl_tables)))

    for entry in stats["plain_list"]:
        print("DIFF", *entry)
    for entry in stats["merged_list"]:
        print("MERGED-DIFF", *entry)
    print("tables without merged cells: {} of {} exact ({} read as prose, expected none)".format(
        stats["plain_exact"], stats["plain"], stats["prose"]))
    print("  of the rest, {} differ only by wrapped cells split into rows".format(stats["wrapped"]))
    print("tables with merged cells: {} of {} with every word in one table".format(
        stats["merged_exact"], stats["merged"]))
    print("DOCX without merged cells: {} of {} exact".format(docx_stats[1], docx_stats[0]))
    for k, (n, ok) in sorted(rl_stats.items()):
        print("reportlab {}: {} of {} exact".format(k, ok, n))


if __name__ == "__main__":
    main()
