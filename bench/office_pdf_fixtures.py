#!/usr/bin/python3
"""Office documents that show what a person checks in a PDF made from them: headings and body
text, bold words, headers and footers, notes, tables with wide numbers, text in many scripts,
pictures, named fonts, colours, text boxes, nested lists, spreadsheets with number formats and
fills, and slides with backgrounds, fills and nested bullets.

usage: office_pdf_fixtures.py OUTDIR [PROFILE]

Writes the DOCX files with python-docx (footnotes, endnotes and text boxes are added to its
package by hand), the XLSX files with openpyxl, and the PPTX files by LibreOffice from flat ODP
files written here (python-pptx is not installed). PROFILE is LibreOffice's profile folder.
`bold_words(path)` and `SCRIPT_LINES` give what the checks expect of them.
"""
import io, os, re, shutil, subprocess, sys, zipfile

SCRIPT_LINES = {
    "cyrillic": ["Съешь же ещё этих мягких французских булок", "Привет мир и до свидания"],
    "greek": ["Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "Καλημέρα κόσμε"],
    "arabic": ["مرحبا بالعالم", "اللغة العربية جميلة"],
    "hebrew": ["שלום עולם", "עברית היא שפה יפה"],
    "cjk": ["你好世界，这是一个测试", "こんにちは世界", "안녕하세요 세계"],
    "devanagari": ["नमस्ते दुनिया", "हिन्दी भाषा"],
}

# The paragraphs of rtl_paragraphs.docx and whether each runs right to left.
RTL_PARAGRAPHS = [("Hello \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd and more", True),
                  ("2024 \u05e9\u05e0\u05d4 \u05d8\u05d5\u05d1\u05d4", True),
                  ("Plain Latin words in a right-to-left paragraph", True),
                  ("Hello \u05e2\u05d5\u05dc\u05dd without a direction", False)]

# Words set in bold in bold_mix.docx (python-docx runs), and no others.
BOLD_MIX = [("The ", False), ("quick", True), (" brown fox jumps over the ", False),
            ("lazy", True), (" dog and keeps running through the field.", False)]

LOREM = ("Layout engines place every line of a paragraph below the one before it, and each "
         "block below the block before it, so that nothing a reader sees is drawn over "
         "something else. ")


def png_bytes(width=240, height=120, colour=(200, 60, 40)):
    from PIL import Image, ImageDraw
    img = Image.new("RGB", (width, height), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.rectangle([8, 8, width - 8, height - 8], fill=colour)
    d.ellipse([width // 4, height // 4, 3 * width // 4, 3 * height // 4], fill=(30, 90, 200))
    out = io.BytesIO()
    img.save(out, "PNG")
    return out.getvalue()


def patch_zip(path, replace):
    """Rewrites the package at PATH with REPLACE: part name -> bytes, or a function of the old
    bytes (None when the part is new)."""
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    for name, value in replace.items():
        parts[name] = value(parts.get(name)) if callable(value) else value
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def add_notes(path):
    """Footnotes after 'alpha' and 'beta', endnotes after 'gamma' and 'delta'."""
    def notes(kind, items):
        body = "".join(
            f'<w:{kind} w:id="{i}"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
            f'<w:{kind}Ref/></w:r><w:r><w:t xml:space="preserve"> {text}</w:t></w:r></w:p>'
            f'</w:{kind}>' for i, text in items)
        sep = (f'<w:{kind} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
               f'</w:{kind}><w:{kind} w:type="continuationSeparator" w:id="0"><w:p><w:r>'
               f'<w:continuationSeparator/></w:r></w:p></w:{kind}>')
        return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:{kind}s {W}>'
                f'{sep}{body}</w:{kind}s>').encode()

    def document(xml):
        s = xml.decode()
        for word, kind, i in (("alpha", "footnote", 1), ("beta", "footnote", 2),
                              ("gamma", "endnote", 1), ("delta", "endnote", 2)):
            s = s.replace(f"{word}</w:t></w:r>",
                          f'{word}</w:t></w:r><w:r><w:rPr><w:vertAlign w:val="superscript"/>'
                          f'</w:rPr><w:{kind}Reference w:id="{i}"/></w:r>', 1)
        return s.encode()

    def rels(xml):
        s = xml.decode()
        extra = ('<Relationship Id="rIdFn" Type="http://schemas.openxmlformats.org/'
                 'officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>'
                 '<Relationship Id="rIdEn" Type="http://schemas.openxmlformats.org/'
                 'officeDocument/2006/relationships/endnotes" Target="endnotes.xml"/>')
        return s.replace("</Relationships>", extra + "</Relationships>").encode()

    def types(xml):
        s = xml.decode()
        extra = ('<Override PartName="/word/footnotes.xml" ContentType="application/'
                 'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>'
                 '<Override PartName="/word/endnotes.xml" ContentType="application/'
                 'vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"/>')
        return s.replace("</Types>", extra + "</Types>").encode()

    patch_zip(path, {
        "word/footnotes.xml": notes("footnote", [(1, "First footnote about alpha particles."),
                                                 (2, "Second footnote on beta decay.")]),
        "word/endnotes.xml": notes("endnote", [(1, "Endnote one explains gamma rays in full."),
                                               (2, "Endnote two covers the delta function.")]),
        "word/document.xml": document,
        "word/_rels/document.xml.rels": rels,
        "[Content_Types].xml": types,
    })


def add_text_box(path, marker, text, xfrm_attrs=""):
    """Puts a floating text box holding TEXT into the paragraph whose text is MARKER, its
    transform taking XFRM_ATTRS (a turn, say)."""
    box = (
        '<w:r><mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/'
        'markup-compatibility/2006"><mc:Choice xmlns:wps="http://schemas.microsoft.com/office/'
        'word/2010/wordprocessingShape" Requires="wps"><w:drawing><wp:anchor xmlns:wp="http://'
        'schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" distT="0" distB="0" '
        'distL="114300" distR="114300" simplePos="0" relativeHeight="2" behindDoc="0" '
        'locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
        '<wp:positionH relativeFrom="page"><wp:posOffset>3600000</wp:posOffset></wp:positionH>'
        '<wp:positionV relativeFrom="page"><wp:posOffset>5400000</wp:posOffset></wp:positionV>'
        '<wp:extent cx="2700000" cy="900000"/><wp:effectExtent l="0" t="0" r="0" b="0"/>'
        '<wp:wrapSquare wrapText="bothSides"/><wp:docPr id="5" name="Text Box 5"/>'
        '<wp:cNvGraphicFramePr/><a:graphic xmlns:a="http://schemas.openxmlformats.org/'
        'drawingml/2006/main"><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/'
        'wordprocessingShape"><wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr>'
        f'<a:xfrm{" " + xfrm_attrs if xfrm_attrs else ""}>'
        '<a:off x="0" '
        'y="0"/><a:ext cx="2700000" cy="900000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>'
        '</a:prstGeom><a:solidFill><a:srgbClr val="FFF2CC"/></a:solidFill></wps:spPr>'
        f'<wps:txbx><w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent>'
        '</wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>'
        '</mc:Choice></mc:AlternateContent></w:r>')

    def document(xml):
        return xml.decode().replace(f"{marker}</w:t></w:r>", f"{marker}</w:t></w:r>{box}",
                                    1).encode()
    patch_zip(path, {"word/document.xml": document})


def header_footer(section, header, footer):
    section.header.paragraphs[0].text = header
    section.footer.paragraphs[0].text = footer


def write_docx(out):
    import docx
    from docx.enum.section import WD_ORIENT
    from docx.shared import Pt, RGBColor, Inches

    made = []

    def save(d, name):
        p = os.path.join(out, name)
        d.save(p)
        made.append(p)
        return p

    # Headings, each followed by a paragraph.
    d = docx.Document()
    for level in range(1, 5):
        d.add_heading(f"Heading level {level} title", level)
        d.add_paragraph(f"Body paragraph after heading {level}. " + LOREM)
    save(d, "headings.docx")

    # Bold words among plain ones.
    d = docx.Document()
    p = d.add_paragraph()
    for text, bold in BOLD_MIX:
        p.add_run(text).bold = bold
    d.add_paragraph("A second paragraph with no bold words at all in it.")
    save(d, "bold_mix.docx")

    # A landscape page with only a header and a footer.
    d = docx.Document()
    s = d.sections[0]
    s.orientation = WD_ORIENT.LANDSCAPE
    s.page_width, s.page_height = s.page_height, s.page_width
    header_footer(s, "Landscape header words only", "Landscape footer line")
    save(d, "header_only_landscape.docx")

    # Several pages under a header and footer, a different first page, even-page bands.
    d = docx.Document()
    s = d.sections[0]
    header_footer(s, "Running header text", "Running footer text")
    s.different_first_page_header_footer = True
    s.first_page_header.paragraphs[0].text = "First page header"
    s.first_page_footer.paragraphs[0].text = "First page footer"
    d.settings.odd_and_even_pages_header_footer = True
    s.even_page_header.paragraphs[0].text = "Even page header"
    s.even_page_footer.paragraphs[0].text = "Even page footer"
    for i in range(60):
        d.add_paragraph(f"Paragraph {i + 1}. " + LOREM)
    save(d, "header_footer_pages.docx")

    # Footnotes and endnotes.
    d = docx.Document()
    d.add_paragraph("Radiation comes as alpha")
    d.add_paragraph("and then as beta")
    d.add_paragraph("while gamma")
    d.add_paragraph("and the function delta")
    add_notes(save(d, "notes.docx"))

    # A table without a header row, wide numbers in narrow columns.
    d = docx.Document()
    d.add_paragraph("Measured values follow.")
    t = d.add_table(rows=4, cols=6)
    t.style = "Table Grid"
    for r in range(4):
        for c in range(6):
            t.cell(r, c).text = f"{-1.959635102 * (r + 1) * (c + 1):.9f}" if c % 2 else \
                f"{0.12979 * (r + 2):.5f}"
    d.add_paragraph("The table ends here, and this paragraph follows it.")
    t = d.add_table(rows=3, cols=2)
    t.style = "Table Grid"
    t.cell(0, 0).text = "Name"
    t.cell(0, 1).text = "A long cell text that has to wrap inside its own narrow cell " * 2
    t.cell(1, 0).text = "Second"
    t.cell(1, 1).text = "Short"
    t.cell(2, 0).text = "Third"
    t.cell(2, 1).text = "Last row of the second table"
    d.add_paragraph("After the second table.")
    save(d, "table_numbers.docx")

    # Text in scripts the standard fonts cannot show, one document per script.
    for script, lines in SCRIPT_LINES.items():
        d = docx.Document()
        d.add_heading(f"{script} text", 1)
        for line in lines:
            d.add_paragraph(line)
        d.add_paragraph("Latin text after the script lines.")
        save(d, f"script_{script}.docx")

    # A picture on the cover, then text.
    d = docx.Document()
    d.add_picture(io.BytesIO(png_bytes()), width=Inches(3))
    d.add_paragraph("Cover text under the picture.")
    d.add_paragraph(LOREM * 3)
    save(d, "picture.docx")

    # Runs in named fonts.
    d = docx.Document()
    for family in ("Liberation Serif", "DejaVu Sans Mono", "DejaVu Serif", "Times New Roman",
                   "Arial", "Courier New", "Calibri", "URW Bookman"):
        r = d.add_paragraph().add_run(f"This line is set in {family} as the document names it.")
        r.font.name = family
    save(d, "named_fonts.docx")

    # Coloured text and a pale one on a dark shading.
    d = docx.Document()
    for name, rgb in (("red", RGBColor(0xC0, 0, 0)), ("green", RGBColor(0, 0x80, 0)),
                      ("blue", RGBColor(0, 0, 0xC0))):
        r = d.add_paragraph().add_run(f"This sentence is printed in {name}.")
        r.font.color.rgb = rgb
    p = d.add_paragraph("Plain black sentence after the coloured ones.")
    p.runs[0].font.size = Pt(14)
    save(d, "colours.docx")

    # A floating text box in the flow.
    d = docx.Document()
    d.add_paragraph("Anchor paragraph of the box")
    d.add_paragraph(LOREM * 2)
    add_text_box(save(d, "text_box.docx"), "Anchor paragraph of the box",
                 "Words inside the floating text box")

    # Paragraphs that run right to left though they start with a Latin word or a number, and
    # one that does not.
    from docx.oxml import OxmlElement
    d = docx.Document()
    for text, rtl in RTL_PARAGRAPHS:
        p = d.add_paragraph(text)
        if rtl:
            p._p.get_or_add_pPr().append(OxmlElement("w:bidi"))
    save(d, "rtl_paragraphs.docx")

    # A floating text box turned a quarter turn.
    d = docx.Document()
    d.add_paragraph("Anchor paragraph of the turned box")
    d.add_paragraph(LOREM)
    add_text_box(save(d, "turned_box.docx"), "Anchor paragraph of the turned box",
                 "Words of the turned box", xfrm_attrs='rot="5400000"')

    # Nested lists.
    d = docx.Document()
    d.add_paragraph("Shopping list follows.")
    for text, style in (("Fruit", "List Bullet"), ("Apples", "List Bullet 2"),
                        ("Green apples", "List Bullet 3"), ("Pears", "List Bullet 2"),
                        ("Bread", "List Bullet"), ("First step", "List Number"),
                        ("Second step", "List Number")):
        d.add_paragraph(text, style=style)
    d.add_paragraph("End of the lists.")
    save(d, "lists.docx")

    # Several pages of plain text.
    d = docx.Document()
    d.add_heading("A long document", 0)
    for i in range(120):
        d.add_paragraph(f"Line {i + 1}: " + LOREM)
    save(d, "long.docx")

    # A header line and a footer line that wrap over several rows, the footer's last paragraph
    # in the body style with room below it.
    d = docx.Document()
    s = d.sections[0]
    header_footer(s, "Header line that runs on " + " ".join(["and wraps"] * 40),
                  "Footer first line")
    s.header.add_paragraph("Second header line")
    s.footer.add_paragraph("Footer line that runs on " + " ".join(["and wraps"] * 40))
    for i in range(50):
        d.add_paragraph(f"Paragraph {i + 1} under the bands.")
    save(d, "wrapped_bands.docx")

    # Text, then a section going on down the page in two columns, then one column again.
    from docx.enum.section import WD_SECTION
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    def columns(section, n):
        for old in section._sectPr.findall(qn("w:cols")):
            section._sectPr.remove(old)
        cols = OxmlElement("w:cols")
        cols.set(qn("w:num"), str(n))
        cols.set(qn("w:space"), "720")
        section._sectPr.append(cols)

    d = docx.Document()
    for i in range(3):
        d.add_paragraph(f"Opening paragraph {i + 1}. " + LOREM)
    columns(d.add_section(WD_SECTION.CONTINUOUS), 2)
    for i in range(6):
        d.add_paragraph(f"Column paragraph {i + 1}. " + LOREM)
    columns(d.add_section(WD_SECTION.CONTINUOUS), 1)
    for i in range(3):
        d.add_paragraph(f"Closing paragraph {i + 1}. " + LOREM)
    save(d, "continuous_columns.docx")
    return made


def write_xlsx(out):
    import openpyxl
    from openpyxl.styles import Font, PatternFill

    made = []
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Numbers"
    ws.append(["Label", "Value", "Percent", "Money", "Noise"])
    for i in range(12):
        ws.append([f"Row {i + 1}", -1.959635102 * (i + 1), 0.1234 * i, 12345.678 * i,
                   27.299999999999997 + i])
    for row in ws.iter_rows(min_row=2):
        row[2].number_format = "0.0%"
        row[3].number_format = "#,##0.00"
        row[4].number_format = "0.0"
    ws.column_dimensions["B"].width = 6
    p = os.path.join(out, "numbers.xlsx")
    wb.save(p)
    made.append(p)

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Colours"
    ws.append(["Item", "State", "Note"])
    fills = ["FFC7CE", "C6EFCE", "FFEB9C", "1F3864"]
    colours = ["9C0006", "006100", "9C5700", "FFFFFF"]
    for i in range(8):
        ws.append([f"Item {i + 1}", ["bad", "good", "neutral", "inverse"][i % 4],
                   f"note {i + 1}"])
        for cell in ws[i + 2]:
            cell.fill = PatternFill("solid", fgColor=fills[i % 4])
            cell.font = Font(color=colours[i % 4], bold=(i % 4 == 1))
    for cell in ws[1]:
        cell.font = Font(bold=True)
    p = os.path.join(out, "colours.xlsx")
    wb.save(p)
    made.append(p)

    wb = openpyxl.Workbook()
    first = True
    for s in range(3):
        ws = wb.active if first else wb.create_sheet()
        first = False
        ws.title = f"Sheet {s + 1}"
        for r in range(70):
            ws.append([f"S{s + 1}R{r + 1}C{c + 1}" for c in range(9)])
    p = os.path.join(out, "many_sheets.xlsx")
    wb.save(p)
    made.append(p)

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Scripts"
    for script, lines in SCRIPT_LINES.items():
        ws.append([script] + lines[:2])
    p = os.path.join(out, "scripts.xlsx")
    wb.save(p)
    made.append(p)
    return made


ODP_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles>
 <style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm"
  fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="25.4cm"
  fo:page-height="14.288cm" style:print-orientation="landscape"/></style:page-layout>
 <style:style style:name="dpPlain" style:family="drawing-page"/>
 <style:style style:name="dpDark" style:family="drawing-page"><style:drawing-page-properties
  draw:fill="solid" draw:fill-color="#1F3864" presentation:background-visible="true"/></style:style>
 <style:style style:name="grFill" style:family="graphic"><style:graphic-properties
  draw:fill="solid" draw:fill-color="#FFC000" draw:stroke="none"/></style:style>
 <style:style style:name="grNone" style:family="graphic"><style:graphic-properties
  draw:fill="none" draw:stroke="none"/></style:style>
 <style:style style:name="Pwhite" style:family="paragraph"><style:text-properties
  fo:color="#FFFFFF" fo:font-size="28pt"/></style:style>
 <style:style style:name="Pbig" style:family="paragraph"><style:text-properties
  fo:font-size="24pt"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/>
</office:master-styles>
<office:body><office:presentation>
"""


def odp_frame(x, y, w, h, inner, cls=None, style="grNone"):
    c = f' presentation:class="{cls}"' if cls else ""
    return (f'<draw:frame draw:style-name="{style}"{c} svg:x="{x}cm" svg:y="{y}cm" '
            f'svg:width="{w}cm" svg:height="{h}cm"><draw:text-box>{inner}</draw:text-box>'
            f'</draw:frame>')


def odp_list(items, depth=0):
    """ITEMS: list of (text, children)."""
    out = "<text:list>"
    for text, children in items:
        out += f"<text:list-item><text:p>{text}</text:p>"
        if children:
            out += odp_list(children, depth + 1)
        out += "</text:list-item>"
    return out + "</text:list>"


def odp_slides(png_name):
    nested = [("Level one first", [("Level two under first", [("Level three deepest", [])])]),
              ("Level one second", [("Level two under second", [])])]
    slides = []
    slides.append(("dpPlain",
                   odp_frame(1.5, 0.8, 22, 2.5, '<text:p text:style-name="Pbig">Nested bullet '
                             'slide</text:p>', "title") +
                   odp_frame(1.5, 3.8, 22, 9, odp_list(nested), "outline")))
    slides.append(("dpDark",
                   odp_frame(1.5, 0.8, 22, 2.5, '<text:p text:style-name="Pwhite">Dark background '
                             'slide</text:p>', "title") +
                   f'<draw:custom-shape draw:style-name="grFill" svg:x="2cm" svg:y="5cm" '
                   f'svg:width="8cm" svg:height="5cm"><text:p>Filled shape text</text:p>'
                   f'<draw:enhanced-geometry draw:type="rectangle" svg:viewBox="0 0 21600 21600" '
                   f'draw:enhanced-path="M 0 0 L 21600 0 21600 21600 0 21600 0 0 Z N"/>'
                   f'</draw:custom-shape>'))
    slides.append(("dpPlain",
                   odp_frame(1.5, 0.8, 22, 2.5, '<text:p text:style-name="Pbig">Picture slide'
                             '</text:p>', "title") +
                   f'<draw:frame draw:style-name="grNone" svg:x="4cm" svg:y="4cm" '
                   f'svg:width="16cm" svg:height="8cm"><draw:image xlink:href="{png_name}" '
                   f'xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>'
                   + odp_frame(4, 12.3, 16, 1.5, "<text:p>Caption under the picture</text:p>")))
    table = "".join(
        "<table:table-row>" + "".join(
            f"<table:table-cell><text:p>r{r}c{c} value</text:p></table:table-cell>"
            for c in range(3)) + "</table:table-row>" for r in range(4))
    slides.append(("dpPlain",
                   odp_frame(1.5, 0.8, 22, 2.5, '<text:p text:style-name="Pbig">Table slide'
                             '</text:p>', "title") +
                   f'<draw:frame svg:x="2cm" svg:y="4cm" svg:width="20cm" svg:height="6cm">'
                   f'<table:table><table:table-column table:number-columns-repeated="3"/>'
                   f'{table}</table:table></draw:frame>'))
    return slides


def write_pptx(out, profile):
    made = []
    tmp = os.path.join(out, "odp")
    os.makedirs(tmp, exist_ok=True)
    png = os.path.join(tmp, "picture.png")
    with open(png, "wb") as f:
        f.write(png_bytes(480, 240))
    body = "".join(f'<draw:page draw:name="s{i + 1}" draw:style-name="{style}" '
                   f'draw:master-page-name="Default">{inner}</draw:page>'
                   for i, (style, inner) in enumerate(odp_slides(png)))
    fodp = os.path.join(tmp, "slides.fodp")
    with open(fodp, "w", encoding="utf-8") as f:
        f.write(ODP_HEAD + body + "</office:presentation></office:body></office:document>\n")
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--convert-to", "pptx", "--outdir", out, fodp],
                   capture_output=True, timeout=600)
    p = os.path.join(out, "slides.pptx")
    if os.path.exists(p):
        made.append(p)
    return made


def bold_words(path):
    """The words of DOCX PATH's runs set in bold, and those that are not."""
    import docx
    def style_bold(style):
        while style is not None:
            if style.font.bold is not None:
                return style.font.bold
            style = style.base_style
        return False

    bold, plain = set(), set()
    for para in docx.Document(path).paragraphs:
        for run in para.runs:
            is_bold = run.bold if run.bold is not None else style_bold(para.style)
            for w in re.findall(r"\w+", run.text.lower()):
                (bold if is_bold else plain).add(w)
    return bold, plain - bold


def write_all(out, profile):
    os.makedirs(out, exist_ok=True)
    return write_docx(out) + write_xlsx(out) + write_pptx(out, profile)


if __name__ == "__main__":
    target = os.path.abspath(sys.argv[1])
    prof = sys.argv[2] if len(sys.argv) > 2 else os.path.join(target, "profile")
    for made_path in write_all(target, prof):
        print(made_path)
