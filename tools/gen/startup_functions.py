#!/usr/bin/env python3
"""Writes the list of functions a short run of `kiln` executes, which the Release build places
side by side at the start of the library's and the host's code.

    startup_functions.py --kiln build/release/kiln [--out cmake/startup_functions.txt]

A short run (opening a small PDF, the text of a small office file) touches a few dozen functions
spread over the library's megabytes of code, and each 64 KiB stretch of code it reaches costs
the kernel a page fault when the process starts: grouped together, those functions are mapped by
a handful. The commands are run under callgrind (valgrind must be installed); every function of
the library or of the host that executes is listed, by its symbol name: those every run
executes first, then those of the PDF runs (the ones most of them execute ahead), then those of
each other run in turn, so that a PDF's text reaches few stretches. A function missing from
the list (renamed, new) only lies with the rest of the code: the list changes where code lies,
never what it does."""
import argparse, os, re, subprocess, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def runs(kiln, corpus):
    """The commands, each with whether it reads a PDF: the PDF runs come first."""
    fixtures = os.path.join(ROOT, "tests", "fixtures")
    office = os.path.join(fixtures, "office")
    pdf = [[kiln, "open", os.path.join(fixtures, "sample.pdf")]]
    # The plain text of PDFs: a whole-document run reaches far more of the library than an
    # open does (fonts of each kind, layout, reading order, scripts written leftward), and its
    # peak memory counts every stretch of code it touched.
    text = [os.path.join(fixtures, "sample.pdf")]
    for rel in ("cups-filters/form_english.pdf", "texlive-latex-base-doc/fntguide.pdf",
                "python-reportlab-doc/reportlab-userguide.pdf",
                "texlive-lang-korean/kotex-utf-doc.pdf", "erlang-doc/wx-2.2.1.pdf",
                "installation-guide-amd64/install.en.pdf", "texlive-latex-base-doc/babel.pdf",
                "texlive-latex-base-doc/interface3.pdf", "texlive-metapost-doc/mpman.pdf",
                "texlive-lang-arabic/bidi-doc.pdf", "fop-doc/cid-fonts.pdf"):
        path = os.path.join(corpus, "pdf", rel)
        if os.path.exists(path):
            text.append(path)
    for path in text:
        pdf.append([kiln, "call", "extract", "format=plainText", "--doc", path])
    other = [[kiln, "office", os.path.join(office, "legacy", "legacy.doc"), "--text"]]
    for rel in ("libspreadsheet-parseexcel-perl/Test97.xls", "libsystemc-doc/lt_example.ppt"):
        path = os.path.join(corpus, "office", rel)
        if os.path.exists(path):
            other.append([kiln, "office", path, "--text"])
    for name in ("python_docx.docx", "openpyxl.xlsx", "pptxgenjs.pptx"):
        other.append([kiln, "office", os.path.join(office, name), "--text"])
    return [(True, c) for c in pdf] + [(False, c) for c in other]


def executed_functions(cmd, objects):
    """{symbol: instructions} of the functions of `objects` (file names) that `cmd` executed."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
                        "--compress-pos=no", f"--callgrind-out-file={out}"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        costs, ob, fn, after_call = {}, None, None, False
        with open(out, errors="replace") as f:
            for line in f:
                if line.startswith("ob="):
                    ob = os.path.basename(line[3:].strip())
                elif line.startswith("fn="):
                    fn = line[3:].strip()
                elif line.startswith("calls="):
                    after_call = True  # the next cost line is the callee's, not this function's
                elif line[:1].isdigit() or line[:1] in "+-*":
                    if after_call:
                        after_call = False
                    elif fn and ob in objects:
                        parts = line.split()
                        if len(parts) >= 2:
                            costs[fn] = costs.get(fn, 0) + int(parts[1])
        return costs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--corpus", default=os.environ.get("KILN_SAMPLE_CORPUS",
                                                       os.path.join(ROOT, "..", "sample-corpus")))
    ap.add_argument("--out", default=os.path.join(ROOT, "cmake", "startup_functions.txt"))
    a = ap.parse_args()
    # The library is named as `kiln` opened it, by any of its links.
    objects = {"kiln"} | {n for n in os.listdir(os.path.dirname(os.path.abspath(a.kiln)))
                          if n.startswith("libpdf_kiln.so")}
    # Each run reaches the functions every run shares and some of its own: the shared ones come
    # first, then each run's own, so that any one run touches few stretches of code.
    seen = []  # per run, (reads a PDF, {symbol: instructions})
    for reads_pdf, cmd in runs(os.path.abspath(a.kiln), a.corpus):
        functions = executed_functions(cmd, objects)
        if len(functions) < 20:
            raise SystemExit(f"only {len(functions)} functions seen in: {' '.join(cmd)}")
        seen.append((reads_pdf, functions))
    first_run, runs_with, pdf_runs_with, cost = {}, {}, {}, {}
    for i, (reads_pdf, functions) in enumerate(seen):
        for name, c in functions.items():
            first_run.setdefault(name, i)
            runs_with[name] = runs_with.get(name, 0) + 1
            pdf_runs_with[name] = pdf_runs_with.get(name, 0) + (1 if reads_pdf else 0)
            cost[name] = cost.get(name, 0) + c
    # Names the linker cannot place: the loader's stubs and recursion marks.
    names = [n for n in cost if re.match(r"^[A-Za-z_][A-Za-z0-9_.$]*$", n)]
    shared = len(seen)

    # Those of every run first; then those the PDF runs execute, the ones most of them share
    # ahead, each run's own together; then the rest, each run's own together.
    def place(n):
        if runs_with[n] == shared:
            return (0, 0, 0, -cost[n], n)
        if pdf_runs_with[n]:
            return (1, -pdf_runs_with[n], first_run[n], -cost[n], n)
        return (2, first_run[n], -runs_with[n], -cost[n], n)

    names.sort(key=place)
    with open(a.out, "w") as f:
        f.write("# Functions kiln runs execute: those of every run, then those of the PDF runs, then\n"
                "# each other run's own\n"
                "# (written by tools/gen/startup_functions.py).\n")
        for n in names:
            f.write(n + "\n")
    print(f"{len(names)} functions written to {a.out}")


if __name__ == "__main__":
    main()
