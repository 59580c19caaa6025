#!/usr/bin/env python3
"""Prints the text of a PPTX file as an independent reader sees it, using only zipfile and
ElementTree: for each slide of the presentation's slide list, the paragraphs of the slide part
in document order (every shape, table cell and markup alternative; a paragraph's a:t texts
joined, a:br as a line break), the descriptions of its pictures, and the paragraphs of the
body placeholders of its notes slide. Slides are separated
by a line holding only "---". Several files may be given; each one's text then follows a line
"=== PATH". Used by the PPTX reader tests as a reference for words."""
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
P = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def rels_of(z, part):
    folder, name = posixpath.split(part)
    rels_name = posixpath.join(folder, "_rels", name + ".rels")
    if rels_name not in z.namelist():
        return {}
    out = {}
    for rel in ET.fromstring(z.read(rels_name)).iter(PKG + "Relationship"):
        if rel.get("TargetMode") == "External":
            continue
        out[rel.get("Id")] = (rel.get("Type"), posixpath.normpath(posixpath.join(folder, rel.get("Target"))))
    return out


def paragraphs(root):
    out = []
    for p in root.iter(A + "p"):
        text = ""
        for e in p.iter():
            if e.tag == A + "t":
                text += e.text or ""
            elif e.tag == A + "br":
                text += "\n"
        out.append(text)
    return out


def deck_text(path):
    z = zipfile.ZipFile(path)
    pres_rels = rels_of(z, "ppt/presentation.xml")
    pres = ET.fromstring(z.read("ppt/presentation.xml"))
    slides = []
    for sid in pres.iter(P + "sldId"):
        rid = sid.get(R + "id")
        if rid in pres_rels:
            slides.append(pres_rels[rid][1])
    blocks = []
    for slide in slides:
        root = ET.fromstring(z.read(slide))
        texts = paragraphs(root)
        for pic in root.iter(P + "pic"):
            for c in pic.iter(P + "cNvPr"):
                if c.get("descr"):
                    texts.append(c.get("descr"))
        for kind, target in rels_of(z, slide).values():
            if not kind.endswith("/notesSlide") or target not in z.namelist():
                continue
            notes = ET.fromstring(z.read(target))
            for sp in notes.iter(P + "sp"):
                ph = sp.find(P + "nvSpPr/" + P + "nvPr/" + P + "ph")
                if ph is not None and ph.get("type") == "body":
                    texts.extend(paragraphs(sp))
        blocks.append("\n".join(texts))
    return "\n---\n".join(blocks) + "\n"


if __name__ == "__main__":
    if len(sys.argv) == 2:
        sys.stdout.write(deck_text(sys.argv[1]))
    else:
        for path in sys.argv[1:]:
            sys.stdout.write("=== " + path + "\n" + deck_text(path))
