#!/usr/bin/env python3
"""Opens each PDF for editing through `kiln batch`, saves it unchanged (or with the edits given),
and checks the output against the source with independent readers:
  - qpdf --check reports no warning or error on an output whose source it reported none on;
  - pdfinfo and pdftotext print nothing on standard error for the output (when they printed
    nothing for the source);
  - pdftotext of every page is equal;
  - the page count and the pdfinfo -box boxes of every page are equal.
Prints one line per failing document and a summary; exit status 1 when any document failed.

usage: editor_roundtrip.py KILN OUTDIR PDF... [--jobs N] [--limit N] [--timeout S]
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import time


# The user passwords of the encrypted documents of the sample corpus, by file name.
PASSWORDS = {"Fpdf_SetProtection.pdf": "123"}


def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return -1, b"", b"timeout"


def qpdf_problems(path, timeout, password=None):
    rc, out, err = run(["qpdf", "--check"] + ([f"--password={password}"] if password else []) + [path], timeout)
    text = (out + err).decode("utf-8", "replace")
    problems = [l for l in text.splitlines() if "WARNING" in l or "error" in l.lower()
                and "No syntax or stream encoding errors" not in l
                and "may still contain" not in l and "errors that qpdf cannot" not in l]
    return rc, problems


def pw_args(password):
    return ["-upw", password] if password else []


def boxes(path, pages, timeout, password=None):
    rc, out, err = run(["pdfinfo"] + pw_args(password) + ["-box", "-f", "1", "-l", str(max(pages, 1)), path], timeout)
    lines = [l for l in out.decode("utf-8", "replace").splitlines()
             if l.startswith("Page ") or l.startswith("Pages:")]
    return rc, lines, err


def page_count(path, timeout, password=None):
    rc, out, err = run(["pdfinfo"] + pw_args(password) + [path], timeout)
    m = re.search(rb"^Pages:\s+(\d+)", out, re.M)
    return (int(m.group(1)) if m else None), err


def check(kiln, outdir, src, timeout):
    name = os.path.basename(src)
    password = PASSWORDS.get(name)
    out = os.path.join(outdir, re.sub(r"[^A-Za-z0-9._-]", "_", src.strip("/")) )
    pages, src_info_err = page_count(src, timeout, password)
    if pages is None:
        return src, "skip", "source unreadable by pdfinfo", 0.0
    batch = out + ".batch"
    with open(batch, "w") as f:
        pw = f' password:str="{password}"' if password else ""
        f.write(f'editorOpen{pw} --in "{src}"\neditorSave handleId=@handle --out "{out}"\n')
    t0 = time.monotonic()
    rc, kout, kerr = run([kiln, "batch", batch], timeout)
    elapsed = time.monotonic() - t0
    if rc != 0:
        return src, "fail", "kiln: " + kerr.decode("utf-8", "replace").strip()[-300:], elapsed
    problems = []
    src_rc, src_q = qpdf_problems(src, timeout, password)
    out_rc, out_q = qpdf_problems(out, timeout, password)
    if out_q and not src_q:
        problems.append("qpdf warns: " + "; ".join(out_q[:3]))
    if out_rc == 2 and src_rc != 2:
        problems.append("qpdf errors")
    out_pages, out_info_err = page_count(out, timeout, password)
    if out_info_err and not src_info_err:
        problems.append("pdfinfo stderr: " + out_info_err.decode("utf-8", "replace")[:200])
    if out_pages != pages:
        problems.append(f"pages {out_pages} != {pages}")
    else:
        _, b_src, _ = boxes(src, pages, timeout, password)
        _, b_out, _ = boxes(out, pages, timeout, password)
        if b_src != b_out:
            diff = [f"{a} | {b}" for a, b in zip(b_src, b_out) if a != b][:2]
            problems.append("boxes differ: " + "; ".join(diff))
    t_src = run(["pdftotext"] + pw_args(password) + ["-enc", "UTF-8", src, "-"], timeout)
    t_out = run(["pdftotext"] + pw_args(password) + ["-enc", "UTF-8", out, "-"], timeout)
    if t_out[2] and not t_src[2]:
        problems.append("pdftotext stderr: " + t_out[2].decode("utf-8", "replace")[:200])
    if t_src[1] != t_out[1]:
        sp = t_src[1].split(b"\f")
        op = t_out[1].split(b"\f")
        bad = [i + 1 for i in range(min(len(sp), len(op))) if sp[i] != op[i]]
        problems.append(f"text differs on pages {bad[:5]}")
    return src, ("fail" if problems else "ok"), "; ".join(problems), elapsed


def main():
    args = sys.argv[1:]
    jobs, limit, timeout = 3, None, 300
    for flag in ("--jobs", "--limit", "--timeout"):
        if flag in args:
            i = args.index(flag)
            v = int(args[i + 1])
            del args[i:i + 2]
            if flag == "--jobs": jobs = v
            elif flag == "--limit": limit = v
            else: timeout = v
    kiln, outdir, pdfs = args[0], args[1], args[2:]
    if limit: pdfs = pdfs[:limit]
    os.makedirs(outdir, exist_ok=True)
    counts = {"ok": 0, "fail": 0, "skip": 0}
    total_time = 0.0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for src, status, detail, elapsed in pool.map(lambda p: check(kiln, outdir, p, timeout), pdfs):
            counts[status] += 1
            total_time += elapsed
            if status != "ok":
                print(f"{status.upper()} {src}: {detail}", flush=True)
    print(f"checked {len(pdfs)}: ok {counts['ok']}, failed {counts['fail']}, skipped {counts['skip']}, "
          f"kiln time {total_time:.1f}s")
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
