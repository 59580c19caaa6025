#!/usr/bin/env python3
"""Writes a one-page form with reportlab: a text field "name", a check box "agree", a radio group
"colour" (buttons red, green, blue, each on-state named after its value) and a choice field
"size". usage: reportlab_form.py OUT.pdf"""
import sys

from reportlab.lib.colors import black
from reportlab.pdfgen import canvas


def main():
    c = canvas.Canvas(sys.argv[1])
    form = c.acroForm
    c.drawString(50, 750, "Form")
    form.textfield(name="name", value="old", x=50, y=700, width=200, height=20)
    form.checkbox(name="agree", x=50, y=650, buttonStyle="check", checked=False)
    for i, value in enumerate(["red", "green", "blue"]):
        form.radio(name="colour", value=value, selected=(value == "red"), x=50 + 40 * i, y=600,
                   buttonStyle="circle", borderColor=black)
    form.choice(name="size", value="M", options=["S", "M", "L"], x=50, y=550, width=100,
                height=20)
    c.showPage()
    c.save()


if __name__ == "__main__":
    main()
