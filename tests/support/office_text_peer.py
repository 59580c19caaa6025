# Independent text of DOCX and XLSX files for the corpus tests, with Debian's python3-docx and
# python3-openpyxl:  office_text_peer.py FILE  prints the file's words as those libraries read
# them (DOCX: body paragraphs, table cells, headers and footers; XLSX: every cell value).
import sys
import warnings

# openpyxl warns about parts it drops; only the text is wanted.
warnings.simplefilter("ignore")


def docx_text(path):
    import docx

    d = docx.Document(path)
    out = [p.text for p in d.paragraphs]
    for t in d.tables:
        for row in t.rows:
            out.append("\t".join(c.text for c in row.cells))
    for s in d.sections:
        for part in (s.header, s.footer):
            if part is not None and not part.is_linked_to_previous:
                out.extend(p.text for p in part.paragraphs)
    return "\n".join(out)


def cell_text(v):
    import datetime

    if v is None:
        return ""
    # A date without a time of day reads as the date alone.
    if isinstance(v, datetime.datetime) and v.time() == datetime.time(0):
        return str(v.date())
    return str(v)


def xlsx_text(path):
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    out = []
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            out.append("\t".join(cell_text(v) for v in row))
    return "\n".join(out)


def main():
    path = sys.argv[1]
    lower = path.lower()
    text = docx_text(path) if lower.endswith((".docx", ".docm")) else xlsx_text(path)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
