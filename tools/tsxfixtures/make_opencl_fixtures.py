"""Writes the model-file fixture of the OpenCL back end's model test.

Usage: /usr/bin/python3 tools/tsxfixtures/make_opencl_fixtures.py
Output: tests/tessel/native/gpu/data/pool_concat_add.tsx, written by the
project's one writer (tools/train/tsx.py): max pooling (2x2 stride 2, 3x3
stride 1), a sum, a channel concatenation and a sum with ReLU, so a model
of nothing but layers the OpenCL context offers.  Run once; the output is
committed.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "native", "gpu", "data")


def main():
    L = tsx.Layer
    model = tsx.Model([
        L(tsx.INPUT, shape=[16, 12, 8]),
        L(tsx.MAXPOOL2D, [0], pool=[2, 2], strides=[2, 2], padding=tsx.PAD_SAME),
        L(tsx.MAXPOOL2D, [1], pool=[3, 3], strides=[1, 1], padding=tsx.PAD_SAME),
        L(tsx.ADD, [1, 2]),
        L(tsx.CONCAT, [3, 1], axis=3),
        L(tsx.ADD, [4, 4], activation=tsx.ACT_RELU),
    ], outputs=[5])
    os.makedirs(OUT, exist_ok=True)
    tsx.write(os.path.join(OUT, "pool_concat_add.tsx"), model)
    print("wrote", os.path.normpath(os.path.join(OUT, "pool_concat_add.tsx")))


if __name__ == "__main__":
    main()
