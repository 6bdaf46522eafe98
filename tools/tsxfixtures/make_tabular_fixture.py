"""Writes the tabular model of the host batch-run tests and its reference.

Usage: /usr/bin/python3 tools/tsxfixtures/make_tabular_fixture.py
Output (committed; the tests never need Python):
  tests/tessel/host/data/tsx/tabular.tsx          the model, by tools/train/tsx.py
  tests/tessel/host/data/tsx/tabular_reference.txt
      rows of "a b d | y z kind margin binned": inputs and the decoded
      outputs in double precision (margin: the winning class's lead over
      the second, for comparing categories only where they are clear)

The model: three input columns encoded into 8 tensor columns ("a" plain,
"b" with 3 cosine repetitions, "d" with a 4-column wavelet code), a dense
layer of 12 units with ReLU, then two output tensors: 3 linear units
(tensor 0) and 4 soft-max units (tensor 1).  Output columns: "y" (tensor 0
column 0, scaled), "z" (tensor 0 column 2), "kind" (a category over tensor
1) and "binned" (bin weights over tensor 0).
"""

import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "tests", "tessel", "host", "data", "tsx")
L = tsx.Layer

INPUTS = [
    {"name": "a", "scale": 2.0, "offset": 1.0},
    {"name": "b", "scale": 1.0, "offset": 0.0, "c": 3},
    {"name": "d", "scale": 4.0, "offset": -1.0, "w": 4},
]
OUTPUTS = [
    {"name": "y", "tensor": 0, "cid": 0, "scale": 3.0, "offset": 0.5, "min": -10, "max": 10},
    {"name": "z", "tensor": 0, "cid": 2, "scale": 1.0, "offset": 0.0},
    {"name": "kind", "tensor": 1, "cid": 0, "values": ["north", "east", "south", "west"]},
    {"name": "binned", "tensor": 0, "cid": 0, "b": [0.5, 2.0, -1.0]},
]


def encode(rows):
    """The input tensor's 8 columns for each row, in double precision."""
    a, b, d = rows[:, 0], rows[:, 1], rows[:, 2]
    ga = (a - 1.0) / 2.0
    gb = b
    gd = (d + 1.0) / 4.0
    cols = [ga, gb, np.cos(np.pi * gb), np.cos(2 * np.pi * gb), gd, np.sin(np.pi * gd)]
    w2 = np.zeros_like(gd)
    w3 = np.zeros_like(gd)
    k = np.floor(2 * gd)
    s = np.sin(2 * np.pi * gd)
    w2[k == 0] = s[k == 0]
    w3[k == 1] = s[k == 1]
    return np.stack(cols + [w2, w3], axis=1)


def main():
    rng = np.random.default_rng(30)
    w1 = rng.normal(0, 0.6, (12, 8)).astype(np.float32)
    b1 = rng.normal(0, 0.1, 12).astype(np.float32)
    w2 = rng.normal(0, 0.5, (3, 12)).astype(np.float32)
    b2 = rng.normal(0, 0.1, 3).astype(np.float32)
    w3 = rng.normal(0, 0.8, (4, 12)).astype(np.float32)
    b3 = rng.normal(0, 0.1, 4).astype(np.float32)
    info = json.dumps({"inputs": INPUTS, "outputs": OUTPUTS})
    model = tsx.Model([
        L(tsx.INPUT),
        L(tsx.DENSE, [0], weights=w1, bias=b1, activation=tsx.ACT_RELU),
        L(tsx.DENSE, [1], weights=w2, bias=b2, activation=tsx.ACT_LINEAR),
        L(tsx.DENSE, [1], weights=w3, bias=b3, activation=tsx.ACT_SOFTMAX),
    ], [2, 3], version="i", info=info)
    os.makedirs(OUT, exist_ok=True)
    tsx.write(os.path.join(OUT, "tabular.tsx"), model)

    rows = np.stack([rng.uniform(-3, 3, 200), rng.uniform(-1, 1, 200), rng.uniform(-1, 2.999, 200)],
                    axis=1).astype(np.float32).astype(np.float64)
    x = encode(rows)
    h = np.maximum(x @ w1.T.astype(np.float64) + b1, 0)
    t0 = h @ w2.T.astype(np.float64) + b2
    logits = h @ w3.T.astype(np.float64) + b3
    e = np.exp(logits - logits.max(axis=1, keepdims=True))
    t1 = e / e.sum(axis=1, keepdims=True)
    order = np.sort(t1, axis=1)
    with open(os.path.join(OUT, "tabular_reference.txt"), "w") as f:
        for r in range(len(rows)):
            f.write("%.9g %.9g %.9g | %.12g %.12g %d %.12g %.12g\n" % (
                rows[r, 0], rows[r, 1], rows[r, 2],
                3.0 * t0[r, 0] + 0.5, t0[r, 2], int(np.argmax(t1[r])), order[r, -1] - order[r, -2],
                0.5 + 2.0 * t0[r, 1] - 1.0 * t0[r, 2]))
    print("tabular.tsx and", len(rows), "reference rows in", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
