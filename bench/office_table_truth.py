#!/usr/bin/python3
"""Hand-run sweep: tables of office files printed by LibreOffice against what `kiln` finds.

usage: office_table_truth.py KILN WORK_DIR

Writes, with python-docx and openpyxl, documents whose tables are known: DOCX tables ruled
("Table Grid") and unruled, with a bold header row, decimal and thousands columns, a cell merged
across columns, a cell merged down rows, a cell of two lines and a table running over two pages;
XLSX sheets printed without grid lines (an unruled sheet with LibreOffice's default "Sheet1"
header and "Page 1" footer), with borders, with merged cells and one over two pages; and DOCX
documents with no table at all: prose, bulleted and numbered lists, code listings, a contents
page with leader dots and boxed notes, 20 pages or more. Each is printed with
`soffice --headless --convert-to pdf` (skipped when soffice is absent), each page read with
`kiln call extract format=markdown page=N` and its pipe tables with
`cmark-gfm -e table -t xml`. A table running over pages is read as the rows of its pieces
joined, a header row repeated on the next page dropped.

A table is exact when it comes out as one table with the same rows, columns and cell texts
(white space normalised; a merged cell's text in its first position, the positions it covers
empty). A cell is right when the found table has the same text at the same row and column.
Prints each table that is not exact, the share of exact tables, the share of right cells, and
the tables found in the documents that hold none."""
import json, os, re, shutil, subprocess, sys
import xml.etree.ElementTree as ET

WORDS = ("Alpha Bravo Delta Echo Falcon Garnet Harbor Iris Juniper Kestrel Lumen Meadow Nimbus "
         "Orchid Pebble Quartz Raven Sierra Tundra Umber Violet Willow").split()


def run(cmd, timeout=900, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, **kw)


def norm(s):
    return " ".join((s or "").split())


def word(i):
    return WORDS[i % len(WORDS)]


# ---- the known tables --------------------------------------------------------------------

def grid_words(rows, cols, seed, numeric_cols=()):
    out = [[word(seed + c) + " " + str(c + 1) if c not in numeric_cols else
            "Amount {}{}".format(seed, c) for c in range(cols)]]
    for r in range(1, rows):
        row = []
        for c in range(cols):
            k = seed * 7 + r * 13 + c * 5
            if c in numeric_cols:
                row.append(["1.23", "12.50", "300.20", "4,567.00", "89.10", "0.75"][k % 6])
            else:
                row.append(word(k) if k % 3 else word(k) + " " + word(k + 1))
        out.append(row)
    return out


def docx_tables():
    """(name, grid, merges, style, header bold); merges as (r0, c0, r1, c1)."""
    return [
        ("ruled header", grid_words(6, 4, 1), [], "Table Grid"),
        ("ruled decimal", grid_words(7, 5, 2, numeric_cols=(2, 3)), [], "Table Grid"),
        ("ruled merged across", grid_words(5, 4, 3), [(2, 1, 2, 2)], "Table Grid"),
        ("ruled merged down", grid_words(6, 3, 4), [(1, 0, 3, 0)], "Table Grid"),
        ("ruled five columns", grid_words(5, 5, 5), [], "Table Grid"),
        ("unruled", grid_words(6, 3, 6, numeric_cols=(2,)), [], None),
        ("unruled wide", grid_words(8, 4, 7, numeric_cols=(1, 3)), [], None),
        ("ruled two lines", grid_words(5, 3, 8), [], "Table Grid"),
        ("ruled over two pages", grid_words(70, 4, 9, numeric_cols=(3,)), [], "Table Grid"),
    ]


def write_docx_tables(path):
    import docx
    from docx.shared import Pt
    d = docx.Document()
    d.styles["Normal"].font.size = Pt(10)
    truths = []
    for k, (name, grid, merges, style) in enumerate(docx_tables()):
        if k:
            d.add_page_break()
        d.add_paragraph("Table {}: {}".format(k + 1, name))
        if name == "ruled two lines":
            grid[2][1] = grid[2][1] + "\n" + word(40)
        t = d.add_table(rows=len(grid), cols=len(grid[0]))
        if style:
            t.style = style
        for r, row in enumerate(grid):
            for c, v in enumerate(row):
                cell = t.cell(r, c)
                cell.text = v
                if r == 0:
                    for run_ in cell.paragraphs[0].runs:
                        run_.bold = True
        truth = [[norm(v) for v in row] for row in grid]
        for (r0, c0, r1, c1) in merges:
            text = norm(" ".join(grid[r][c] for r in range(r0, r1 + 1) for c in range(c0, c1 + 1)))
            merged = t.cell(r0, c0).merge(t.cell(r1, c1))
            merged.text = text
            for r in range(r0, r1 + 1):
                for c in range(c0, c1 + 1):
                    truth[r][c] = ""
            truth[r0][c0] = text
        d.add_paragraph("End of table {}.".format(k + 1))
        truths.append((name, truth))
    d.save(path)
    return truths


def xlsx_sheets():
    return [
        ("sheet unruled", grid_words(12, 4, 11, numeric_cols=(2, 3)), [], False),
        ("sheet bordered", grid_words(10, 4, 12, numeric_cols=(3,)), [], True),
        ("sheet merged", grid_words(8, 4, 13, numeric_cols=(3,)), [(3, 0, 3, 1)], True),
        ("sheet over two pages", grid_words(90, 3, 14, numeric_cols=(2,)), [], False),
    ]


def write_xlsx(path):
    import openpyxl
    from openpyxl.styles import Border, Font, Side
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    thin = Side(style="thin")
    truths = []
    for name, grid, merges, bordered in xlsx_sheets():
        ws = wb.create_sheet(name[:30])
        for r, row in enumerate(grid):
            for c, v in enumerate(row):
                value = v
                if re.fullmatch(r"[0-9,]+\.[0-9]+", v):
                    value = float(v.replace(",", ""))
                cell = ws.cell(row=r + 1, column=c + 1, value=value)
                if isinstance(value, float):
                    cell.number_format = "#,##0.00"
                if r == 0:
                    cell.font = Font(bold=True)
                if bordered:
                    cell.border = Border(left=thin, right=thin, top=thin, bottom=thin)
        for c in range(len(grid[0])):
            ws.column_dimensions[openpyxl.utils.get_column_letter(c + 1)].width = 14
        truth = [[norm(v) for v in row] for row in grid]
        for (r0, c0, r1, c1) in merges:
            ws.merge_cells(start_row=r0 + 1, start_column=c0 + 1, end_row=r1 + 1,
                           end_column=c1 + 1)
            for r in range(r0, r1 + 1):
                for c in range(c0, c1 + 1):
                    if (r, c) != (r0, c0):
                        truth[r][c] = ""
        truths.append((name, truth))
    wb.save(path)
    return truths


def write_no_tables(path):
    import docx
    from docx.enum.text import WD_TAB_ALIGNMENT, WD_TAB_LEADER
    from docx.oxml.ns import qn
    from docx.oxml import OxmlElement
    from docx.shared import Pt, Inches
    d = docx.Document()
    prose = ("The committee met on Tuesday to review the budget for the coming year, and "
             "several members asked for more detail on travel costs before the vote. The chair "
             "agreed to circulate a summary before the next meeting, and the secretary noted "
             "that the figures for the third quarter were still being checked by the office. ")
    d.add_heading("Contents", level=1)
    for k in range(18):
        p = d.add_paragraph()
        p.paragraph_format.tab_stops.add_tab_stop(Inches(6), WD_TAB_ALIGNMENT.RIGHT,
                                                  WD_TAB_LEADER.DOTS)
        p.add_run("{}. {} and {}\t{}".format(k + 1, word(k), word(k + 3), 3 + 2 * k))
    for page in range(20):
        d.add_page_break()
        d.add_heading("Section {}: {}".format(page + 1, word(page)), level=2)
        kind = page % 4
        d.add_paragraph(prose * 2)
        if kind == 0:
            for k in range(6):
                d.add_paragraph("{} {} in season".format(word(k + page), word(k + 5)),
                                style="List Bullet")
        elif kind == 1:
            for k in range(6):
                d.add_paragraph("Open the {} and take out the {}.".format(word(k), word(k + 2)),
                                style="List Number")
        elif kind == 2:
            for line in ("server {", "    listen 80;", "    root /var/www/html;",
                         "    location / {", "        try_files $uri $uri/ =404;", "    }",
                         "}", "$ sudo systemctl reload nginx", "$ ls -l /etc/nginx"):
                p = d.add_paragraph()
                r = p.add_run(line)
                r.font.name = "Courier New"
                r.font.size = Pt(9)
        else:
            p = d.add_paragraph("Note: " + prose)
            pPr = p._p.get_or_add_pPr()
            borders = OxmlElement("w:pBdr")
            for side in ("top", "left", "bottom", "right"):
                b = OxmlElement("w:" + side)
                b.set(qn("w:val"), "single")
                b.set(qn("w:sz"), "8")
                b.set(qn("w:space"), "4")
                b.set(qn("w:color"), "000000")
                borders.append(b)
            pPr.append(borders)
        d.add_paragraph(prose)
    d.save(path)


# ---- reading kiln's tables ---------------------------------------------------------------

def page_count(pdf):
    m = re.search(rb"Pages:\s+(\d+)", run(["pdfinfo", pdf]).stdout)
    return int(m.group(1)) if m else 0


def page_tables(kiln, pdf, page):
    r = run([kiln, "call", "extract", "format=markdown", "page={}".format(page), "--doc", pdf])
    if r.returncode != 0:
        return []
    md = json.loads(r.stdout.decode("utf-8"))["text"]
    x = run(["cmark-gfm", "-e", "table", "-t", "xml"], input=md.encode("utf-8")).stdout
    root = ET.fromstring(re.sub(rb"<!DOCTYPE[^>]*>", b"", x))
    tables = []
    for t in root.iter("{http://commonmark.org/xml/1.0}table"):
        tables.append([[norm("".join(cell.itertext())) for cell in row] for row in t
                       if row.tag.endswith("table_header") or row.tag.endswith("table_row")])
    return tables


def soffice_pdf(src, out_dir):
    profile = "file:///tmp/lo-profile-office-table-truth"
    run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "pdf",
         "--outdir", out_dir, src], timeout=1200)
    pdf = os.path.join(out_dir, os.path.splitext(os.path.basename(src))[0] + ".pdf")
    return pdf if os.path.exists(pdf) else None


def document_tables(kiln, pdf):
    """Per page, the tables found."""
    return [page_tables(kiln, pdf, p) for p in range(page_count(pdf))]


def assign(pages, truths):
    """The found table (rows) for each truth: the unused table whose first row shares most cells
    with the truth's header row, then the first tables of the following pages that start with
    no truth's header, while the truth has rows left (a header row repeated there dropped)."""
    found = [(p, j, t) for p, page in enumerate(pages) for j, t in enumerate(page) if t]
    headers = [set(truth[0]) for _, truth in truths]
    used = set()
    out = []
    for (name, truth), header in zip(truths, headers):
        best, best_score = None, 0
        for k, (_, _, t) in enumerate(found):
            score = len(header & set(t[0]))
            if k not in used and score > best_score:
                best, best_score = k, score
        if best is None:
            out.append(None)
            continue
        used.add(best)
        page, _, t = found[best]
        rows = list(t)
        for k in range(best + 1, len(found)):
            p, j, nxt = found[k]
            if len(rows) >= len(truth) or p != page + 1 or j != 0 or k in used:
                break
            if any(len(h & set(nxt[0])) * 2 > len(h) for h in headers if h != header):
                break
            used.add(k)
            rows += nxt[1:] if nxt[0] == truth[0] else nxt
            page = p
        out.append(rows)
    return out


def score(name, truth, got, stats):
    cells = sum(len(r) for r in truth)
    stats["tables"] += 1
    stats["cells"] += cells
    if got is None:
        stats["misses"].append((name, "no table found"))
        return
    right = 0
    for r, row in enumerate(truth):
        for c, v in enumerate(row):
            if r < len(got) and c < len(got[r]) and got[r][c] == v:
                right += 1
    stats["right"] += right
    width = lambda rows: max((len(r) for r in rows), default=0)
    exact = got == truth
    stats["exact"] += exact
    if not exact:
        first = next(((r, got[r] if r < len(got) else None, truth[r])
                      for r in range(len(truth)) if r >= len(got) or got[r] != truth[r]), None)
        stats["misses"].append((name, "rows {} of {}, columns {} of {}, cells right {}/{}; "
                                      "first difference {}".format(
                                          len(got), len(truth), width(got), width(truth), right,
                                          cells, first)))


def main():
    kiln, work = sys.argv[1], sys.argv[2]
    if not shutil.which("soffice"):
        print("soffice is not installed: nothing to do")
        return
    os.makedirs(work, exist_ok=True)
    stats = {"tables": 0, "exact": 0, "cells": 0, "right": 0, "misses": []}
    docx_path = os.path.join(work, "tables.docx")
    xlsx_path = os.path.join(work, "sheets.xlsx")
    none_path = os.path.join(work, "no_tables.docx")
    docx_truth = write_docx_tables(docx_path)
    xlsx_truth = write_xlsx(xlsx_path)
    write_no_tables(none_path)
    for src, truths in ((docx_path, docx_truth), (xlsx_path, xlsx_truth)):
        pdf = soffice_pdf(src, work)
        if not pdf:
            print("soffice could not print", src)
            continue
        pages = document_tables(kiln, pdf)
        for (name, truth), got in zip(truths, assign(pages, truths)):
            score(name, truth, got, stats)
    pdf = soffice_pdf(none_path, work)
    false_tables = []
    if pdf:
        for p, tables in enumerate(document_tables(kiln, pdf)):
            for t in tables:
                false_tables.append((p, t[:2]))
    for name, why in stats["misses"]:
        print("not exact: {}: {}".format(name, why))
    print("\n{} tables: {} exact ({:.0%}); {} of {} cells right ({:.1%})".format(
        stats["tables"], stats["exact"], stats["exact"] / max(stats["tables"], 1),
        stats["right"], stats["cells"], stats["right"] / max(stats["cells"], 1)))
    print("documents without tables ({} pages): {} tables found".format(
        page_count(pdf) if pdf else 0, len(false_tables)))
    for p, rows in false_tables:
        print("  page {}: {}".format(p + 1, rows))


if __name__ == "__main__":
    main()
