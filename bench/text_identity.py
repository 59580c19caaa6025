#!/usr/bin/env python3
"""Checks that a change to the text pipeline leaves every answer byte for byte as it was.

    text_identity.py record DIR --kiln OLD_KILN [--corpus C] [--count N] [--formats plainText,markdown]
    text_identity.py check  DIR --kiln NEW_KILN

`record` writes the extract answers of an even spread of corpus documents under DIR (one file
per document and format, plus the list of documents); `check` runs the other binary on the same
list and reports every answer that differs. A document that failed to extract when recorded must
fail the same way. Exit status 1 when anything differs."""
import concurrent.futures, hashlib, json, os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import corpus_pdfs, identity_arguments, run, spread_documents  # noqa: E402


def answer(kiln, pdf, fmt):
    r = run([kiln, "call", "extract", f"format={fmt}", "--doc", pdf], timeout=600)
    if r is None:
        return b"<timeout>"
    if r.returncode != 0:
        return b"<exit %d>" % r.returncode
    return r.stdout


def key(pdf, fmt):
    return hashlib.sha1(pdf.encode()).hexdigest()[:16] + "." + fmt


def main():
    ap = identity_arguments()
    ap.add_argument("--formats", default="plainText,markdown")
    a = ap.parse_args()

    listing = os.path.join(a.dir, "documents.json")
    if a.mode == "record":
        docs = spread_documents(corpus_pdfs(a.corpus), a.count // 2)[: a.count]
        formats = a.formats.split(",")
        os.makedirs(a.dir, exist_ok=True)
        with open(listing, "w") as f:
            json.dump({"documents": docs, "formats": formats}, f, indent=1)
    else:
        with open(listing) as f:
            saved = json.load(f)
        docs, formats = saved["documents"], saved["formats"]

    jobs = [(d, fmt) for d in docs for fmt in formats]
    differ, failed = [], 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for (pdf, fmt), out in zip(jobs, pool.map(lambda j: answer(a.kiln, *j), jobs)):
            path = os.path.join(a.dir, key(pdf, fmt))
            if a.mode == "record":
                failed += out.startswith(b"<")
                with open(path, "wb") as f:
                    f.write(out)
                continue
            with open(path, "rb") as f:
                if f.read() != out:
                    differ.append((pdf, fmt))
                    print(f"DIFFERS {fmt} {pdf}", flush=True)
    if a.mode == "record":
        print(f"recorded {len(jobs)} answers of {len(docs)} documents ({failed} failed)")
        return 0
    print(f"{len(jobs) - len(differ)} of {len(jobs)} answers identical")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
