#!/usr/bin/python3
"""Writes an untagged document without a single drawn rule, so that table detection falls back
on text alignment on every page: PAGES pages, each with a heading, a paragraph of prose, a
table of aligned columns (5 to 8 columns, 20 to 32 rows, words and figures, no grid lines) and
a short bulleted list.

usage: aligned_text_pdf.py OUT.pdf [PAGES]
"""
import random, sys

from reportlab.lib.pagesizes import letter
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate, Table, TableStyle

WORDS = ("Alpha Bravo Delta Echo Falcon Garnet Harbor Iris Juniper Kestrel Lumen Meadow Nimbus "
         "Orchid Pebble Quartz Raven Sierra Tundra Umber Violet Willow").split()
PROSE = ("the quarterly figures below were gathered from every region and checked against the "
         "ledger before they went to the board, which asked for the totals by owner and for "
         "the share of each item in the whole").split()


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(5)
    styles = getSampleStyleSheet()
    story = []
    for p in range(pages):
        cols, rows = rng.randint(5, 8), rng.randint(20, 32)
        head = ["Item", "Region", "Owner", "Units", "Price", "Total", "Share", "Code"][:cols]
        data = [head]
        for _ in range(rows):
            units, price = rng.randint(1, 999), rng.random() * 100
            row = [rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS), str(units),
                   "{:.2f}".format(price), "{:,.2f}".format(units * price),
                   "{}%".format(rng.randint(1, 99)), "K{:04d}".format(rng.randint(0, 9999))]
            data.append(row[:cols])
        table = Table(data)
        table.setStyle(TableStyle([("FONTSIZE", (0, 0), (-1, -1), 8),
                                   ("LEADING", (0, 0), (-1, -1), 9.5),
                                   ("ALIGN", (3, 1), (-1, -1), "RIGHT")]))
        words = " ".join(rng.choice(PROSE) for _ in range(60))
        story += [Paragraph("Regional report, part {}".format(p + 1), styles["Heading2"]),
                  Paragraph(words.capitalize() + ".", styles["Normal"]), table]
        for k in range(3):
            story.append(Paragraph("\u2022 " + " ".join(rng.choice(PROSE) for _ in range(8)),
                                   styles["Normal"]))
        story.append(PageBreak())
    SimpleDocTemplate(out, pagesize=letter, topMargin=36, bottomMargin=36).build(story)


if __name__ == "__main__":
    main()
