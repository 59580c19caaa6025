#!/usr/bin/python3
"""Does PDF/A validation tell conforming files from ordinary ones on real documents?

usage: pdfa_claim_sweep.py KILN OUTDIR FILE...

For each document, at level 1, 2 or 3 in turn:
  converted  Ghostscript's PDF/A output at that level (gs -dPDFA=N -dPDFACompatibilityPolicy=1
             -sColorConversionStrategy=RGB -sDEVICE=pdfwrite with PDFA_def.ps), which
             `kiln call validatePdfA level=N` should find compliant;
  claimed    the document itself, unconverted, given an XMP packet that claims part N
             conformance B (written through qpdf's JSON), which it should find non-compliant.
Prints one line per document and the two totals.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from pdfa_conversion_agreement import ICC, pdfa_definition  # noqa: E402

PACKET = """<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/">
<pdfaid:part>{part}</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>"""


def run(args, timeout=300):
    try:
        p = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return -1, "", "timeout"


def claim(src, part, out, work):
    js = os.path.join(work, "doc.json")
    rc, _, err = run(["qpdf", "--json-output", "--json-stream-data=none", src, js])
    if rc not in (0, 3):
        return False, err.strip()[-200:]
    doc = json.load(open(js))
    objects = doc["qpdf"][1]
    trailer = objects["trailer"]["value"]
    root = trailer["/Root"]
    top = max(int(k.split()[0][4:]) for k in objects if k.startswith("obj:"))
    ref = f"{top + 1} 0 R"
    objects[f"obj:{ref}"] = {"stream": {
        "dict": {"/Type": "/Metadata", "/Subtype": "/XML"},
        "data": base64.b64encode(PACKET.format(part=part).encode()).decode()}}
    catalog = objects[f"obj:{root}"]["value"]
    catalog["/Metadata"] = ref
    update = {"qpdf": [doc["qpdf"][0],
                       {f"obj:{ref}": objects[f"obj:{ref}"],
                        f"obj:{root}": objects[f"obj:{root}"]}]}
    upd = os.path.join(work, "update.json")
    json.dump(update, open(upd, "w"))
    rc, _, err = run(["qpdf", src, "--update-from-json=" + upd, out])
    return rc in (0, 3) and os.path.exists(out), err.strip()[-200:]


def verdict(kiln, path, level):
    rc, out, err = run([kiln, "call", "validatePdfA", f"level={level}", "--doc", path])
    if rc != 0:
        return None, (err or out).strip()[-200:]
    return out.startswith('{"compliant": true'), out.strip()[:300]


def main():
    kiln, outdir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(outdir, exist_ok=True)
    definition = pdfa_definition(outdir)
    good = bad = 0
    counted_good = counted_bad = 0
    for i, src in enumerate(files):
        level = 1 + i % 3
        work = tempfile.mkdtemp(dir=outdir)
        name = Path(src).name
        conv = os.path.join(work, "gs.pdf")
        rc, _, err = run(["gs", "-q", f"-dPDFA={level}", "-dPDFACompatibilityPolicy=1",
                          "-sColorConversionStrategy=RGB", "-sDEVICE=pdfwrite",
                          f"--permit-file-read={ICC}", "-o", conv, definition, src])
        if rc == 0 and os.path.exists(conv):
            ok, why = verdict(kiln, conv, level)
            counted_good += 1
            good += ok is True
            print(f"{name}\tlevel {level}\tconverted\t{'compliant' if ok else 'NOT compliant'}"
                  + ("" if ok else f"\t{why}"), flush=True)
        else:
            print(f"{name}\tlevel {level}\tconverted\tgs failed\t{err.strip()[-120:]}")
        claimed = os.path.join(work, "claimed.pdf")
        made, why = claim(src, level, claimed, work)
        if made:
            ok, why = verdict(kiln, claimed, level)
            counted_bad += 1
            bad += ok is False
            print(f"{name}\tlevel {level}\tclaimed\t{'COMPLIANT' if ok else 'not compliant'}"
                  + (f"\t{why}" if ok else ""), flush=True)
        else:
            print(f"{name}\tlevel {level}\tclaimed\tcould not write the claim\t{why}")
    print(f"converted files validated compliant: {good}/{counted_good}")
    print(f"claimed files validated non-compliant: {bad}/{counted_bad}")


if __name__ == "__main__":
    main()
