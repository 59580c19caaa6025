#!/usr/bin/env python3
"""How the whole-process cost of whole-document Markdown and HTML grows with the page count.

    markdown_growth.py --kiln KILN [--runs 3] DOC.pdf [--pages 100 1000 10000]
                       [--formats markdown html plainText]

DOC is repeated with `qpdf --empty --pages DOC DOC ... -- OUT` until OUT holds at least each
page count (the same pages again and again, so every size reads the same kind of page). For each
size and format it runs `kiln call extract format=F --doc OUT` `--runs` times and takes the
median processor time (user + system) and the largest peak resident size. It prints them, the
time per page, and per format how many times the time of the largest size is that of the size
ten times smaller (linear cost gives 10)."""
import argparse, math, os, statistics, subprocess, tempfile

from process_cost import process_cost as cost


def page_count(pdf):
    out = subprocess.run(["qpdf", "--show-npages", pdf], capture_output=True, text=True).stdout
    return int(out.strip())


def repeated(doc, pages, out):
    """DOC repeated until OUT has at least PAGES pages."""
    n = page_count(doc)
    copies = max(1, math.ceil(pages / n))
    subprocess.run(["qpdf", "--empty", "--pages"] + [doc] * copies + ["--", out], check=True)
    return page_count(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pages", type=int, nargs="+", default=[100, 1000, 10000])
    ap.add_argument("--formats", nargs="+", default=["markdown", "html", "plainText"])
    ap.add_argument("doc")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp()
    results = {}
    print(f"{'pages':>7} {'format':>10} {'cpu s':>9} {'ms/page':>8} {'MiB':>7}")
    for pages in a.pages:
        pdf = os.path.join(tmp, f"doc{pages}.pdf")
        actual = repeated(a.doc, pages, pdf)
        for fmt in a.formats:
            runs = [cost([a.kiln, "call", "extract", f"format={fmt}", "--doc", pdf])
                    for _ in range(a.runs)]
            seconds = statistics.median(r[0] for r in runs)
            mib = max(r[1] for r in runs)
            results[(pages, fmt)] = seconds
            print(f"{actual:7d} {fmt:>10} {seconds:9.2f} {1000 * seconds / actual:8.2f} "
                  f"{mib:7.0f}", flush=True)
        os.remove(pdf)
    for fmt in a.formats:
        for small, large in zip(a.pages, a.pages[1:]):
            if results.get((small, fmt)):
                print(f"{fmt}: {large} pages take {results[(large, fmt)] / results[(small, fmt)]:.1f}"
                      f"x the time of {small}")


if __name__ == "__main__":
    main()
