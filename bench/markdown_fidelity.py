#!/usr/bin/env python3
"""Hand-run sweep: do Markdown and HTML keep every word of our plain text, once each?

usage: markdown_fidelity.py KILN CORPUS_DIR [--count N] [--max-pages P] [--whole] [--jobs J]
                            [--list FILE]

The documents are COUNT of CORPUS_DIR/pdf spread evenly (as plain_text_agreement.py picks them:
each with at least 200 bytes of pdftotext text), or those named one a line in FILE. Each is cut
to its first MAX_PAGES pages with qpdf; every page of the cut is asked for as plain text,
Markdown and HTML (`kiln call extract format=... page=...`). Markdown is read back to text with
`cmark-gfm -e table -t plaintext`; HTML has its block tags replaced by a space and its inline
tags (em, strong, a, code) removed, its entities decoded. Words are NFKC-normalised lower-cased
runs of letters and digits, as text-agreement counts them, but a hyphen at a line end is left
alone, so that a broken word counts as lost.

For each document: word recall (plain text's words found in the Markdown, as a multiset) and
precision (the Markdown's words found in plain text), the same for HTML; broken hyphenations
(a word hyphenated at a Markdown or HTML line end whose joined form is a word of the page's plain
text); running heads (a line of the first or last two lines of a page's Markdown or HTML that
recurs, digits aside, on at least two pages of the cut and that plain text has on none of them).
With --whole the whole document is also asked for in one call per format and measured the same
way (recall and precision only). Prints one line per document, the medians, and every document
below 0.98 with its worst figures.
"""
import argparse, concurrent.futures, html, os, re, statistics, subprocess, sys, tempfile
import unicodedata
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import corpus_pdfs, page_count, run  # noqa: E402
import json  # noqa: E402

WORD = re.compile(r"\w+", re.UNICODE)
INLINE_TAG = re.compile(r"</?(?:em|strong|a|code|b|i|span)(?:\s[^>]*)?>")
BREAK = re.compile(r"(\w+)-[ \t]*\n\s*(\w+)", re.UNICODE)


# Direction marks and isolates are invisible: a word they stand in is still one word.
BIDI_CONTROLS = dict.fromkeys(map(ord, "\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u202e"
                                       "\u2066\u2067\u2068\u2069"))


def words(text):
    text = unicodedata.normalize("NFKC", text).replace("\u00ad", "").translate(BIDI_CONTROLS)
    return [w.lower() for w in WORD.findall(text)]


def kiln_answer(kiln, pdf, fmt, page=None, timeout=900):
    cmd = [kiln, "call", "extract", f"format={fmt}", "--doc", pdf]
    if page is not None:
        cmd.insert(4, f"page={page}")
    r = run(cmd, timeout=timeout)
    if r is None or r.returncode != 0:
        return None
    return json.loads(r.stdout.decode("utf-8"))["text"]


def markdown_text(md):
    r = subprocess.run(["cmark-gfm", "-e", "table", "-t", "plaintext", "--width", "0"],
                       input=md.encode("utf-8"), capture_output=True)
    return r.stdout.decode("utf-8", "replace")


def html_text(markup):
    markup = INLINE_TAG.sub("", markup)
    # Block ends become line ends, so that hyphenated line ends inside a block stay visible.
    markup = re.sub(r"</(?:p|li|h[1-6]|pre|td|th|tr|div)>", "\n", markup)
    return html.unescape(re.sub(r"<[^>]+>", " ", markup))


def recall_precision(ours, plain):
    co, cp = Counter(ours), Counter(plain)
    common = sum((co & cp).values())
    recall = common / len(plain) if plain else 1.0
    precision = common / len(ours) if ours else (1.0 if not plain else 0.0)
    return recall, precision


def differences(ours, plain):
    """The words most often missing from ours, and most often extra in it."""
    co, cp = Counter(ours), Counter(plain)
    return (cp - co).most_common(8), (co - cp).most_common(8)


def broken_hyphens(text, plain_words):
    found = []
    for m in BREAK.finditer(unicodedata.normalize("NFKC", text)):
        joined = (m.group(1) + m.group(2)).lower()
        if joined in plain_words:
            found.append(m.group(1) + "-" + m.group(2))
    return found


def edge_lines(text):
    lines = [l.strip() for l in text.split("\n") if l.strip()]
    return lines[:2] + lines[-2:]


def head_key(text):
    return " ".join(re.sub(r"\d+", "#", w) for w in words(text))


def running_heads(pages_out, pages_plain):
    """Edge lines of the output pages that recur, digits aside, on two pages or more, and that
    the plain text of at least two of those pages lacks."""
    seen = {}
    for i, text in enumerate(pages_out):
        for k in set(head_key(l) for l in edge_lines(text)):
            if k:
                seen.setdefault(k, []).append(i)
    plain = [" " + head_key(t) + " " for t in pages_plain]
    return sorted(k for k, pages in seen.items() if len(pages) >= 2 and
                  sum(1 for i in pages if " " + k + " " not in plain[i]) >= 2)


def cut_document(pdf, max_pages, tmp):
    """The document cut to its first MAX_PAGES pages, and their count; None when the cut fails
    or pdftotext reads fewer than 200 bytes of text from it."""
    cut = os.path.join(tmp, "cut.pdf")
    pages = min(page_count(pdf), max_pages)
    if pages == 0:
        return None
    if run(["qpdf", "--empty", "--pages", pdf, f"1-{pages}", "--", cut]) is None \
            or not os.path.exists(cut):
        return None
    ref = os.path.join(tmp, "ref.txt")
    r = run(["pdftotext", "-enc", "UTF-8", cut, ref])
    if r is None or r.returncode != 0 or os.path.getsize(ref) < 200:
        return None
    return cut, pages


def measure(kiln, pdf, max_pages, whole, tmp):
    found = cut_document(pdf, max_pages, tmp)
    if found is None:
        return None
    cut, pages = found
    row = {"pdf": pdf, "pages": pages}
    plain_pages, md_pages, html_pages = [], [], []
    for p in range(pages):
        plain = kiln_answer(kiln, cut, "plainText", p)
        md = kiln_answer(kiln, cut, "markdown", p)
        ht = kiln_answer(kiln, cut, "html", p)
        if plain is None or md is None or ht is None:
            row["error"] = f"page {p} failed"
            return row
        plain_pages.append(plain)
        md_pages.append(markdown_text(md))
        html_pages.append(html_text(ht))
    plain_words = words("\n".join(plain_pages))
    plain_set = set(plain_words)
    md_words, html_words = words("\n".join(md_pages)), words("\n".join(html_pages))
    row["md"] = recall_precision(md_words, plain_words)
    row["html"] = recall_precision(html_words, plain_words)
    row["md_diff"] = differences(md_words, plain_words)
    row["html_diff"] = differences(html_words, plain_words)
    row["md_breaks"] = [b for t in md_pages for b in broken_hyphens(t, plain_set)]
    row["html_breaks"] = [b for t in html_pages for b in broken_hyphens(t, plain_set)]
    row["md_heads"] = running_heads(md_pages, plain_pages) if pages >= 3 else []
    row["html_heads"] = running_heads(html_pages, plain_pages) if pages >= 3 else []
    if whole:
        plain = kiln_answer(kiln, pdf, "plainText")
        md = kiln_answer(kiln, pdf, "markdown")
        ht = kiln_answer(kiln, pdf, "html")
        if plain is None or md is None or ht is None:
            row["whole_error"] = "whole document failed"
        else:
            pw = words(plain)
            row["whole_md"] = recall_precision(words(markdown_text(md)), pw)
            row["whole_html"] = recall_precision(words(html_text(ht)), pw)
    return row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kiln")
    ap.add_argument("corpus")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--max-pages", type=int, default=5)
    ap.add_argument("--whole", action="store_true")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--list")
    args = ap.parse_args()
    if args.list:
        chosen = [l.strip() for l in open(args.list) if l.strip()]
    else:
        # An even spread over the whole corpus, with room for the documents that are skipped.
        files = corpus_pdfs(args.corpus)
        chosen = files[::max(1, len(files) // (args.count + args.count // 3))]

    def usable(pdf):
        with tempfile.TemporaryDirectory() as tmp:
            return cut_document(pdf, args.max_pages, tmp) is not None

    def one(pdf):
        with tempfile.TemporaryDirectory() as tmp:
            return measure(args.kiln, pdf, args.max_pages, args.whole, tmp)

    # The cheap test first, so that only the documents measured are asked of kiln.
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        chosen = [pdf for pdf, ok in zip(chosen, pool.map(usable, chosen)) if ok][:args.count]
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for row in pool.map(one, chosen):
            if row is None:
                continue
            rows.append(row)
            name = os.path.relpath(row["pdf"], args.corpus)
            if "error" in row:
                print(f"{name}: {row['error']}", flush=True)
                continue
            line = (f"{name}: md r {row['md'][0]:.4f} p {row['md'][1]:.4f} | "
                    f"html r {row['html'][0]:.4f} p {row['html'][1]:.4f} | "
                    f"breaks {len(row['md_breaks'])}/{len(row['html_breaks'])} | "
                    f"heads {len(row['md_heads'])}/{len(row['html_heads'])}")
            if "whole_md" in row:
                line += (f" | whole md r {row['whole_md'][0]:.4f} p {row['whole_md'][1]:.4f}"
                         f" html r {row['whole_html'][0]:.4f} p {row['whole_html'][1]:.4f}")
            print(line, flush=True)
    good = [r for r in rows if "error" not in r]
    print(f"\n{len(rows)} documents ({len(rows) - len(good)} failed)")
    for key in ("md", "html", "whole_md", "whole_html"):
        have = [r[key] for r in good if key in r]
        if have:
            print(f"  {key:10s} recall median {statistics.median(x[0] for x in have):.4f} "
                  f"min {min(x[0] for x in have):.4f} | precision median "
                  f"{statistics.median(x[1] for x in have):.4f} min {min(x[1] for x in have):.4f}")
    for key in ("md_breaks", "html_breaks", "md_heads", "html_heads"):
        total = sum(len(r[key]) for r in good)
        docs = sum(1 for r in good if r[key])
        print(f"  {key:10s} {total} in {docs} documents")
    print("\nbelow 0.98:")
    for r in good:
        worst = {k: r[k] for k in ("md", "html", "whole_md", "whole_html")
                 if k in r and min(r[k]) < 0.98}
        if worst:
            print(f"  {os.path.relpath(r['pdf'], args.corpus)}: " +
                  ", ".join(f"{k} r {v[0]:.4f} p {v[1]:.4f}" for k, v in worst.items()))
            for k in ("md", "html"):
                if k in worst:
                    lost, extra = r[k + "_diff"]
                    print(f"      {k} lost {lost}\n      {k} extra {extra}")
    print("\nbroken hyphenations and running heads:")
    for r in good:
        for key in ("md_breaks", "html_breaks", "md_heads", "html_heads"):
            if r[key]:
                print(f"  {os.path.relpath(r['pdf'], args.corpus)} {key}: {r[key][:8]}")


if __name__ == "__main__":
    main()
