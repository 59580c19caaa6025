#!/usr/bin/env python3
"""Merges pairs of PDFs and extracts pages through `kiln batch`, and checks the results against
qpdf's own page selection with independent readers:
  merge of A and B (B given as the job's stream, or as "otherBytes" for every other pair):
  - the page count is the sum;
  - pdftotext of every page equals that of `qpdf --empty --pages A B -- ref.pdf`;
  - the pdfinfo -box lines of every page equal those of the reference;
  - qpdf --check reports no warning (when it reports none for the reference);
  - the file is at most 1.2 times the size of the merge written by
    `qpdf --object-streams=disable A --pages A B --` (A kept as the document, as the editor
    keeps it);
  extraction of A's pages [2, 0, 2] (or [0] for shorter documents) and of a random selection:
  - pdftotext of every page equals that of `qpdf A --pages A SEL -- ref.pdf`.
Encrypted documents are left out. Prints one line per failing pair and a summary; exit status 1
when any pair failed.

usage: editor_merge.py KILN OUTDIR PDF... [--jobs N] [--pairs N] [--timeout S] [--seed N]
"""
import concurrent.futures
import os
import random
import re
import subprocess
import sys


def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return -1, b"", b"timeout"


def page_count(path, timeout):
    rc, out, _ = run(["pdfinfo", path], timeout)
    m = re.search(rb"^Pages:\s+(\d+)", out, re.M)
    enc = re.search(rb"^Encrypted:\s+yes", out, re.M)
    return (int(m.group(1)) if m else None), bool(enc)


def page_texts(path, timeout):
    _, out, _ = run(["pdftotext", "-enc", "UTF-8", path, "-"], timeout)
    return out.split(b"\f")


def boxes(path, pages, timeout):
    _, out, _ = run(["pdfinfo", "-box", "-f", "1", "-l", str(max(pages, 1)), path], timeout)
    return [l for l in out.decode("utf-8", "replace").splitlines() if l.startswith("Page ")]


def qpdf_warnings(path, timeout):
    _, out, err = run(["qpdf", "--check", path], timeout)
    return [l for l in (out + err).decode("utf-8", "replace").splitlines() if "WARNING" in l]


def kiln_batch(kiln, script_path, script, timeout):
    with open(script_path, "w") as f:
        f.write(script)
    rc, _, err = run([kiln, "batch", script_path], timeout)
    return rc, err.decode("utf-8", "replace").strip()[-300:]


def differing_pages(a, b):
    return [i + 1 for i in range(min(len(a), len(b))) if a[i] != b[i]][:5]


def check_pair(kiln, outdir, index, a, b, timeout, seed):
    base = os.path.join(outdir, f"pair{index}")
    problems = []
    na, enc_a = page_count(a, timeout)
    nb, enc_b = page_count(b, timeout)
    if na is None or nb is None or enc_a or enc_b:
        return a, b, "skip", "unreadable or encrypted"
    out, ref, small = base + ".pdf", base + ".ref.pdf", base + ".qpdf.pdf"
    other = f'--in "{b}"' if index % 2 == 0 else f'otherBytes:bytes="@{b}"'
    rc, err = kiln_batch(kiln, base + ".batch",
                         f'editorOpen --in "{a}"\neditorMergeFrom handleId=@handle {other}\n'
                         f'editorSave handleId=@handle --out "{out}"\n', timeout)
    if rc != 0:
        return a, b, "fail", "kiln merge: " + err
    run(["qpdf", "--empty", "--pages", a, b, "--", ref], timeout)
    # The editor keeps A's own document (outlines, destinations, structure) around the pages,
    # as qpdf does when A is its primary input rather than --empty.
    run(["qpdf", "--object-streams=disable", a, "--pages", a, b, "--", small], timeout)
    n_out, _ = page_count(out, timeout)
    if n_out != na + nb:
        problems.append(f"pages {n_out} != {na} + {nb}")
    else:
        bad = differing_pages(page_texts(out, timeout), page_texts(ref, timeout))
        if bad:
            problems.append(f"merged text differs on pages {bad}")
        if boxes(out, n_out, timeout) != boxes(ref, n_out, timeout):
            problems.append("merged boxes differ")
    warnings = qpdf_warnings(out, timeout)
    if warnings and not qpdf_warnings(ref, timeout):
        problems.append("qpdf warns: " + "; ".join(warnings[:2]))
    if os.path.exists(small) and os.path.getsize(out) > 1.2 * os.path.getsize(small):
        problems.append(f"size {os.path.getsize(out)} > 1.2 x {os.path.getsize(small)}")

    rng = random.Random(seed + index)
    selections = [[2, 0, 2] if na >= 3 else [0],
                  [rng.randrange(na) for _ in range(rng.randint(1, min(na, 6)))]]
    for k, sel in enumerate(selections):
        ext, eref = f"{base}.x{k}.pdf", f"{base}.x{k}.ref.pdf"
        ints = ",".join(str(p) for p in sel)
        rc, err = kiln_batch(kiln, f"{base}.x{k}.batch",
                             f'editorOpen --in "{a}"\neditorExtractPages handleId=@handle '
                             f'pages:i32list={ints} --out "{ext}"\n', timeout)
        if rc != 0:
            problems.append(f"kiln extract {ints}: {err}")
            continue
        run(["qpdf", a, "--pages", a, ",".join(str(p + 1) for p in sel), "--", eref], timeout)
        bad = differing_pages(page_texts(ext, timeout), page_texts(eref, timeout))
        n_ext, _ = page_count(ext, timeout)
        if n_ext != len(sel):
            problems.append(f"extract {ints}: {n_ext} pages")
        elif bad:
            problems.append(f"extract {ints}: text differs on pages {bad}")
    return a, b, ("fail" if problems else "ok"), "; ".join(problems)


def main():
    args = sys.argv[1:]
    jobs, pairs, timeout, seed = 2, None, 300, 1
    for flag in ("--jobs", "--pairs", "--timeout", "--seed"):
        if flag in args:
            i = args.index(flag)
            v = int(args[i + 1])
            del args[i:i + 2]
            if flag == "--jobs": jobs = v
            elif flag == "--pairs": pairs = v
            elif flag == "--timeout": timeout = v
            else: seed = v
    kiln, outdir, pdfs = args[0], args[1], args[2:]
    os.makedirs(outdir, exist_ok=True)
    work = [(i, pdfs[i], pdfs[(i + 1) % len(pdfs)]) for i in range(len(pdfs))] if len(pdfs) > 1 else []
    if pairs is not None:
        work = work[:pairs]
    counts = {"ok": 0, "fail": 0, "skip": 0}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for a, b, status, detail in pool.map(
                lambda w: check_pair(kiln, outdir, w[0], w[1], w[2], timeout, seed), work):
            counts[status] += 1
            if status != "ok":
                print(f"{status.upper()} {a} + {b}: {detail}", flush=True)
    print(f"pairs {len(work)}: ok {counts['ok']}, failed {counts['fail']}, skipped {counts['skip']}")
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
