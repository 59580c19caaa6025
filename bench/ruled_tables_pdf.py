#!/usr/bin/python3
"""Writes a document of ruled tables with reportlab: PAGES pages, each with a heading and a
table of 6 columns and 30 rows drawn with GRID rules.

usage: ruled_tables_pdf.py OUT.pdf [PAGES]
"""
import random, sys

from reportlab.lib import colors
from reportlab.lib.pagesizes import letter
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate, Table, TableStyle

WORDS = "Alpha Bravo Delta Echo Falcon Garnet Harbor Iris Juniper Kestrel Lumen Meadow".split()


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(3)
    styles = getSampleStyleSheet()
    story = []
    for p in range(pages):
        data = [["Item", "Region", "Owner", "Units", "Price", "Total"]]
        for r in range(30):
            units, price = rng.randint(1, 999), rng.random() * 100
            data.append([rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS), str(units),
                         "{:.2f}".format(price), "{:,.2f}".format(units * price)])
        table = Table(data)
        table.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.black),
                                   ("FONTSIZE", (0, 0), (-1, -1), 9)]))
        story += [Paragraph("Sales report, sheet {}".format(p + 1), styles["Heading2"]), table,
                  PageBreak()]
    SimpleDocTemplate(out, pagesize=letter).build(story)


if __name__ == "__main__":
    main()
