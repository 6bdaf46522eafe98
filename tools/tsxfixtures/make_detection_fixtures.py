"""Writes the small networks of the point-detection and network tests.

Usage: /usr/bin/python3 tools/tsxfixtures/make_detection_fixtures.py
Output: tests/pnd/nn/data/*.tsx, written by the project's one writer
(tools/train/tsx.py).  Run once; the output is committed and the tests
never need Python.

- peaks.tsx: input of any size, 3 channels; one 1x1 convolution giving
  25.5 * red + 12.8, which for the program's coding (v - 128) / 255 is
  v / 10: a bright red pixel on black makes a peak where it lies.
- peaks512x256.tsx: the same with the fixed input size 512 x 256.
- window3.tsx: input of any size, 1 channel; a 3x3 convolution with nine
  different weights ("same" padding), so each output depends on its
  neighbours (shifted runs differ at the edges).
- spread13.tsx: input of any size, 1 channel; a 1x1 convolution to 13
  channels, channel k = k * x.
- frame.tsx: a stand-in frame locator, input of any size, 3 channels; one
  1x1 convolution 10 g - 5 r - 5 b, which for the program's coding is
  about 10 on pure green and 0 on black, grey and white: a green area of a
  photograph is "the frame".
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "pnd", "nn", "data")
L = tsx.Layer


def conv(weights, bias):
    return L(tsx.CONV2D, [0], strides=[1, 1], padding=tsx.PAD_SAME, activation=tsx.ACT_LINEAR,
             weights=np.asarray(weights, np.float32), bias=np.asarray(bias, np.float32))


def peaks(shape):
    w = np.zeros((1, 1, 3, 1), np.float32)
    w[0, 0, 0, 0] = 25.5
    return tsx.Model([L(tsx.INPUT, shape=shape), conv(w, [12.8])], [1])


def main():
    os.makedirs(OUT, exist_ok=True)
    window = (np.arange(1, 10, dtype=np.float32) / 16.0).reshape(3, 3, 1, 1)
    spread = np.arange(13, dtype=np.float32).reshape(1, 1, 1, 13)
    green = np.array([-5.0, 10.0, -5.0], np.float32).reshape(1, 1, 3, 1)
    files = {
        "peaks": peaks([0, 0, 3]),
        "peaks512x256": peaks([256, 512, 3]),
        "window3": tsx.Model([L(tsx.INPUT, shape=[0, 0, 1]), conv(window, [0.0])], [1]),
        "spread13": tsx.Model([L(tsx.INPUT, shape=[0, 0, 1]), conv(spread, np.zeros(13))], [1]),
        "frame": tsx.Model([L(tsx.INPUT, shape=[0, 0, 3]), conv(green, [0.0])], [1]),
    }
    for name, model in files.items():
        tsx.write(os.path.join(OUT, name + ".tsx"), model)
    print(len(files), "files in", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
