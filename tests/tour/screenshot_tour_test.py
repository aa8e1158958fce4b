#!/usr/bin/env python3
"""Runs the screenshot tour program in Chinese and in English and holds its pictures against
docs/screenshots/: the same pictures by name, screen and state (the index there lists the Chinese
ones, then the English "NN-name.en.png" ones), each a PNG of the size of the one in docs, and every
picture the index names really written. The English tour fails on any text that does not fit its
place, so this is also the test that English fits. A folder it cannot make, a language it does not
have, or no folder at all, is a failure with its own exit status, never an empty tour.

    screenshot_tour_test.py TOUR_PROGRAM
"""

import os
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
    with tempfile.TemporaryDirectory(prefix="parcelo-tour-") as tmp:
        docs = read_index(DOCS)
        every = []
        for language, args in (("zh", []), ("en", ["--language", "en"])):
            out = os.path.join(tmp, "shots-" + language)
            res = subprocess.run([tour, *args, out], capture_output=True, text=True, env=env, timeout=540)
            if not check(res.returncode == 0, f"the {language} tour renders into a new folder, every text fitting (exit {res.returncode})",
                         res.stdout + res.stderr):
                return 1
            shots = read_index(out)
            every += shots
            check(all(len(row) == 3 and row[0].endswith(".en.png") == (language == "en") for row in shots),
                  f"the {language} tour names {len(shots)} pictures with screen and state, English ones NN-name.en.png")
            written = sorted(f for f in os.listdir(out) if f.endswith(".png"))
            check(written == sorted(row[0] for row in shots), f"every picture the {language} index names is written, and only those ({len(written)})")
            for row in shots:
                path, doc = os.path.join(out, row[0]), os.path.join(DOCS, row[0])
                if os.path.isfile(path) and os.path.isfile(doc):
                    check(png_size(path) is not None and png_size(path) == png_size(doc),
                          f"{row[0]} is a PNG of the size in docs {png_size(path)}")
        check(len(every) == len(docs), f"the tours name {len(every)} pictures, docs/screenshots {len(docs)}")
        check(every == docs, "the tours' indexes, Chinese then English, are the index of docs/screenshots",
              "\n".join(f"tour {a}\ndocs {b}" for a, b in zip(every, docs) if a != b))
        check([row[1:] for row in every if not row[0].endswith(".en.png")] == [row[1:] for row in every if row[0].endswith(".en.png")],
              "both languages show the same screens and states")
        out = os.path.join(tmp, "shots-zh")

        # Wrong use: exit status 2 and the usage, and nothing rendered.
        for args in ([], ["--frobnicate"], [out, "again"], ["--language", "fr", out], ["--language", "en"]):
            res = subprocess.run([tour, *args], capture_output=True, text=True, env=env, timeout=60)
            check(res.returncode == 2 and "Usage: orvix-parcelo-tour [--language zh|en] DIR" in res.stderr, f"orvix-parcelo-tour {' '.join(args)} is refused")
        # A folder that cannot be made: a failure that says so.
        blocker = os.path.join(tmp, "file")
        open(blocker, "w").close()
        res = subprocess.run([tour, os.path.join(blocker, "shots")], capture_output=True, text=True, env=env, timeout=120)
        check(res.returncode == 1 and "cannot create" in res.stderr, "a folder that cannot be made fails", res.stdout + res.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
