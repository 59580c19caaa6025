#!/usr/bin/env python3
"""Checks that a change to the text pipeline leaves every answer byte for byte as it was.

    text_identity.py record DIR --kiln OLD_KILN [--corpus C] [--count N] [--formats plainText,markdown]
                     [--single-pages]
    text_identity.py check  DIR --kiln NEW_KILN

`record` writes the extract answers of an even spread of corpus documents under DIR (one file
per document and format, plus the list of documents); `check` runs the other binary on the same
list and reports every answer that differs. A document that failed to extract when recorded must
fail the same way. With `--single-pages`, each document of more than one page also gets the
plain-text answer of its middle page asked alone (format `plainText@page`), the way a reader
asks one page of a long document. Exit status 1 when anything differs."""
import concurrent.futures, hashlib, json, os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import (corpus_pdfs, identity_arguments, page_count, run,  # noqa: E402
                              spread_documents)


def answer(kiln, pdf, fmt):
    cmd = [kiln, "call", "extract", f"format={fmt}", "--doc", pdf]
    if "@" in fmt:
        fmt, page = fmt.split("@")
        cmd = [kiln, "call", "extract", f"format={fmt}", f"page={page}", "--doc", pdf]
    r = run(cmd, timeout=600)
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
    ap.add_argument("--single-pages", action="store_true")
    a = ap.parse_args()

    listing = os.path.join(a.dir, "documents.json")
    if a.mode == "record":
        docs = spread_documents(corpus_pdfs(a.corpus), a.count // 2)[: a.count]
        formats = a.formats.split(",")
        pages = {}
        if a.single_pages:
            counts = [page_count(d) for d in docs]
            pages = {d: n // 2 for d, n in zip(docs, counts) if n > 1}
        os.makedirs(a.dir, exist_ok=True)
        with open(listing, "w") as f:
            json.dump({"documents": docs, "formats": formats, "pages": pages}, f, indent=1)
    else:
        with open(listing) as f:
            saved = json.load(f)
        docs, formats, pages = saved["documents"], saved["formats"], saved.get("pages", {})

    jobs = [(d, fmt) for d in docs for fmt in formats]
    jobs += [(d, f"plainText@{p}") for d, p in pages.items()]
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
