#!/usr/bin/env python3
"""Checks that a change to PDF/A validation leaves every answer byte for byte as it was.

    pdfa_validation_identity.py record DIR --kiln OLD_KILN [--corpus C] [--count N] [--levels 1,2,3]
    pdfa_validation_identity.py check  DIR --kiln NEW_KILN

`record` writes the `validatePdfA` answers of an even spread of corpus documents at each level
under DIR (one file per document and level, plus the list of documents); `check` runs the other
binary on the same list and reports every answer that differs, exit status 1 if any does."""
import concurrent.futures, hashlib, json, os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import corpus_pdfs, identity_arguments, run, spread_documents  # noqa: E402


def answer(kiln, pdf, level):
    r = run([kiln, "call", "validatePdfA", f"level={level}", "--doc", pdf], timeout=600)
    if r is None:
        return b"<timeout>"
    return b"<exit %d>\n" % r.returncode + r.stdout


def main():
    ap = identity_arguments()
    ap.add_argument("--levels", default="1,2,3")
    a = ap.parse_args()
    listing = os.path.join(a.dir, "documents.json")
    if a.mode == "record":
        docs = spread_documents(corpus_pdfs(a.corpus), a.count // 2)[: a.count]
        levels = a.levels.split(",")
        os.makedirs(a.dir, exist_ok=True)
        with open(listing, "w") as f:
            json.dump({"documents": docs, "levels": levels}, f, indent=1)
    else:
        with open(listing) as f:
            saved = json.load(f)
        docs, levels = saved["documents"], saved["levels"]

    jobs = [(d, level) for d in docs for level in levels]
    differ = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for (pdf, level), out in zip(jobs, pool.map(lambda j: answer(a.kiln, *j), jobs)):
            path = os.path.join(a.dir, hashlib.sha1(pdf.encode()).hexdigest()[:16] + "." + level)
            if a.mode == "record":
                with open(path, "wb") as f:
                    f.write(out)
                continue
            with open(path, "rb") as f:
                if f.read() != out:
                    differ.append((pdf, level))
                    print(f"DIFFERS level {level} {pdf}", flush=True)
    if a.mode == "record":
        print(f"recorded {len(jobs)} answers of {len(docs)} documents")
        return 0
    print(f"{len(jobs) - len(differ)} of {len(jobs)} answers identical")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
