#!/usr/bin/env python3
"""Search, then redact what search found, on rotated pages of real documents.

    rotated_redaction_sweep.py --kiln KILN [--corpus C] [--pages 50]

The corpus holds few pages with /Rotate, so besides those it turns one page of each of an even
spread of documents by a quarter or half turn with qpdf (`--rotate`), cycling through 90, 180
and 270 degrees. On each page one word of pdftotext's text that occurs once on the page is
searched (`search query=\\bWORD\\b page=N`); a redaction is placed on the hit's box, applied and
saved, and the word must then be gone from the page's text as pdftotext and `mutool draw -F txt`
read it, while every other character of the page stays as pdftotext reads it (the word's own
glued punctuation, such as a closing quote or colon, may go with it). Prints one line per page that
failed and the totals."""
import argparse, collections, json, os, re, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import corpus_pdfs, page_count, run, spread_documents  # noqa: E402


def page_text(tool, pdf, page):
    if tool == "pdftotext":
        r = run(["pdftotext", "-f", str(page + 1), "-l", str(page + 1), pdf, "-"])
    else:
        r = run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf, str(page + 1)])
    return r.stdout.decode("utf-8", "replace") if r and r.returncode == 0 else None


# Direction marks poppler puts around right-to-left runs, and hyphens it joins broken words at:
# a cut moves them from one word to another without any letter going.
IGNORED = re.compile("[\\s\u200e\u200f\u202a-\u202e\u2066-\u2069-]")


def lost_neighbours(before, after, word):
    """Characters of BEFORE that AFTER no longer holds, other than those of the words the found
    word is part of (its closing quote or colon go with it). Counting characters rather than
    words keeps a page whose lines poppler joins differently once a word is gone from failing."""
    def chars(text):
        return collections.Counter(IGNORED.sub("", text))
    glued = collections.Counter()
    for w in collections.Counter(before.split()) - collections.Counter(after.split()):
        if word in w:
            glued += chars(w)
    return sorted((chars(before) - chars(after) - glued).elements())


def pick_word(text):
    """A word of five or more letters that occurs once on the page, from its middle."""
    words = re.findall(r"\b[A-Za-z]{5,}\b", text)
    counts = collections.Counter(words)
    once = [w for w in words if counts[w] == 1 and len(re.findall(w, text)) == 1]
    return once[len(once) // 2] if once else None


def rotations(pdf):
    r = run(["pdfinfo", "-f", "1", "-l", "100000", pdf])
    out = {}
    for m in re.finditer(rb"Page\s+(\d+) rot:\s+(\d+)", r.stdout if r else b""):
        out[int(m.group(1)) - 1] = int(m.group(2))
    return out


def redact(kiln, pdf, page, box, out, tmp):
    script = os.path.join(tmp, "script.txt")
    # The edit takes two corners: its "width" and "height" are the far corner, not a size.
    x1, y1 = box["x"] + box["width"], box["y"] + box["height"]
    with open(script, "w") as f:
        f.write(f'editorOpen --in "{pdf}"\n')
        f.write(f"editorMutate handleId=@handle editOp=addRedaction page={page} "
                f"x={box['x']} y={box['y']} width={x1} height={y1}\n")
        f.write("editorMutate handleId=@handle editOp=applyRedactionsDestructive\n")
        f.write(f'editorSave handleId=@handle --out "{out}"\n')
    r = run([kiln, "batch", script])
    return r is not None and r.returncode == 0


def check_page(kiln, pdf, page, tmp):
    before = page_text("pdftotext", pdf, page)
    word = pick_word(before or "")
    if not word:
        return None
    r = run([kiln, "call", "search", f"query=\\b{word}\\b", f"page={page}", "--doc", pdf])
    if r is None or r.returncode != 0:
        return (word, "search failed")
    hits = json.loads(r.stdout.decode("utf-8"))["hits"]
    if len(hits) != 1:
        return (word, f"{len(hits)} hits")
    out = os.path.join(tmp, "redacted.pdf")
    if not redact(kiln, pdf, page, hits[0], out, tmp):
        return (word, "redaction failed")
    for tool in ("pdftotext", "mutool"):
        after = page_text(tool, out, page)
        if after is None:
            return (word, f"{tool} cannot read the output")
        if re.search(rf"\b{word}\b", after):
            return (word, f"still in {tool}")
    lost = lost_neighbours(before, page_text("pdftotext", out, page) or "", word)
    if lost:
        return (word, "other characters lost: " + "".join(lost[:10]))
    return (word, "ok")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--corpus", default=os.environ.get("KILN_SAMPLE_CORPUS", "/work/sample-corpus"))
    ap.add_argument("--pages", type=int, default=50)
    args = ap.parse_args()
    pdfs = corpus_pdfs(args.corpus)
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        # Pages the documents themselves turn.
        for pdf in pdfs:
            for page, rot in rotations(pdf).items():
                if rot in (90, 180, 270):
                    results.append((pdf, page, rot, check_page(args.kiln, pdf, page, tmp)))
        # Pages turned here.
        turn = 0
        for pdf in spread_documents(pdfs, args.pages):
            if sum(1 for r in results if r[3]) >= args.pages:
                break
            count = page_count(pdf)
            if count == 0:
                continue
            page = count // 2
            rot = (90, 180, 270)[turn % 3]
            turned = os.path.join(tmp, "turned.pdf")
            q = run(["qpdf", pdf, f"--rotate=+{rot}:{page + 1}", turned])
            if q is None or q.returncode not in (0, 3):
                continue
            result = check_page(args.kiln, turned, page, tmp)
            if result is None:
                continue
            turn += 1
            results.append((pdf, page, rot, result))
    checked = [r for r in results if r[3]]
    failed = [r for r in checked if r[3][1] != "ok"]
    for pdf, page, rot, (word, why) in failed:
        print(f"FAIL {os.path.relpath(pdf, args.corpus)} p{page} /Rotate {rot} '{word}': {why}")
    print(f"{len(checked) - len(failed)} of {len(checked)} rotated pages: the word is gone, "
          "and nothing else")


if __name__ == "__main__":
    main()
