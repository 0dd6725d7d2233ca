#!/usr/bin/env python3
"""Writes the notebook that scripts/check-html-export exports and loads in Chromium.

Usage: make_notebook.py FOLDER

FOLDER receives caderno.tessary (a three-level tree), images/ with two real PNG files of known sizes, and
expected.js: what tests/browser/check.html must find in the exported page (the cards as the tree nests them, each
with its heading text, its text block and its figures, and the pixel size of every image).
"""

import json
import os
import struct
import sys
import zlib


def png(width, height, rgb):
    """A valid 8-bit RGB PNG of one colour with a darker diagonal, so that it is not a degenerate file."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    dark = bytes(c // 2 for c in rgb)
    rows = b"".join(
        b"\x00" + b"".join(dark if x == y * width // height else bytes(rgb) for x in range(width))
        for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


# Image files and their sizes. "R&D chart.png" exercises the attribute escaping and a space the browser has to
# encode in the file URL; "missing.png" is listed in a note but has no file, so it must give no figure.
IMAGES = {"mapa.png": (40, 30, (200, 60, 40)), "R&D chart.png": (24, 16, (40, 90, 200))}


def note(title, content="", images=(), children=(), text=None, figures=()):
    """A note node plus what its card must show: `text` is the text block (None: no block), `figures` the image
    names of its figures in page order."""
    return {"node": {"title": title, "content": content, "images": list(images), "docs": [],
                     "children": [c["node"] for c in children]},
            "expect": {"title": title, "text": text, "figures": list(figures),
                       "children": [c["expect"] for c in children]}}


# Titles hold no "<": reading a notebook strips tag-like runs from such titles; "<" in texts stays and is checked.
TREE = [
    note("Viagem & volta > ida", "Dia 1\n[[IMG:mapa.png]] ver [[DOC:r.pdf]]\n", ["mapa.png"],
         text="Dia 1\n ver [[DOC:r.pdf]]", figures=["mapa.png"], children=[
             note("Lisboa", "", ["R&D chart.png", "missing.png"], figures=["R&D chart.png"], children=[
                 note("Alfama", "[[IMG:mapa.png]]\n[[IMG:mapa.png]]", ["mapa.png"],
                      figures=["mapa.png", "mapa.png"]),
                 note('Belém "antigo"', "texto </section> <section> x", text="texto </section> <section> x"),
             ]),
             note("Porto", "vinho", text="vinho", children=[
                 note("Ribeira", "ponte [[IMG:R&D chart.png]]", ["R&D chart.png"], text="ponte",
                      figures=["R&D chart.png"]),
             ]),
         ]),
    note("Notas soltas", "  recuado\nlinha", text="recuado\nlinha"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_notebook.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    for name, (width, height, rgb) in IMAGES.items():
        with open(os.path.join(folder, "images", name), "wb") as f:
            f.write(png(width, height, rgb))
    document = {"notes": [n["node"] for n in TREE], "last_note": 7}
    with open(os.path.join(folder, "caderno.tessary"), "w", encoding="utf-8") as f:
        f.write(json.dumps(document, ensure_ascii=False, indent=2))
    expected = {"page": "caderno.html",
                "images": {name: [w, h] for name, (w, h, _) in IMAGES.items()},
                "notes": [n["expect"] for n in TREE]}
    with open(os.path.join(folder, "expected.js"), "w", encoding="utf-8") as f:
        f.write("const EXPECTED = " + json.dumps(expected, indent=1) + ";\n")


if __name__ == "__main__":
    main()
