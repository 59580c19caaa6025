"""What the hand-run text agreement sweeps share: running a peer, reading the agreement tool's
figures, a document's page count, our extract answer, the even spread of corpus documents and
the arguments of the answer-identity checks."""
import argparse, json, os, re, subprocess


def run(cmd, timeout=300, **kw):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout, **kw)
    except subprocess.TimeoutExpired:
        return None


def agreement(tool, ours, ref):
    r = run([tool, ours, ref])
    m = re.search(rb"f1 ([0-9.]+) order ([0-9.]+)", r.stdout if r else b"")
    return (float(m.group(1)), float(m.group(2))) if m else (0.0, 0.0)


def page_count(pdf):
    r = run(["pdfinfo", pdf])
    m = re.search(rb"Pages:\s+(\d+)", r.stdout if r else b"")
    return int(m.group(1)) if m else 0


def kiln_text(kiln, pdf, fmt):
    r = run([kiln, "call", "extract", f"format={fmt}", "--doc", pdf])
    if r is None or r.returncode != 0:
        return None
    return json.loads(r.stdout.decode("utf-8"))["text"]


def corpus_pdfs(corpus):
    """Every PDF under CORPUS/pdf, sorted, so runs repeat."""
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(corpus, "pdf"))
                  for f in fs if f.lower().endswith(".pdf"))


def spread_documents(files, count):
    """Every n-th of FILES, about twice COUNT of them (the sweeps skip documents they cannot
    use)."""
    step = max(1, len(files) // (count * 2))
    return files[::step]


def identity_arguments():
    """The arguments both answer-identity checks take: record or check, the folder of recorded
    answers, the kiln to run, the corpus, how many documents and how many at a time."""
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["record", "check"])
    ap.add_argument("dir")
    ap.add_argument("--kiln", required=True)
    ap.add_argument("--corpus", default=os.environ.get("KILN_SAMPLE_CORPUS", "/work/sample-corpus"))
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=3)
    return ap
