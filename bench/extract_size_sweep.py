#!/usr/bin/python3
"""Extracting 10 pages of every sample-corpus document of 50 pages or more: the size of what
`kiln batch` (editorOpen, editorExtractPages pages 0-9) writes against `qpdf in.pdf --pages .
1-10 -- out.pdf`, and whether qpdf --check finds the output clean.

Usage: bench/extract_size_sweep.py [KILN] [CORPUS]
  KILN    the kiln program (default build/release/kiln)
  CORPUS  the sample corpus folder (default $KILN_SAMPLE_CORPUS or /work/sample-corpus)

Prints one line per document (ratio, sizes, check) and then the distribution of the ratios.
"""
import os
import statistics
import subprocess
import sys
import tempfile


def pages_of(path):
    r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True)
    try:
        return int(r.stdout.strip())
    except ValueError:
        return 0


def main():
    kiln = sys.argv[1] if len(sys.argv) > 1 else "build/release/kiln"
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.environ.get(
        "KILN_SAMPLE_CORPUS", "/work/sample-corpus")
    files = sorted(
        os.path.join(d, f) for d, _, names in os.walk(corpus) for f in names
        if f.lower().endswith(".pdf"))
    ratios, failures, unclean = [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        ours, ref, script = (os.path.join(tmp, n) for n in ("ours.pdf", "ref.pdf", "s.txt"))
        for path in files:
            if pages_of(path) < 50:
                continue
            for f in (ours, ref):
                if os.path.exists(f):
                    os.remove(f)
            with open(script, "w") as s:
                s.write('editorOpen --in "%s"\n' % path)
                s.write("editorExtractPages handleId=@handle pages:i32list=%s --out \"%s\"\n" %
                        (",".join(str(i) for i in range(10)), ours))
            k = subprocess.run([kiln, "batch", script], capture_output=True, text=True,
                               timeout=600)
            q = subprocess.run(["qpdf", path, "--pages", ".", "1-10", "--", ref],
                               capture_output=True, text=True)
            if k.returncode != 0 or not os.path.exists(ours):
                failures.append((path, k.stderr.strip()[-200:]))
                print("FAIL  %s: %s" % (path, k.stderr.strip()[-200:]))
                continue
            if not os.path.exists(ref):
                print("SKIP  %s: qpdf failed" % path)
                continue
            check = subprocess.run(["qpdf", "--check", ours], capture_output=True, text=True)
            clean = check.returncode == 0 and "WARNING" not in check.stdout + check.stderr
            if not clean:
                unclean.append(path)
            a, b = os.path.getsize(ours), os.path.getsize(ref)
            ratios.append((a / b, path))
            print("%6.2f  %10d %10d  %s  %s" % (a / b, a, b, "clean" if clean else "UNCLEAN",
                                                path))
    if not ratios:
        print("no documents of 50 pages or more")
        return
    values = sorted(r for r, _ in ratios)
    print("\ndocuments: %d, failures: %d, qpdf --check unclean: %d" %
          (len(values), len(failures), len(unclean)))
    print("ratio ours/qpdf: min %.2f, p25 %.2f, median %.2f, p75 %.2f, p90 %.2f, max %.2f" %
          (values[0], values[len(values) // 4], statistics.median(values),
           values[3 * len(values) // 4], values[9 * len(values) // 10], values[-1]))
    print("above 1.2x: %d, above 2x: %d" %
          (sum(v > 1.2 for v in values), sum(v > 2 for v in values)))
    for r, p in sorted(ratios, reverse=True)[:10]:
        print("  largest: %.2f %s" % (r, p))


if __name__ == "__main__":
    main()
