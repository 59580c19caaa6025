# Independent reference for the XLSX reader tests, run with Debian's python3-openpyxl.
#   openpyxl_cells.py make OUT.xlsx      writes a workbook that exercises values and formats
#   openpyxl_cells.py dump FILE...       prints, as JSON, every non-empty cell of every
#                                        worksheet as openpyxl reads it (data_only=True)
# Dates and times that openpyxl converts are turned back into serial numbers, so both readers
# are compared on the stored values.
import datetime
import json
import sys

import openpyxl
from openpyxl.utils.datetime import to_excel


def make(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Values"
    rows = [
        ["text", "Tom & Jerry", "  padded  ", "tab\there", "line\nbreak", "\u00e9\u20ac\U0001F600"],
        ["numbers", 1, -2.5, 0.1 + 0.2, 1e20, 1.5e-7],
        ["bools", True, False],
        ["formula", "=1+2", "=A1&\"x\""],
    ]
    for r in rows:
        ws.append(r)
    fmt = wb.create_sheet("Formats")
    cells = [
        ("A1", 45658, "yyyy-mm-dd"),
        ("A2", datetime.datetime(2025, 1, 1, 13, 30), "yyyy-mm-dd hh:mm"),
        ("A3", 1234567.891, "#,##0.00"),
        ("A4", 0.1234, "0.0%"),
        ("A5", -1234.5, '"$"#,##0.00'),
        ("A6", 12345, "0.00E+00"),
        ("A7", 0.5, "h:mm AM/PM"),
        ("A8", 7, "0"),
        ("A9", 2.5, "General"),
    ]
    for ref, value, code in cells:
        fmt[ref] = value
        fmt[ref].number_format = code
    hidden = wb.create_sheet("Hidden")
    hidden["B2"] = "hidden value"
    hidden.sheet_state = "hidden"
    far = wb.create_sheet("Far")
    far["XFD7"] = "corner"
    far["A1"] = "origin"
    far.merge_cells("A2:C3")
    far["A5"] = "link"
    far["A5"].hyperlink = "https://example.com/"
    far.page_setup.paperSize = 9
    far.page_setup.orientation = "landscape"
    wb.save(path)


def value_of(cell, epoch):
    v = cell.value
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, (int, float)):
        return ["n", float(v)]
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return ["d", float(to_excel(v, epoch))]
    if isinstance(v, datetime.timedelta):
        return ["d", v.total_seconds() / 86400.0]
    if cell.data_type == "e":
        return ["e", str(v)]
    return ["s", str(v)]


def dump(paths):
    out = {}
    for path in paths:
        try:
            wb = openpyxl.load_workbook(path, data_only=True)
        except Exception as e:  # a file openpyxl cannot read is reported, not compared
            out[path] = {"error": str(e)}
            continue
        sheets = {}
        for ws in wb.worksheets:
            cells = []
            # The cell store, not iter_rows: a far corner cell would make iter_rows walk the
            # whole grid up to it.
            for (r, c), cell in sorted(ws._cells.items()):
                if cell.value is None:
                    continue
                cells.append([r, c] + value_of(cell, wb.epoch))
            sheets[ws.title] = cells
        out[path] = {"sheets": sheets}
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        dump(sys.argv[2:])
