#!/usr/bin/env python3
"""Counts words whose ligature letters our plain text loses, against pdftotext.

    ligature_words.py --kiln KILN [--corpus C] [--jobs N] [--list]

For every corpus PDF, a word of pdftotext's text that holds ff, fi, fl, ffi or ffl counts as
lost when our plain text lacks that word but has it with a ligature's letters missing ("gure"
for "figure"): the sign of a ligature code that mapped to nothing. Prints the count per document
that has any, and the total; with --list, the words too."""
import argparse, collections, concurrent.futures, os, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import corpus_pdfs, kiln_text, run  # noqa: E402

LIGATURES = ("ffi", "ffl", "ff", "fi", "fl")
WORD = re.compile(r"\w+")


def without_ligatures(word):
    """Every form of WORD with one or more of its ligature letter runs left out."""
    forms = {word}
    for lig in LIGATURES:
        forms |= {f.replace(lig, "") for f in forms}
    forms.discard(word)
    return forms


def lost_words(kiln, pdf):
    ref = run(["pdftotext", "-enc", "UTF-8", pdf, "-"])
    if ref is None or ref.returncode != 0:
        return pdf, None
    ours = kiln_text(kiln, pdf, "plainText")
    if ours is None:
        return pdf, None
    ours_words = collections.Counter(WORD.findall(ours))
    lost = []
    for word in set(WORD.findall(ref.stdout.decode("utf-8", "replace"))):
        if not any(lig in word for lig in LIGATURES) or word in ours_words:
            continue
        if any(form and form in ours_words for form in without_ligatures(word)):
            lost.append(word)
    return pdf, sorted(lost)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--corpus", default=os.environ.get("KILN_SAMPLE_CORPUS", "/work/sample-corpus"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    total = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for pdf, lost in pool.map(lambda p: lost_words(args.kiln, p), corpus_pdfs(args.corpus)):
            if not lost:
                continue
            total += len(lost)
            print(f"{len(lost):5d} {os.path.relpath(pdf, args.corpus)}"
                  + (": " + " ".join(lost[:40]) if args.list else ""))
    print(f"total {total}")


if __name__ == "__main__":
    main()
