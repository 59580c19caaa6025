#!/usr/bin/env python3
"""How the whole-process cost of rendering one page grows with its pixels, against the peers.

    render_growth.py --kiln KILN DOC.pdf:PAGE [...] [--dpi 72 150 300 600] [--runs 5]

PAGE counts from 0. At each resolution it runs, in turn and `--runs` times (paired runs),
`kiln call render page=N maxWidth=W maxHeight=H --doc F --save-bytes OUT.png` (the page's
size at that resolution, so the fit render draws it at that scale; 150 dpi is the plain
render), `mutool draw -q -r DPI -o OUT.png F N+1` and `pdftoppm -r DPI -f N+1 -l N+1 -png F OUT`.
It prints the median processor time (user + system) of each tool per resolution and, per tool,
how many times its time at the highest resolution is its time at the lowest."""
import argparse, math, os, re, statistics, subprocess, tempfile

from process_cost import process_cost as cost


def page_size(doc, n):
    """The displayed width and height of page N (from 0) in points, from pdfinfo."""
    info = subprocess.run(["pdfinfo", "-f", str(n + 1), "-l", str(n + 1), doc],
                          capture_output=True, text=True).stdout
    w, h = map(float, re.search(r"size:\s+([\d.]+) x ([\d.]+)", info).groups())
    rot = re.search(r"rot:\s+(\d+)", info)
    if rot and int(rot.group(1)) % 180 == 90:
        w, h = h, w
    return w, h


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dpi", type=int, nargs="+", default=[72, 150, 300, 600])
    ap.add_argument("pages", nargs="+")
    a = ap.parse_args()
    out = tempfile.mkdtemp()
    png = os.path.join(out, "page.png")

    def kiln(f, n, dpi):
        cmd = [a.kiln, "call", "render", f"page={n}"]
        if dpi != 150:
            w, h = page_size(f, n)
            cmd += [f"maxWidth={round(w * dpi / 72)}", f"maxHeight={round(h * dpi / 72)}"]
        return cmd + ["--doc", f, "--save-bytes", png]

    tools = {
        "kiln": kiln,
        "mutool": lambda f, n, dpi: ["mutool", "draw", "-q", "-r", str(dpi), "-o", png, f,
                                     str(n + 1)],
        "pdftoppm": lambda f, n, dpi: ["pdftoppm", "-r", str(dpi), "-f", str(n + 1), "-l",
                                       str(n + 1), "-png", f, os.path.join(out, "ppm")],
    }
    print(f"{'page':40}{'dpi':>5}" + "".join(f"{t + ' s':>11}" for t in tools))
    growth = {t: [] for t in tools}
    for spec in a.pages:
        doc, _, page = spec.rpartition(":")
        n = int(page)
        med = {}
        for dpi in a.dpi:
            runs = {t: [] for t in tools}
            for _ in range(a.runs):
                for t, cmd in tools.items():
                    runs[t].append(cost(cmd(doc, n, dpi))[0])
            med[dpi] = {t: statistics.median(r) for t, r in runs.items()}
            name = f"{os.path.basename(doc)}:{n}"
            print(f"{name[-40:]:40}{dpi:5}" + "".join(f"{med[dpi][t]:11.3f}" for t in tools),
                  flush=True)
        lo, hi = a.dpi[0], a.dpi[-1]
        g = {t: med[hi][t] / med[lo][t] for t in tools}
        for t, v in g.items():
            growth[t].append(math.log(v))
        print(f"{'':40}{'x':>5}" + "".join(f"{g[t]:11.2f}" for t in tools), flush=True)
    print(f"geometric mean of growth {a.dpi[0]} -> {a.dpi[-1]} dpi: " +
          ", ".join(f"{t} {math.exp(sum(v) / len(v)):.2f}x" for t, v in growth.items()))


if __name__ == "__main__":
    main()
