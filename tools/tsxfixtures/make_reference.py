"""Writes the application-shaped test network and its independent reference.

Usage: /usr/bin/python3 tools/tsxfixtures/make_reference.py

The network has the shape of the program's networks in 43 records: 3x3
convolutions, five 3x3/2 max-poolings, five 4x4/2 transposed convolutions
each feeding a concatenation, residual additions each followed by an
Activation (ReLU) record, and a final 1x1 convolution with sigmoid.  Its
weights are random (seeded).  It is written through the project's one
`.tsx` writer (tools/train/tsx.py) twice:

  tests/tessel/native/graph/data/app43/app43.tsx    narrow (4-8 channels)
  tests/.../app43/input.f32, expected.f32            a 64x96x3 input and the
                                                     narrow network's output
                                                     computed by PyTorch in
                                                     double precision
  bench/tessel/model/data/app43_wide.tsx             the program's widths
                                                     (8-48 channels), for the
                                                     benchmark

The reference runs the same graph with PyTorch's own operators (conv2d,
conv_transpose2d, max_pool2d with the library's padding rule, cat, relu,
sigmoid); nothing of the library is used.  Run once; the output is committed
and the tests need no Python.
"""

import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import tsx  # noqa: E402
from nets import lib_maxpool  # noqa: E402

NARROW = [4, 4, 8, 8, 8, 8]
WIDE = [8, 12, 16, 24, 32, 48]
INPUT_SHAPE = (64, 96, 3)


def graph(ch):
    """Nodes (op, inputs, parameters) in record order."""
    nodes = [("input", [], {})]

    def add(op, ins, **kw):
        nodes.append((op, ins, kw))
        return len(nodes) - 1

    def conv(i, out, k=3, act=tsx.ACT_RELU):
        return add("conv", [i], cin=channels_of(i), out=out, k=k, act=act)

    def channels_of(i):
        op, ins, kw = nodes[i]
        if op == "input":
            return 3
        if op in ("conv", "deconv"):
            return kw["out"]
        if op == "concat":
            return channels_of(ins[0]) + channels_of(ins[1])
        return channels_of(ins[0])

    def residual(x, two_convs=True):
        y = conv(x, channels_of(x)) if two_convs else x
        y = conv(y, channels_of(x), act=tsx.ACT_LINEAR)
        s = add("add", [x, y])
        return add("relu", [s])

    skips = []
    x = 0
    for level in range(5):
        x = conv(x, ch[level])
        skips.append(x)
        x = add("pool", [x])
    x = conv(x, ch[5])
    x = residual(x)
    x = residual(x)
    for level in reversed(range(5)):
        x = add("deconv", [x], cin=channels_of(x), out=ch[level], act=tsx.ACT_RELU)
        x = add("concat", [skips[level], x])
        x = conv(x, ch[level])
    x = residual(x, two_convs=False)
    x = residual(x)
    conv(x, 1, k=1, act=tsx.ACT_SIGMOID)
    assert len(nodes) == 43, len(nodes)
    return nodes


def make_weights(nodes, seed):
    rng = np.random.default_rng(seed)
    params = {}
    for i, (op, _, kw) in enumerate(nodes):
        if op == "conv":
            fan_in = kw["cin"] * kw["k"] * kw["k"]
            w = rng.standard_normal((kw["out"], kw["cin"], kw["k"], kw["k"])) * np.sqrt(2.0 / fan_in)
        elif op == "deconv":
            fan_in = kw["cin"] * 4
            w = rng.standard_normal((kw["cin"], kw["out"], 4, 4)) * np.sqrt(2.0 / fan_in)
        else:
            continue
        b = rng.standard_normal(kw["out"]) * 0.1
        params[i] = (w.astype(np.float32), b.astype(np.float32))
    return params


def to_model(nodes, params):
    layers = []
    for i, (op, ins, kw) in enumerate(nodes):
        if op == "input":
            layers.append(tsx.Layer(tsx.INPUT, shape=[512, 1024, 3]))
        elif op == "conv":
            w, b = params[i]
            # Conv2d [out, in, kh, kw] -> file [kh, kw, in, out].
            layers.append(tsx.Layer(tsx.CONV2D, ins, strides=[1, 1], padding=tsx.PAD_SAME, activation=kw["act"],
                                    weights=np.ascontiguousarray(w.transpose(2, 3, 1, 0)), bias=b))
        elif op == "deconv":
            w, b = params[i]
            # ConvTranspose2d [in, out, kh, kw] -> file [kh, kw, out, in].
            layers.append(tsx.Layer(tsx.DECONV2D, ins, strides=[2, 2], padding=tsx.PAD_SAME, activation=kw["act"],
                                    weights=np.ascontiguousarray(w.transpose(2, 3, 1, 0)), bias=b))
        elif op == "pool":
            layers.append(tsx.Layer(tsx.MAXPOOL2D, ins, pool=[3, 3], strides=[2, 2], padding=tsx.PAD_SAME))
        elif op == "concat":
            layers.append(tsx.Layer(tsx.CONCAT, ins, axis=-1))
        elif op == "add":
            layers.append(tsx.Layer(tsx.ADD, ins))
        elif op == "relu":
            layers.append(tsx.Layer(tsx.ACTIVATION, ins, activation=tsx.ACT_RELU))
    return tsx.Model(layers, [len(layers) - 1], version="1")


def reference(nodes, params, image):
    """The network on one HWC image, in double precision, NCHW inside."""
    vals = []
    for i, (op, ins, kw) in enumerate(nodes):
        xs = [vals[j] for j in ins]
        if op == "input":
            y = torch.from_numpy(image.astype(np.float64)).permute(2, 0, 1).unsqueeze(0)
        elif op in ("conv", "deconv"):
            w, b = (torch.from_numpy(p.astype(np.float64)) for p in params[i])
            if op == "conv":
                y = F.conv2d(xs[0], w, b, padding=kw["k"] // 2)
            else:
                y = F.conv_transpose2d(xs[0], w, b, stride=2, padding=1)
            y = {tsx.ACT_RELU: F.relu, tsx.ACT_SIGMOID: torch.sigmoid}.get(kw["act"], lambda v: v)(y)
        elif op == "pool":
            y = lib_maxpool(xs[0])
        elif op == "concat":
            y = torch.cat(xs, 1)
        elif op == "add":
            y = xs[0] + xs[1]
        elif op == "relu":
            y = F.relu(xs[0])
        vals.append(y)
    return vals[-1][0].permute(1, 2, 0).numpy()


def main():
    test_dir = os.path.join(ROOT, "tests", "tessel", "native", "graph", "data", "app43")
    bench_dir = os.path.join(ROOT, "bench", "tessel", "model", "data")
    os.makedirs(test_dir, exist_ok=True)
    os.makedirs(bench_dir, exist_ok=True)

    nodes = graph(NARROW)
    params = make_weights(nodes, 43)
    tsx.write(os.path.join(test_dir, "app43.tsx"), to_model(nodes, params))
    image = np.random.default_rng(7).uniform(-1, 1, INPUT_SHAPE).astype(np.float32)
    with torch.no_grad():
        out = reference(nodes, params, image)
    image.astype("<f4").tofile(os.path.join(test_dir, "input.f32"))
    out.astype("<f4").tofile(os.path.join(test_dir, "expected.f32"))
    print("output", out.shape, "range", float(out.min()), float(out.max()), "mean", float(out.mean()))

    wide = graph(WIDE)
    tsx.write(os.path.join(bench_dir, "app43_wide.tsx"), to_model(wide, make_weights(wide, 44)))


if __name__ == "__main__":
    main()
