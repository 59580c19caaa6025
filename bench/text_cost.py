#!/usr/bin/env python3
"""Whole-process cost of plain-text extraction against the peers, as a user meets it.

    text_cost.py --kiln KILN DOC.pdf [DOC.pdf ...] [--runs 5]

For each document it runs, in turn and `--runs` times (paired runs, so load drifts hit all
three alike), `kiln call extract format=plainText --doc F`, `mutool draw -F txt -o /dev/null F`
and `pdftotext F /dev/null`, and takes the processor time (user + system) and peak resident
size of each whole process. It prints the medians, our ratio to each peer per document and the
geometric mean of the ratios."""
import argparse, math, os, statistics

from process_cost import process_cost as cost


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("docs", nargs="+")
    a = ap.parse_args()
    tools = {
        "kiln": lambda f: [a.kiln, "call", "extract", "format=plainText", "--doc", f],
        "mutool": lambda f: ["mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f],
        "pdftotext": lambda f: ["pdftotext", f, "/dev/null"],
    }
    logs = {"mutool": [], "pdftotext": []}
    print(f"{'document':40} {'kiln s':>8} {'MiB':>6} {'mutool':>8} {'pdftotext':>9} {'×mutool':>8} {'×pdftotext':>10}")
    for doc in a.docs:
        runs = {t: [] for t in tools}
        for _ in range(a.runs):
            for t, cmd in tools.items():
                runs[t].append(cost(cmd(doc)))
        med = {t: statistics.median(r[0] for r in rs) for t, rs in runs.items()}
        mem = max(r[1] for r in runs["kiln"])
        rm, rp = med["kiln"] / med["mutool"], med["kiln"] / med["pdftotext"]
        logs["mutool"].append(math.log(rm))
        logs["pdftotext"].append(math.log(rp))
        print(f"{os.path.basename(doc)[:40]:40} {med['kiln']:8.3f} {mem:6.0f} {med['mutool']:8.3f} "
              f"{med['pdftotext']:9.3f} {rm:8.2f} {rp:10.2f}", flush=True)
    if len(a.docs) > 1:
        gm = {t: math.exp(sum(v) / len(v)) for t, v in logs.items()}
        print(f"geometric mean: {gm['mutool']:.2f}× mutool, {gm['pdftotext']:.2f}× pdftotext")


if __name__ == "__main__":
    main()
