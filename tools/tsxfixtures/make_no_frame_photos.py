"""Writes photographs without a frame in view for the application's tests.

Usage: /usr/bin/python3 tools/tsxfixtures/make_no_frame_photos.py

Each is a synthetic picture of the background alone (`Scene.without_frame`,
validation seeds, apart from the training's and the evaluation's), one of
each shape that leaves the frame locator's 512 x 384 input a black margin
(3:2, 2:3 and 16:9), rendered to fit within 768 x 576: larger than the
locator's input, so the program's loader draws it into that input as it
does a camera's photograph.  Written as JPEG to
tests/app/data/no-frame/SEED.jpg.  They do not depend on the networks, so
they need no rerun after an export.
"""

import io
import os
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import synth  # noqa: E402

SEEDS = (51, 66, 67)  # a gradient 3:2, a gradient 2:3, gloves 16:9
OUT = os.path.join(ROOT, "tests", "app", "data", "no-frame")


def main():
    os.makedirs(OUT, exist_ok=True)
    for seed in SEEDS:
        scene = synth.Scene(seed).without_frame()
        view, w, h, _ = synth.fit_view(scene, 768, 576)
        buf = io.BytesIO()
        Image.fromarray(scene.render(view, w, h)).save(buf, "JPEG", quality=92)
        with open(os.path.join(OUT, "%d.jpg" % seed), "wb") as f:
            f.write(buf.getvalue())
        print("%d: %s, %d x %d, %d bytes" % (seed, synth.BACKGROUNDS[scene.bg_kind], w, h, len(buf.getvalue())))


if __name__ == "__main__":
    main()
