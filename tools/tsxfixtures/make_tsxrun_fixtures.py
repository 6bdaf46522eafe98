"""Writes the models of the tsxrun tool's tests.

Usage: /usr/bin/python3 tools/tsxfixtures/make_tsxrun_fixtures.py
Output (committed; the tests never need Python): tests/tools/tsxrun/data/
  pixel_float.tsx  a 1x1 convolution, 3 -> 2 channels, no activation:
                   a Float32 output
  pixel_alpha.tsx  the same convolution with activation 4 (logits to
                   alpha): a UInt8 output, one byte per channel

The convolution: channel 0 = input 0; channel 1 = input 1 - input 2 + 0.5.
Small integer weights keep every sum exact, so the tests state the
outputs without a tolerance.
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "tools", "tsxrun", "data")
L = tsx.Layer


def pixel_model(activation):
    # Conv2D weights are [kh, kw, in, out].
    w = np.zeros((1, 1, 3, 2), np.float32)
    w[0, 0, 0, 0] = 1
    w[0, 0, 1, 1] = 1
    w[0, 0, 2, 1] = -1
    bias = np.array([0, 0.5], np.float32)
    return tsx.Model([
        L(tsx.INPUT, shape=[0, 0, 3]),
        L(tsx.CONV2D, [0], strides=[1, 1], weights=w, bias=bias, activation=activation),
    ], outputs=[1])


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, activation in (("pixel_float", tsx.ACT_LINEAR), ("pixel_alpha", tsx.ACT_LOGITS_TO_ALPHA)):
        tsx.write(os.path.join(OUT, name + ".tsx"), pixel_model(activation))


if __name__ == "__main__":
    main()
