#!/usr/bin/env python3
"""Whole-process cost of the plain text of one page of a long document against `pdftotext`.

    one_page_cost.py --kiln KILN [--before OLD_KILN] DOC.pdf:PAGE [DOC.pdf:PAGE ...] [--runs 9]

PAGE counts from 0. For each document it runs, in turn and `--runs` times (paired runs, so load
drifts hit all alike), `kiln call extract format=plainText page=PAGE --doc F` (and the same with
the older binary when given) and `pdftotext -f PAGE+1 -l PAGE+1 F -`, and prints the medians of
the processor time (user + system) of each whole process and the ratios to `pdftotext`."""
import argparse, statistics

from process_cost import process_cost as cost


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--before")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("docs", nargs="+")
    a = ap.parse_args()
    kilns = {"kiln": a.kiln}
    if a.before:
        kilns = {"before": a.before, "kiln": a.kiln}
    print(f"{'document':32} {'page':>5} " + " ".join(f"{k + ' s':>9}" for k in kilns) +
          f" {'pdftotext':>9} " + " ".join(f"{'×' + k:>9}" for k in kilns))
    for item in a.docs:
        doc, page = item.rsplit(":", 1)
        tools = {k: [b, "call", "extract", "format=plainText", f"page={page}", "--doc", doc]
                 for k, b in kilns.items()}
        n = str(int(page) + 1)
        tools["pdftotext"] = ["pdftotext", "-f", n, "-l", n, doc, "-"]
        runs = {t: [] for t in tools}
        for _ in range(a.runs):
            for t, cmd in tools.items():
                runs[t].append(cost(cmd)[0])
        med = {t: statistics.median(r) for t, r in runs.items()}
        name = doc.rsplit("/", 1)[-1][:32]
        print(f"{name:32} {page:>5} " + " ".join(f"{med[k]:9.3f}" for k in kilns) +
              f" {med['pdftotext']:9.3f} " +
              " ".join(f"{med[k] / med['pdftotext']:9.2f}" for k in kilns), flush=True)


if __name__ == "__main__":
    main()
