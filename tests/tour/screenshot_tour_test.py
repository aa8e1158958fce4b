#!/usr/bin/env python3
"""Runs the screenshot tour program and holds its pictures against docs/screenshots/: the same
pictures by name, screen and state, each a PNG of the size of the one in docs, and every picture
the index names really written. It does so for each set docs keeps in its one index: the light
pictures (NAME.png), the dark ones (NAME.dark.png, the same sizes) and those drawn at a device pixel
ratio of 2 (NAME.2x.png, twice the light sizes), and the English ones (NAME.en.png), whose tour
fails on any text that does not fit its place, so this is also the test that English fits. A folder
it cannot make, a language it does not have, or no folder at all, is a failure with its own exit
status, never an empty tour.

    screenshot_tour_test.py TOUR_PROGRAM
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("PARCELO_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = os.path.join(SOURCE_DIR, "docs", "screenshots")

failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what + ("" if condition or not detail else "\n" + detail.rstrip()))
    if not condition:
        failures.append(what)
    return condition


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def read_index(folder):
    with open(os.path.join(folder, "index.txt"), encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def main():
    tour = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    # Each set: the tour's options, the suffix of its pictures' names, and its size against the light set's.
    sets = [([], "", 1), (["--language", "en"], ".en", 1), (["--theme", "dark"], ".dark", 1), (["--scale", "2"], ".2x", 2)]
    all_docs = read_index(DOCS)

    def docs_rows(suffix):
        pattern = re.compile(r"^\d+-[a-z0-9-]+" + re.escape(suffix) + r"\.png$")
        return [row for row in all_docs if pattern.match(row[0])]

    light_sizes = {row[0]: png_size(os.path.join(DOCS, row[0])) for row in docs_rows("")}
    with tempfile.TemporaryDirectory(prefix="parcelo-tour-") as tmp:
        for options, suffix, factor in sets:
            out = os.path.join(tmp, "shots" + suffix)
            label = " ".join(options) or "light"
            res = subprocess.run([tour, *options, out], capture_output=True, text=True, env=env, timeout=540)
            if not check(res.returncode == 0, f"{label}: the tour renders into a new folder (exit {res.returncode})", res.stdout + res.stderr):
                return 1
            shots, docs = read_index(out), docs_rows(suffix)
            check(len(shots) == len(docs) and len(docs) > 0 and all(len(row) == 3 for row in shots),
                  f"{label}: the tour names {len(shots)} pictures with screen and state, docs/screenshots {len(docs)}")
            check(shots == docs, f"{label}: the tour's index is that set of the index of docs/screenshots",
                  "\n".join(f"tour {a}\ndocs {b}" for a, b in zip(shots, docs) if a != b))
            written = sorted(f for f in os.listdir(out) if f.endswith(".png"))
            check(written == sorted(row[0] for row in shots), f"{label}: every picture the index names is written, and only those ({len(written)})")
            for row in shots:
                path, doc = os.path.join(out, row[0]), os.path.join(DOCS, row[0])
                if os.path.isfile(path) and os.path.isfile(doc):
                    check(png_size(path) is not None and png_size(path) == png_size(doc),
                          f"{row[0]} is a PNG of the size in docs {png_size(path)}")
                # Every set pictures the same screens as the light one, at its own factor of that size.
                light = light_sizes.get(row[0][: -len(suffix + ".png")] + ".png") if suffix else light_sizes.get(row[0])
                check(light is not None and png_size(path) == (light[0] * factor, light[1] * factor),
                      f"{row[0]} is {factor}x the light picture's size {light}")
        for _, suffix, _ in sets[1:]:
            check([row[0].replace(suffix + ".png", ".png") for row in docs_rows(suffix)] == [row[0] for row in docs_rows("")],
                  f"docs/screenshots holds the {suffix} picture of every light one")

        out = os.path.join(tmp, "shots")
        # Wrong use: exit status 2 and the usage, and nothing rendered.
        for args in ([], ["--frobnicate"], [out, "again"], ["--language", "fr", out], ["--language", "en"],
                     ["--theme", "purple", out], ["--scale", "3", out], [out, "--theme"]):
            res = subprocess.run([tour, *args], capture_output=True, text=True, env=env, timeout=60)
            check(res.returncode == 2 and "Usage: orvix-parcelo-tour " in res.stderr, f"orvix-parcelo-tour {' '.join(args)} is refused")
        # A folder that cannot be made: a failure that says so.
        blocker = os.path.join(tmp, "file")
        open(blocker, "w").close()
        res = subprocess.run([tour, os.path.join(blocker, "shots")], capture_output=True, text=True, env=env, timeout=120)
        check(res.returncode == 1 and "cannot create" in res.stderr, "a folder that cannot be made fails", res.stdout + res.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
