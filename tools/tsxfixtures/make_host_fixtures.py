"""Writes the model files of the host model API tests.

Usage: /usr/bin/python3 tools/tsxfixtures/make_host_fixtures.py
Output: tests/tessel/host/data/tsx/*.tsx, written by the project's one
writer (tools/train/tsx.py).  Run once; the output is committed and the
tests never need Python.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "host", "data", "tsx")
L = tsx.Layer


def pool(shape):
    return [L(tsx.INPUT, shape=shape), L(tsx.MAXPOOL2D, [0], pool=[2, 2], strides=[2, 2])]


def main():
    os.makedirs(OUT, exist_ok=True)
    info = json.dumps({
        "maps": {"images": [{"name": "top"}, {"name": "bottom"}, {"name": "top"}, {"name": "gone"}]},
        "outputs": [{"name": "depth", "min": -1.5, "max": 2.5, "tensor": 0, "cid": 0},
                    {"name": "kind", "values": ["a", "b", "c"], "tensor": 0, "cid": 1}],
    })
    files = {
        # Input 384x512x3, images "top" (twice), "bottom", and "gone" whose
        # block does not exist, and two output columns.
        "image384": tsx.Model(pool([384, 512, 3]), [1], version="i", info=info,
                              blocks=[b"TOP-1", b"BOTTOM", b"TOP-2"]),
        # Open sizes and an information text of two characters.
        "open_sizes": tsx.Model(pool([0, 0, 3]), [1], version="i", info="{}"),
        # A one-character information text (not parsed).
        "info_one_char": tsx.Model(pool([4, 4, 1]), [1], version="i", info="x"),
        # x + x, whose activation the host can change.
        "add_self": tsx.Model([L(tsx.INPUT, shape=[2, 2, 1]), L(tsx.ADD, [0, 0])], [1]),
        # Two outputs: a 2x2 pooling and x + x.
        "two_outputs": tsx.Model([L(tsx.INPUT, shape=[4, 4, 1]),
                                  L(tsx.MAXPOOL2D, [0], pool=[2, 2], strides=[2, 2]),
                                  L(tsx.ADD, [0, 0])], [1, 2]),
    }
    for name, model in files.items():
        tsx.write(os.path.join(OUT, name + ".tsx"), model)
    print(len(files), "files in", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
