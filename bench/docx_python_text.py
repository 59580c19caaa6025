# The peer of the DOCX reader benchmark: python-docx text extraction of a DOCX file, body
# paragraphs and table cells in document order (cells joined by tabs, one row per line).
#   python3 docx_python_text.py FILE [OUT]   writes the text to OUT (or discards it)
import sys
import time

import docx
from docx.table import Table
from docx.text.paragraph import Paragraph


def block_text(parent, element, out):
    tag = element.tag.rsplit("}", 1)[-1]
    if tag == "p":
        out.append(Paragraph(element, parent).text)
    elif tag == "tbl":
        table = Table(element, parent)
        for row in table._tbl.tr_lst:
            cells = []
            for tc in row.tc_lst:
                inner = []
                for child in tc.iterchildren():
                    block_text(table, child, inner)
                cells.append(" ".join(inner))
            out.append("\t".join(cells))


start = time.perf_counter()
document = docx.Document(sys.argv[1])
lines = []
for child in document.element.body.iterchildren():
    block_text(document, child, lines)
text = "\n".join(lines)
elapsed = time.perf_counter() - start
if len(sys.argv) > 2:
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text + "\n")
print(f"python-docx in-process: {elapsed:.3f} s", file=sys.stderr)
