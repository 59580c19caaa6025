#!/usr/bin/python3
"""What LibreOffice does with the Korean, old Hangul and Arabic text of a DOCX, on tiny
hand-written DOCX files: the behaviours behind the words `pdftotext` misses in LibreOffice's PDF
of our DOCX files (bench/office_reading_sweep.py, "LO script recall").

usage: lo_script_probes.py WORKDIR

Prints one line per probe: its name, how many of the words it sets `pdftotext` finds in
LibreOffice's PDF of it, and that text; then the installed faces that hold conjoining jamo.
  - Asian-Latin spacing: LibreOffice puts a fifth of the font size between a Latin letter or
    digit and an Asian letter next to it (its paragraph property "ParaIsCharacterDistance"),
    which `pdftotext` reads as a space, so "ko한국어" comes out as two words. The probes
    switch it off in each place a DOCX can (w:autoSpaceDE/w:autoSpaceDN in the paragraph, the
    Normal style and the document defaults, with each spelling of false, and the East Asian
    compatibility settings); the ODT probe switches it off in the ODT LibreOffice makes of the
    same file (style:text-autospace="none"), and the word-joiner probe sets U+2060 between the
    letters, which the spacing skips because it is neither letter nor digit.
  - Lam-alef: LibreOffice maps the glyph of the lam-alef ligature to lam then alef, which
    `pdftotext` reverses with the rest of the right-to-left line.
  - Old Hangul: the installed faces that hold conjoining jamo and which compose them (GSUB
    features ljmo, vjmo, tjmo), and what `pdftotext` keeps of a line whose syllables no face
    composes: LibreOffice's PDF maps no text to the glyphs of such a syllable. The composed
    probe sets old syllables in a face whose ccmp ligatures make one glyph of each, which
    LibreOffice takes, its PDF mapping each glyph to the syllable's jamo. (A carried subset
    composes the same way only where the page draws a syllable as one glyph; the TeX Korean
    faces draw it as a leading, a vowel and a trailing glyph laid over one another, each
    picked by the syllable's shape, which would need contextual substitutions.)
"""
import os, re, shutil, subprocess, sys, zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" '
    'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    '<Override PartName="/word/styles.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
    '<Override PartName="/word/settings.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/></Types>')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="word/document.xml"/>'
    '</Relationships>')
DOCUMENT_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}styles" Target="styles.xml"/>'
    f'<Relationship Id="rId2" Type="{REL}settings" Target="settings.xml"/></Relationships>')

MIXED = "ko한국어 abc한국어def 2022년"
MIXED_WORDS = ["ko한국어", "abc한국어def", "2022년"]


def write_docx(path, text, run="", para="", normal="", defaults="", settings=""):
    """A one-paragraph DOCX of TEXT; RUN, PARA, NORMAL and DEFAULTS go into the run's, the
    paragraph's, the Normal style's and the document defaults' properties, SETTINGS into
    settings.xml."""
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W}>'
                f'<w:body><w:p><w:pPr>{para}</w:pPr><w:r><w:rPr>{run}</w:rPr>'
                f'<w:t xml:space="preserve">{text}</w:t></w:r></w:p>'
                '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>')
    styles = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles {W}>'
              '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Liberation Serif" '
              'w:hAnsi="Liberation Serif" w:eastAsia="NanumGothic"/><w:sz w:val="24"/>'
              '<w:lang w:eastAsia="ko-KR"/></w:rPr></w:rPrDefault>'
              f'<w:pPrDefault><w:pPr>{defaults}</w:pPr></w:pPrDefault></w:docDefaults>'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal">'
              f'<w:name w:val="Normal"/><w:pPr>{normal}</w:pPr></w:style></w:styles>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/_rels/document.xml.rels", DOCUMENT_RELS)
        z.writestr("word/document.xml", document)
        z.writestr("word/styles.xml", styles)
        z.writestr("word/settings.xml", f'<?xml version="1.0" encoding="UTF-8" '
                   f'standalone="yes"?>\n<w:settings {W}>{settings}</w:settings>')


def convert(profile, files, fmt, out, env=None):
    # LibreOffice takes its profile as a URL; one run converts every file.
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--convert-to", fmt, "--outdir", out] + files,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, env=env)


def pdf_text(path):
    r = subprocess.run(["pdftotext", path, "-"], capture_output=True, timeout=60)
    return r.stdout.decode("utf-8", "replace").strip()


def odt_without_autospace(odt, out):
    """A copy of ODT with the Asian-Latin spacing of every paragraph style switched off."""
    with zipfile.ZipFile(odt) as zin, zipfile.ZipFile(out, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename in ("styles.xml", "content.xml"):
                data = re.sub(rb'style:text-autospace="[^"]*"', b'style:text-autospace="none"',
                              data)
            # The mimetype entry stays first and stored, as ODF readers expect.
            zout.writestr(item, data, compress_type=item.compress_type)


def jamo_faces():
    """(file, features) of the installed faces that hold conjoining jamo, with the features
    among ljmo, vjmo and tjmo each has."""
    try:
        from fontTools.ttLib import TTFont
    except ImportError:
        return None
    r = subprocess.run(["fc-list", ":charset=1100", "file"], capture_output=True, timeout=60)
    out = []
    for path in sorted({l.split(":")[0] for l in r.stdout.decode().splitlines() if l}):
        try:
            font = TTFont(path, fontNumber=0, lazy=True)
            tags = ({f.FeatureTag for f in font["GSUB"].table.FeatureList.FeatureRecord}
                    if "GSUB" in font else set())
        except Exception as e:  # an unreadable face says so and the rest go on
            tags = {f"unreadable: {e}"}
        out.append((os.path.basename(path), sorted(tags & {"ljmo", "vjmo", "tjmo"})))
    return out


COMPOSED_FACE = "JamoLigatureProbe"


def composing_face(work, old):
    """Writes a face that sets each syllable of OLD spelled in jamo as one glyph through
    ligatures of its ccmp feature: empty glyphs for the jamo, and a Hangul glyph of an
    installed face standing in for each syllable. Returns an environment whose fontconfig
    finds it, or None without fontTools or a face with Hangul glyphs."""
    try:
        from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
        from fontTools.ttLib import TTFont
        from fontTools.ttLib.tables._g_l_y_f import Glyph
    except ImportError:
        return None
    r = subprocess.run(["fc-list", ":charset=ac00 d7a3:fontformat=TrueType", "file"],
                       capture_output=True, timeout=60)
    paths = sorted(l.split(":")[0] for l in r.stdout.decode().splitlines() if l)
    font = next((TTFont(p) for p in paths if "glyf" in TTFont(p, lazy=True)), None)
    if font is None:
        return None
    cmap = font.getBestCmap()
    order = font.getGlyphOrder()
    syllables = sorted({c for w in old.split() for c in split_jamo_syllables(w) if len(c) > 1},
                       key=len, reverse=True)
    jamo = sorted({ch for c in syllables for ch in c})
    for ch in jamo:
        name = f"jamo{ord(ch):04X}"
        order.append(name)
        font["glyf"].glyphs[name] = Glyph()
        font["hmtx"].metrics[name] = (0, 0)
    font.setGlyphOrder(order)
    font["maxp"].numGlyphs = len(order)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap.update({ord(ch): f"jamo{ord(ch):04X}" for ch in jamo})
    # Any syllable glyph stands in: the probe asks whether the ligature is taken, not which.
    stand_ins = [cmap[c] for c in sorted(cmap) if 0xAC00 <= c <= 0xD7A3]
    rules = " ".join(f"sub {' '.join(f'jamo{ord(ch):04X}' for ch in c)} by {g};"
                     for c, g in zip(syllables, stand_ins))
    if "GSUB" in font:
        del font["GSUB"]
    addOpenTypeFeaturesFromString(
        font, "languagesystem DFLT dflt; languagesystem hang dflt; "
              f"feature ccmp {{ {rules} }} ccmp;")
    for record in font["name"].names:
        if record.nameID in (1, 4, 6, 16):
            record.string = COMPOSED_FACE
    folder = os.path.join(work, "fonts")
    os.makedirs(folder)
    font.save(os.path.join(folder, COMPOSED_FACE + ".ttf"))
    conf = os.path.join(work, "fonts.conf")
    open(conf, "w").write('<?xml version="1.0"?><fontconfig><include>/etc/fonts/fonts.conf'
                          f'</include><dir>{folder}</dir><cachedir>{folder}/cache</cachedir>'
                          '</fontconfig>')
    return dict(os.environ, FONTCONFIG_FILE=conf)


def split_jamo_syllables(word):
    """WORD cut before each leading consonant jamo and each precomposed syllable."""
    out = []
    for ch in word:
        leading = 0x1100 <= ord(ch) <= 0x115F or 0xAC00 <= ord(ch) <= 0xD7A3
        if not out or leading or not 0x1160 <= ord(ch) <= 0x11FF:
            out.append("")
        out[-1] += ch
    return out


def main():
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    profile = os.path.join(work, "profile")
    off = lambda v: f'<w:autoSpaceDE w:val="{v}"/><w:autoSpaceDN w:val="{v}"/>'
    compat = ("<w:compat><w:doNotUseEastAsianBreakRules/><w:spaceForUL/>"
              "<w:balanceSingleByteDoubleByteWidth/></w:compat>")
    probes = [("spacing-default", MIXED, {})]
    for v in ("0", "false", "off"):
        probes += [(f"spacing-off-paragraph-{v}", MIXED, {"para": off(v)}),
                   (f"spacing-off-normal-style-{v}", MIXED, {"normal": off(v)}),
                   (f"spacing-off-doc-defaults-{v}", MIXED, {"defaults": off(v)})]
    probes += [("spacing-off-everywhere-compat", MIXED,
                {"para": off("0"), "normal": off("0"), "defaults": off("0"),
                 "settings": compat}),
               ("word-joiner", re.sub(r"(?<=[a-z0-9])(?=[가-힣])|(?<=[가-힣])(?=[a-z0-9])",
                                      "\u2060", MIXED), {"defaults": off("0")})]
    arabic = "لابهلا بدلالة"
    rtl = ('<w:rFonts w:ascii="DejaVu Sans" w:hAnsi="DejaVu Sans" w:cs="DejaVu Sans"/>'
           '<w:rtl/><w:lang w:bidi="ar-SA"/>')
    probes.append(("lam-alef", arabic, {"run": rtl, "para": "<w:bidi/>"}))
    # Old Hangul: a trailing jamo after a modern syllable, and tone marks after syllables.
    old = "니르고져 호ᇙ 배 ᄒᆞᆫᄉᆡᆼ 셔ᇰ〮이"
    composed = "ᄒᆞᆫᄉᆡᆼ ᄆᆞ음 ᄂᆞ려오니"
    probes.append(("old-hangul", old, {}))
    docx = []
    for name, text, parts in probes:
        docx.append(os.path.join(work, name + ".docx"))
        write_docx(docx[-1], text, **parts)
    convert(profile, docx, "pdf", work)
    convert(profile, [os.path.join(work, "spacing-off-everywhere-compat.docx")], "odt", work)
    odt = os.path.join(work, "spacing-off-odt.odt")
    odt_without_autospace(os.path.join(work, "spacing-off-everywhere-compat.odt"), odt)
    convert(profile, [odt], "pdf", work)
    expected = {"lam-alef": arabic.split(), "old-hangul": old.split(),
                "old-hangul-composed": composed.split()}
    names = [p[0] for p in probes] + ["spacing-off-odt"]
    # Old syllables in a face that composes them, which only this LibreOffice run finds.
    env = composing_face(work, composed)
    if env:
        name = "old-hangul-composed"
        write_docx(os.path.join(work, name + ".docx"), composed,
                   run=f'<w:rFonts w:ascii="{COMPOSED_FACE}" w:hAnsi="{COMPOSED_FACE}" '
                       f'w:eastAsia="{COMPOSED_FACE}"/><w:lang w:eastAsia="ko-KR"/>')
        convert(os.path.join(work, "profile-composed"), [os.path.join(work, name + ".docx")],
                "pdf", work, env)
        names.append(name)
    for name in names:
        text = pdf_text(os.path.join(work, name + ".pdf"))
        words = text.replace("\u2060", "").split()
        want = expected.get(name, MIXED_WORDS)
        held = sum(w in words for w in want)
        print(f"{name:34} {held}/{len(want)} words held   pdftotext: {text!r}")
    faces = jamo_faces()
    if faces is None:
        print("jamo faces: fontTools is missing")
    else:
        for face, features in faces:
            print(f"jamo face {face}: jamo features {features or 'none'}")


if __name__ == "__main__":
    main()
