"""Whole-process time and peak memory of writing office files, at 1, 10 and 100 times a base
input, so that growth shows: Markdown to DOCX of prose, of emphasis runs ("*a" pairs) and of one
pipe table, and a workbook saved as XLSX (its own format, through the package) and as DOCX.

    python3 bench/office_write_cost.py --kiln build/release/kiln [--scales 1,10,100]

Each line: case, scale, input size, seconds (user + system), peak MiB, and for the emphasis
runs their cost over prose of the same size. Inputs are generated in a scratch folder.
"""
import argparse, os, random, tempfile, zipfile

from process_cost import process_cost

PROSE_BYTES = 100 * 1024
TABLE_ROWS = 600
SHEET_CELLS = 10_000
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod".split()


def prose(size):
    rnd, out, n = random.Random(1), [], 0
    while n < size:
        line = " ".join(rnd.choice(WORDS) for _ in range(12))
        out.append(line)
        n += len(line) + 1
        if len(out) % 5 == 0:
            out.append("")
    return "\n".join(out)


def emphasis(size):
    return "*a" * (size // 2)


def table(rows):
    lines = ["| a | b | c | d |", "|---|---|---|---|"]
    lines += [f"| {i} | text {i} | {i}.5 | x |" for i in range(rows)]
    return "\n".join(lines) + "\n"


def workbook(path, cells):
    """An XLSX of `cells` numbers and formulas, ten to a row."""
    rows = []
    for r in range(1, cells // 10 + 1):
        cs = "".join(f'<c r="{chr(65 + c)}{r}"><v>{r * c}</v></c>' for c in range(9))
        cs += f'<c r="J{r}"><f>SUM(A{r}:I{r})</f><v>{36 * r}</v></c>'
        rows.append(f'<row r="{r}">{cs}</row>')
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
         'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
        z.writestr("_rels/.rels",
                   f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<?xml version="1.0"?><workbook {ns}><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml",
                   f'<?xml version="1.0"?><worksheet {ns}><sheetData>{"".join(rows)}</sheetData></worksheet>')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--scales", default="1,10,100")
    args = ap.parse_args()
    kiln = os.path.abspath(args.kiln)
    with tempfile.TemporaryDirectory() as d:
        for scale in (int(s) for s in args.scales.split(",")):
            costs = {}
            cases = [("prose", prose(PROSE_BYTES * scale)),
                     ("emphasis", emphasis(PROSE_BYTES * scale)),
                     ("table", table(TABLE_ROWS * scale))]
            for name, text in cases:
                md = os.path.join(d, f"{name}.md")
                with open(md, "w") as f:
                    f.write(text)
                cost = process_cost([kiln, "office", "--from-markdown", md, "--format", "docx",
                                     "--out", os.path.join(d, f"{name}.docx")])
                costs[name] = cost
                extra = ""
                if name == "emphasis":
                    extra = f"  {cost[0] / max(costs['prose'][0], 1e-3):.1f}x time " \
                            f"{cost[1] / costs['prose'][1]:.1f}x memory of prose"
                print(f"{name:10} x{scale:<4} {len(text):>11} B  {cost[0]:8.2f} s  "
                      f"{cost[1]:8.1f} MiB{extra}", flush=True)
            book = os.path.join(d, "book.xlsx")
            workbook(book, SHEET_CELLS * scale)
            for target in ("xlsx", "docx"):
                cost = process_cost([kiln, "office", book, "--save-as",
                                     os.path.join(d, f"saved.{target}")])
                print(f"sheet>{target:4} x{scale:<4} {SHEET_CELLS * scale:>9} cells  "
                      f"{cost[0]:8.2f} s  {cost[1]:8.1f} MiB", flush=True)


if __name__ == "__main__":
    main()
