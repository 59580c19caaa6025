#!/usr/bin/python3
"""Checks that a change to the renderer leaves every rendered pixel as it was.

    render_identity.py record DIR --kiln OLD_KILN [--corpus C] [--count N]
    render_identity.py check  DIR --kiln NEW_KILN

`record` renders page 1 and a middle page of an even spread of corpus documents with one
binary and keeps, per page, the image's size and a digest of its pixels decoded as RGBA (so a
change of PNG settings or colour type alone passes); `check` renders the same pages with another
binary and reports every page whose pixels differ. A page that failed to render when recorded must fail
the same way. Needs PIL (the system python has it). Exit status 1 when anything differs."""
import concurrent.futures, hashlib, io, json, os, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agreement_common import (corpus_pdfs, identity_arguments, page_count, run,  # noqa: E402
                              spread_documents)

from PIL import Image  # noqa: E402


def pixels(kiln, pdf, page):
    """What identifies the rendered page: size, mode and pixel digest, or the failure."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "page.png")
        r = run([kiln, "call", "render", f"page={page}", "--doc", pdf,
                 "--save-bytes", out], timeout=600)
        if r is None:
            return "<timeout>"
        if r.returncode != 0:
            return "<exit %d>" % r.returncode
        if not os.path.exists(out):
            return "<no image>"
        with open(out, "rb") as f:
            data = f.read()
    try:
        img = Image.open(io.BytesIO(data))
        img.load()
    except Exception as e:  # an image the decoder refuses is an answer too
        return "<undecodable %s>" % type(e).__name__
    return "%dx%d %s" % (img.width, img.height,
                         hashlib.sha256(img.convert("RGBA").tobytes()).hexdigest())


def main():
    ap = identity_arguments()
    a = ap.parse_args()

    listing = os.path.join(a.dir, "pages.json")
    if a.mode == "record":
        docs = spread_documents(corpus_pdfs(a.corpus), a.count // 2)[: a.count]
        jobs = []
        for d in docs:
            n = page_count(d)
            jobs.append((d, 0))
            if n > 2:
                jobs.append((d, n // 2))
    else:
        with open(listing) as f:
            saved = json.load(f)
        jobs = [tuple(j[:2]) for j in saved["pages"]]

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        got = list(pool.map(lambda j: pixels(a.kiln, j[0], j[1]), jobs))

    if a.mode == "record":
        os.makedirs(a.dir, exist_ok=True)
        with open(listing, "w") as f:
            json.dump({"pages": [[d, p, g] for (d, p), g in zip(jobs, got)]}, f,
                      indent=1)
        failed = sum(g.startswith("<") for g in got)
        print(f"recorded {len(jobs)} pages of {len({d for d, _ in jobs})} documents "
              f"({failed} failed)")
        return 0
    differ = 0
    for (d, p), g, (_, _, want) in zip(jobs, got, saved["pages"]):
        if g != want:
            differ += 1
            print(f"DIFFERS page {p} of {d}: {want} -> {g}", flush=True)
    print(f"{len(jobs) - differ} of {len(jobs)} pages identical")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
