#!/usr/bin/env python3
"""Whole-process cost of rendering one page at 150 dpi against the peers, as a user meets it.

    render_cost.py --kiln KILN [--base OLD_KILN] DOC.pdf:PAGE [...] [--runs 5]

PAGE counts from 0. For each page it runs, in turn and `--runs` times (paired runs, so load
drifts hit every tool alike), `kiln call render page=N --doc F --save-bytes OUT.png` (and the
same with OLD_KILN when given), `mutool draw -r 150 -o OUT.png F N+1` and
`pdftoppm -r 150 -f N+1 -l N+1 -png F OUT`, and takes the processor time (user + system) and
peak resident size of each whole process. It prints the medians, our ratio to each peer per page
and the geometric mean of the ratios."""
import argparse, math, os, statistics, tempfile

from process_cost import process_cost as cost


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--base")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("pages", nargs="+")
    a = ap.parse_args()
    out = tempfile.mkdtemp()
    png = os.path.join(out, "page.png")
    tools = {"kiln": lambda f, n: [a.kiln, "call", "render", f"page={n}", "--doc", f,
                                   "--save-bytes", png]}
    if a.base:
        tools["base"] = lambda f, n: [a.base, "call", "render", f"page={n}", "--doc", f,
                                      "--save-bytes", png]
    tools["mutool"] = lambda f, n: ["mutool", "draw", "-q", "-r", "150", "-o", png, f, str(n + 1)]
    tools["pdftoppm"] = lambda f, n: ["pdftoppm", "-r", "150", "-f", str(n + 1), "-l",
                                      str(n + 1), "-png", f, os.path.join(out, "ppm")]
    logs = {t: [] for t in tools if t != "kiln"}
    head = f"{'page':44}" + "".join(f"{t + ' s':>10}{'MiB':>6}" for t in tools)
    print(head + "".join(f"{'x' + t:>10}" for t in logs))
    for spec in a.pages:
        doc, _, page = spec.rpartition(":")
        n = int(page)
        runs = {t: [] for t in tools}
        for _ in range(a.runs):
            for t, cmd in tools.items():
                runs[t].append(cost(cmd(doc, n)))
        med = {t: statistics.median(r[0] for r in rs) for t, rs in runs.items()}
        mem = {t: max(r[1] for r in rs) for t, rs in runs.items()}
        ratios = {t: med["kiln"] / med[t] for t in logs}
        for t, r in ratios.items():
            logs[t].append(math.log(r))
        name = f"{os.path.basename(doc)}:{n}"
        print(f"{name[-44:]:44}" + "".join(f"{med[t]:10.3f}{mem[t]:6.0f}" for t in tools) +
              "".join(f"{ratios[t]:10.2f}" for t in logs), flush=True)
    print("geometric mean of kiln's ratio: " +
          ", ".join(f"x{t} {math.exp(sum(v) / len(v)):.2f}" for t, v in logs.items()))


if __name__ == "__main__":
    main()
