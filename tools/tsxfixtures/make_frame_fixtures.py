"""Writes the small networks of the frame pipeline tests and benchmark.

Usage: /usr/bin/python3 tools/tsxfixtures/make_frame_fixtures.py
Output: tests/tessel/native/graph/data/tsx/frame_*.tsx, written by the
project's one writer (tools/train/tsx.py).  Run once; the output is committed
and the tests never need Python.  Every network is one 1x1 convolution with
fixed weights, so a test can say what it answers.

- frame_segment256x144.tsx: input 144 x 256 x 3, one logit (red - 128) / 32.
- frame_segment640x360.tsx: the same at 360 x 640 (benchmark).
- frame_background4.tsx: input 144 x 256 x 4 (frame and a difference image),
  logit (red - 128) / 32 + extra / 64.
- frame_background6.tsx: input 144 x 256 x 6 (frame and a background
  estimate), logit (red - estimate red) / 32.
- frame_detector5.tsx: input of open size, 3 channels; five channels:
  score logit (red - 128) / 8, then x 0.25, y 0.25, w 0.1, h 0.1.
- frame_detector12.tsx: input of open size, 3 channels; two anchors of six:
  scores (red - 128) / 8 and (green - 128) / 8, offsets 0, sizes 0.5, extra
  values 1 and 2.
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "native", "graph", "data", "tsx")
L = tsx.Layer


def one_by_one(shape, weights, bias):
    w = np.asarray(weights, np.float32).reshape(1, 1, len(weights), len(bias))
    conv = L(tsx.CONV2D, [0], strides=[1, 1], padding=tsx.PAD_SAME, activation=tsx.ACT_LINEAR,
             weights=w, bias=np.asarray(bias, np.float32))
    return tsx.Model([L(tsx.INPUT, shape=shape) if shape else L(tsx.INPUT), conv], [1])


def main():
    red = [[1 / 32], [0], [0]]
    nets = {
        "frame_segment256x144.tsx": one_by_one([144, 256, 3], red, [-4]),
        "frame_segment640x360.tsx": one_by_one([360, 640, 3], red, [-4]),
        "frame_background4.tsx": one_by_one([144, 256, 4], red + [[1 / 64]], [-4]),
        "frame_background6.tsx": one_by_one([144, 256, 6], red + [[-1 / 32], [0], [0]], [0]),
        "frame_detector5.tsx": one_by_one(None, [[1 / 8, 0, 0, 0, 0], [0] * 5, [0] * 5], [-16, 0.25, 0.25, 0.1, 0.1]),
        "frame_detector12.tsx": one_by_one(
            None, [[1 / 8] + [0] * 11, [0] * 6 + [1 / 8] + [0] * 5, [0] * 12],
            [-16, 0, 0, 0.5, 0.5, 1, -16, 0, 0, 0.5, 0.5, 2]),
    }
    for name, model in nets.items():
        tsx.write(os.path.join(OUT, name), model)
        print("wrote", name)


if __name__ == "__main__":
    main()
