#!/usr/bin/python3
"""Writes a one-page PDF that a phone photograph fills: a 2268 x 4032 JPEG (smooth colour waves
under sensor-like noise) drawn at one sample a point, so that rendering it at 150 dpi enlarges it
about twice, the page's pixels are all opaque and nearly every one differs from its neighbour.

    photo_page.py OUT.pdf [--width 2268] [--height 4032] [--quality 85] [--seed 1]

Compare the renderers on it with, for example,
    render_cost.py --kiln KILN OUT.pdf:0
Needs numpy and PIL (the system python has both)."""
import argparse, io

import numpy as np
from PIL import Image


def photo_jpeg(w, h, quality, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    u, v = x / w, y / h
    planes = [
        0.5 + 0.5 * np.sin(6.0 * u + 4.0 * v),
        0.5 + 0.5 * np.sin(3.0 * u - 7.0 * v + 1.0),
        0.5 + 0.5 * np.sin(9.0 * (u + v) + 2.0),
    ]
    rgb = np.stack(planes, axis=2) * 235 + rng.normal(0, 12, (h, w, 3))
    out = io.BytesIO()
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(out, "JPEG", quality=quality)
    return out.getvalue()


def pdf_with_image(jpeg, w, h):
    content = f"q {w} 0 0 {h} 0 0 cm /Im0 Do Q".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w} {h}] "
        f"/Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>".encode(),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        f"<< /Type /XObject /Subtype /Image /Width {w} /Height {h} /ColorSpace /DeviceRGB "
        f"/BitsPerComponent 8 /Filter /DCTDecode /Length {len(jpeg)} >>\nstream\n".encode() +
        jpeg + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--width", type=int, default=2268)
    ap.add_argument("--height", type=int, default=4032)
    ap.add_argument("--quality", type=int, default=85)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    jpeg = photo_jpeg(a.width, a.height, a.quality, a.seed)
    with open(a.out, "wb") as f:
        f.write(pdf_with_image(jpeg, a.width, a.height))


if __name__ == "__main__":
    main()
