"""Writes a `.tsx` network as an ONNX model, for timing the same network in
ONNX Runtime (bench/app, app_network_peers_bench; scripts/bench.sh runs
this script).

Usage: /usr/bin/python3 tools/tsxfixtures/tsx_to_onnx.py MODEL.tsx HEIGHT WIDTH OUT.onnx

The graph is read with the project's reader (tools/train/tsx.py) and written
for one fixed input size, NCHW Float32, input "input" [1, 3, HEIGHT, WIDTH],
output "output".  The layers of the shipped networks are covered: the input,
3x3 and 1x1 convolutions with the library's same padding, 4x4/2
deconvolutions, max pooling with the library's padding (asymmetric pads
where the window overhangs: MaxPool's pads, so no padding copy), addition,
concatenation of channels, and the linear, ReLU and sigmoid activations.
Anything else is refused with its layer named.

The file is encoded here directly (the ONNX protocol-buffer messages, a
handful of fields each), so the script needs no ONNX package: numpy and the
project's reader only.  Its output is checked against the PyTorch mirror of
the same file by `bench_onnx_serve.js --check` (see docs/benchmarks.md).
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "train"))
import tsx  # noqa: E402

IR_VERSION = 8
OPSET = 17
FLOAT = 1  # TensorProto.DataType
ATTR_INT, ATTR_INTS = 2, 7  # AttributeProto.AttributeType


# ------------------------------------------------ protocol-buffer encoding

def _varint(v):
    v &= (1 << 64) - 1  # negative int64 values as ten bytes
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _int(field, v):
    return _varint(field << 3) + _varint(int(v))


def _bytes(field, data):
    if isinstance(data, str):
        data = data.encode()
    return _varint(field << 3 | 2) + _varint(len(data)) + data


def attr_int(name, v):
    return _bytes(1, name) + _int(20, ATTR_INT) + _int(3, v)


def attr_ints(name, values):
    return _bytes(1, name) + _int(20, ATTR_INTS) + b"".join(_int(8, v) for v in values)


def node(op, inputs, output, *attrs):
    return (b"".join(_bytes(1, i) for i in inputs) + _bytes(2, output) + _bytes(3, output) + _bytes(4, op) +
            b"".join(_bytes(5, a) for a in attrs))


def tensor(name, arr):
    arr = np.ascontiguousarray(arr, "<f4")
    return b"".join(_int(1, d) for d in arr.shape) + _int(2, FLOAT) + _bytes(8, name) + _bytes(9, arr.tobytes())


def value_info(name, shape):
    dims = b"".join(_bytes(1, _int(1, d)) for d in shape)
    tensor_type = _int(1, FLOAT) + _bytes(2, dims)
    return _bytes(1, name) + _bytes(2, _bytes(1, tensor_type))


def model(nodes, initializers, inputs, outputs):
    graph = (b"".join(_bytes(1, n) for n in nodes) + _bytes(2, "tsx") +
             b"".join(_bytes(5, t) for t in initializers) +
             b"".join(_bytes(11, v) for v in inputs) + b"".join(_bytes(12, v) for v in outputs))
    opset = _bytes(1, "") + _int(2, OPSET)
    return _int(1, IR_VERSION) + _bytes(2, "corvane tsx_to_onnx") + _bytes(7, graph) + _bytes(8, opset)


# ------------------------------------------------------------- the graph

def pool_pads(n, k, s):
    """(lead, trail) of the library's padding mode 0 for one axis."""
    out = (n + s - 1) // s
    t = max(0, s * (out - 1) + k - n)
    return t >> 1, t - (t >> 1)


def convert(m, height, width):
    nodes, inits = [], []
    names, shapes = [], []  # per record: its output's name and (C, H, W)

    def activated(i, y, code):
        if code == tsx.ACT_LINEAR:
            return y
        op = {tsx.ACT_RELU: "Relu", tsx.ACT_SIGMOID: "Sigmoid"}.get(code)
        if op is None:
            raise SystemExit("record %d: activation %d has no ONNX form here" % (i, code))
        nodes.append(node(op, [y], y + "_act"))
        return y + "_act"

    for i, rec in enumerate(m.layers):
        ins = [names[j] for j in rec.inputs]
        y = "r%d" % i
        act = rec.get(tsx.P_ACTIVATION, 0)
        if rec.type == tsx.INPUT:
            c = (rec.get(tsx.P_SHAPE) or [0, 0, 3])[2] or 3
            if c != 3:
                raise SystemExit("only 3-channel inputs are written")
            y, shape = "input", (3, height, width)
        elif rec.type in (tsx.CONV2D, tsx.DECONV2D):
            w, b = rec.get(tsx.P_WEIGHTS), rec.get(tsx.P_BIAS)
            kh, kw = w.shape[:2]
            inits.append(tensor(y + "_w", w.transpose(3, 2, 0, 1)))
            bias = b if b is not None else np.zeros(w.shape[3] if rec.type == tsx.CONV2D else w.shape[2], np.float32)
            inits.append(tensor(y + "_b", bias))
            c_in, h, wd = shapes[rec.inputs[0]]
            if rec.type == tsx.CONV2D:
                if list(rec.get(tsx.P_STRIDES)) not in ([1], [1, 1]) or kh % 2 == 0 or kw % 2 == 0 or \
                        rec.get(tsx.P_PADDING, 0) != tsx.PAD_SAME:
                    raise SystemExit("record %d: only stride-1 odd-sized same-padded convolutions" % i)
                nodes.append(node("Conv", [ins[0], y + "_w", y + "_b"], y, attr_ints("kernel_shape", [kh, kw]),
                                  attr_ints("pads", [kh // 2, kw // 2, kh // 2, kw // 2])))
                shape = (w.shape[3], h, wd)
            else:
                if (kh, kw) != (4, 4) or list(rec.get(tsx.P_STRIDES)) != [2, 2]:
                    raise SystemExit("record %d: only 4x4/2 deconvolutions" % i)
                nodes.append(node("ConvTranspose", [ins[0], y + "_w", y + "_b"], y, attr_ints("kernel_shape", [4, 4]),
                                  attr_ints("strides", [2, 2]), attr_ints("pads", [1, 1, 1, 1])))
                shape = (w.shape[2], 2 * h, 2 * wd)
            y = activated(i, y, act)
        elif rec.type == tsx.MAXPOOL2D:
            # the record's lists are width first
            (kx, ky), (sx, sy) = rec.get(tsx.P_POOL), rec.get(tsx.P_STRIDES)
            c, h, wd = shapes[rec.inputs[0]]
            (t, bt), (lf, rt) = pool_pads(h, ky, sy), pool_pads(wd, kx, sx)
            nodes.append(node("MaxPool", ins, y, attr_ints("kernel_shape", [ky, kx]), attr_ints("strides", [sy, sx]),
                              attr_ints("pads", [t, lf, bt, rt])))
            shape = (c, (h + sy - 1) // sy, (wd + sx - 1) // sx)
        elif rec.type == tsx.ADD:
            nodes.append(node("Add", ins, y))
            shape = shapes[rec.inputs[0]]
            y = activated(i, y, act)
        elif rec.type == tsx.CONCAT:
            if rec.get(tsx.P_AXIS, -1) not in (-1, 3):
                raise SystemExit("record %d: only channel concatenation" % i)
            nodes.append(node("Concat", ins, y, attr_int("axis", 1)))
            first = shapes[rec.inputs[0]]
            shape = (sum(shapes[j][0] for j in rec.inputs), first[1], first[2])
        elif rec.type == tsx.ACTIVATION:
            y, shape = activated(i, ins[0], act), shapes[rec.inputs[0]]
        else:
            raise SystemExit("record %d: %s has no ONNX form here" % (i, tsx.TYPE_NAMES.get(rec.type, rec.type)))
        names.append(y)
        shapes.append(shape)

    last = m.outputs[0]
    nodes.append(node("Identity", [names[last]], "output"))
    return model(nodes, inits, [value_info("input", (1, 3, height, width))],
                 [value_info("output", (1,) + tuple(shapes[last]))])


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__.split("\n\n")[1])
    path, height, width, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    data = convert(tsx.read(path), height, width)
    tmp = out + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
