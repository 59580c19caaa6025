#!/usr/bin/env python3
"""Whole-process cost of the cheap operations, where process start-up is most of the work,
against the peers that do the same job.

    startup_cost.py --kiln KILN [--runs 15] [--pdf ONE_PAGE.pdf] [--doc F.doc] [--xls F.xls]

Pairs, each run in turn `--runs` times (so load drifts hit both alike), with the processor
time (user + system) of each whole process:
  `kiln open F`              against `mutool pages F`   (a one-page PDF)
  `kiln office F --text`     against `catdoc F`          (a small DOC)
  `kiln office F --text`     against `xls2csv F`         (a small XLS)
It prints the medians and our ratio to the peer; a pair whose peer is not installed, or whose
file is not given, is skipped. It also prints, for each kiln command, the shared libraries the
process loaded (from the dynamic loader's own report), since loading them is most of the cost."""
import argparse, os, re, shutil, statistics, tempfile

from process_cost import process_cost


def cost(cmd, env=None):
    return process_cost(cmd, env)[0]


def loaded_libraries(cmd):
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, LD_DEBUG="files", LD_DEBUG_OUTPUT=os.path.join(d, "ld"))
        cost(cmd, env)
        names = set()
        for f in os.listdir(d):
            with open(os.path.join(d, f), errors="replace") as log:
                names.update(re.findall(r"file=(\S+?)(?: |\[)", log.read()))
    return sorted({os.path.basename(n) for n in names})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--runs", type=int, default=15)
    corpus = os.environ.get("KILN_SAMPLE_CORPUS", "/work/sample-corpus")
    ap.add_argument("--pdf", default=os.path.join(corpus, "pdf/cups-filters/default.pdf"))
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--doc", default=os.path.join(here, "../tests/fixtures/office/legacy/legacy.doc"))
    ap.add_argument("--xls", default=os.path.join(
        corpus, "office/libspreadsheet-parseexcel-perl/Test97.xls"))
    a = ap.parse_args()
    pairs = [
        ("open", a.pdf, [a.kiln, "open", a.pdf], ["mutool", "pages", a.pdf]),
        ("office DOC", a.doc, [a.kiln, "office", a.doc, "--text"], ["catdoc", a.doc]),
        ("office XLS", a.xls, [a.kiln, "office", a.xls, "--text"], ["xls2csv", a.xls]),
    ]
    print(f"{'pair':12} {'kiln ms':>8} {'peer ms':>8} {'ratio':>6}  peer command")
    for name, path, ours, peer in pairs:
        if not path or not os.path.exists(path) or not shutil.which(peer[0]):
            print(f"{name:12} skipped")
            continue
        runs = {"ours": [], "peer": []}
        for _ in range(a.runs):
            runs["ours"].append(cost(ours))
            runs["peer"].append(cost(peer))
        mo, mp = statistics.median(runs["ours"]), statistics.median(runs["peer"])
        print(f"{name:12} {mo * 1000:8.2f} {mp * 1000:8.2f} {mo / mp:6.2f}  {' '.join(peer)}",
              flush=True)
        libs = loaded_libraries(ours)
        print(f"{'':12} {len(libs)} libraries: {' '.join(libs)}", flush=True)


if __name__ == "__main__":
    main()
