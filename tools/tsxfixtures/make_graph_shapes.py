#!/usr/bin/python3
"""Writes model files of unusual graph shapes and their expected outputs.

Each network is written field by field from the .tsx layout (no other
writer is used), and its outputs are computed here with numpy for two input
sizes.  Graphs: one output read by many layers (activations that run in
place among them), layers nobody reads, several outputs including
intermediate ones that later layers read too, joins of joins and of one
layer twice, a three-input join and a join along the rows.

Files: tests/tessel/native/graph/data/shapes/<name>.tsx, and per input size
<name>.<h>x<w>.in (float32 input), <name>.<h>x<w>.out<k> (float32 output
k), all raw little-endian float32, and <name>.<h>x<w>.shapes (one line of
sizes per output).  Run once with /usr/bin/python3.
"""
import os
import struct

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "tessel", "native", "graph", "data", "shapes")

T_INPUT, T_CONV, T_POOL, T_CONCAT, T_DECONV, T_ACT, T_CROPTO, T_ADD, T_UP, T_MUL = 0, 1, 2, 3, 4, 6, 7, 8, 9, 18
P_NAME, P_SIZE, P_STRIDES, P_PADDING, P_ACT, P_POOL, P_SHAPE, P_WEIGHTS, P_BIAS, P_RESIZE, P_AXIS = (
    1, 3, 4, 6, 7, 10, 12, 13, 14, 15, 19)
RELU, SIGMOID, SOFTMAX, TANH = 1, 2, 6, 7


def i32(v):
    return struct.pack("<i", v)


def f32s(values):
    return np.asarray(values, dtype="<f4").tobytes()


class Net:
    """Records in file order; each record also knows how to compute itself."""

    def __init__(self, name, channels):
        self.name = name
        self.records = []  # (bytes, compute(inputs) -> array, input ids)
        self.channels = channels
        self.rng = np.random.default_rng(sum(map(ord, name)))
        self.add(self.record(T_INPUT, [], self.tuple(P_SHAPE, [8, 12, channels])), None, [])

    # Property encodings.
    @staticmethod
    def tuple(pid, values):
        return i32(pid) + i32(1) + i32(len(values)) + b"".join(i32(0) + i32(v) for v in values)

    @staticmethod
    def enum(pid, v):
        return i32(pid) + i32(2) + i32(v)

    @staticmethod
    def integer(pid, v):
        return i32(pid) + i32(0) + i32(v)

    @staticmethod
    def text(pid, s):
        b = s.encode()
        return i32(pid) + i32(3) + i32(len(b)) + b

    def record(self, rtype, inputs, *props):
        index = len(self.records)
        body = i32(rtype) + i32(index) + i32(len(inputs)) + b"".join(i32(k) for k in inputs)
        body += self.text(P_NAME, "n%d" % index)
        return body + b"".join(props) + i32(0)

    def add(self, data, compute, inputs):
        self.records.append((data, compute, inputs))
        return len(self.records) - 1

    # Layers.
    def conv(self, src, out_channels, k=3, act=0):
        cin = self.out_channels(src)
        w = self.rng.uniform(-1, 1, size=(k, k, cin, out_channels)).astype(np.float32)
        w = (w * 64).round() / 64  # sums of bytes exact in single precision
        b = self.rng.uniform(-0.5, 0.5, size=out_channels).astype(np.float32)
        props = [self.tuple(P_STRIDES, [1, 1]), self.enum(P_PADDING, 0), self.enum(P_ACT, act),
                 i32(P_WEIGHTS) + i32(4) + b"".join(i32(d) for d in w.shape) + f32s(w.ravel()),
                 i32(P_BIAS) + i32(6) + i32(out_channels) + f32s(b)]

        def compute(x):
            x = x[0].astype(np.float64)
            h, wd, _ = x.shape
            p = k // 2
            padded = np.zeros((h + k - 1, wd + k - 1, cin))
            padded[p:p + h, p:p + wd] = x
            y = np.zeros((h, wd, out_channels)) + b
            for dy in range(k):
                for dx in range(k):
                    y += padded[dy:dy + h, dx:dx + wd] @ w[dy, dx].astype(np.float64)
            return activate(act, y)

        n = self.add(self.record(T_CONV, [src], *props), compute, [src])
        self.channels_of[n] = out_channels
        return n

    def deconv(self, src, out_channels, act=0):
        # 4 x 4, stride 2, same: twice the input's size.  Stored [kh, kw,
        # out, in]; out[2i + dy - 1, 2j + dx - 1] += x[i, j] w[dy, dx].
        cin = self.out_channels(src)
        w = (self.rng.uniform(-1, 1, size=(4, 4, out_channels, cin)) * 64).round().astype(np.float32) / 64
        b = self.rng.uniform(-0.5, 0.5, size=out_channels).astype(np.float32)
        props = [self.tuple(P_STRIDES, [2, 2]), self.enum(P_PADDING, 0), self.enum(P_ACT, act),
                 i32(P_WEIGHTS) + i32(4) + b"".join(i32(d) for d in w.shape) + f32s(w.ravel()),
                 i32(P_BIAS) + i32(6) + i32(out_channels) + f32s(b)]

        def compute(x):
            x = x[0].astype(np.float64)
            h, wd, _ = x.shape
            y = np.zeros((2 * h + 2, 2 * wd + 2, out_channels))
            for dy in range(4):
                for dx in range(4):
                    y[dy:dy + 2 * h:2, dx:dx + 2 * wd:2] += x @ w[dy, dx].astype(np.float64).T
            return activate(act, y[1:1 + 2 * h, 1:1 + 2 * wd] + b)

        n = self.add(self.record(T_DECONV, [src], *props), compute, [src])
        self.channels_of[n] = out_channels
        return n

    def act(self, src, code):
        n = self.add(self.record(T_ACT, [src], self.enum(P_ACT, code)), lambda x: activate(code, x[0]), [src])
        self.channels_of[n] = self.out_channels(src)
        return n

    def add_(self, *inputs):
        n = self.add(self.record(T_ADD, list(inputs)), lambda x: sum(x[1:], x[0]), list(inputs))
        self.channels_of[n] = self.out_channels(inputs[0])
        return n

    def mul(self, a, b):
        n = self.add(self.record(T_MUL, [a, b]), lambda x: x[0] * x[1], [a, b])
        self.channels_of[n] = self.out_channels(a)
        return n

    def concat(self, inputs, axis=-1):
        # The file counts a leading batch axis: 3 is the channels, 1 the rows.
        n = self.add(self.record(T_CONCAT, inputs, self.integer(P_AXIS, axis)),
                     lambda x: np.concatenate(x, axis=-1 if axis == -1 else axis - 1), inputs)
        self.channels_of[n] = sum(self.out_channels(i) for i in inputs) if axis in (-1, 3) else self.out_channels(
            inputs[0])
        return n

    def pool(self, src):
        def compute(x):
            x = x[0]
            h, w = x.shape[0] // 2 * 2, x.shape[1] // 2 * 2
            v = x[:h, :w].reshape(h // 2, 2, w // 2, 2, -1)
            return v.max(axis=(1, 3))

        n = self.add(self.record(T_POOL, [src], self.tuple(P_POOL, [2, 2]), self.tuple(P_STRIDES, [2, 2]),
                                 self.enum(P_PADDING, 1)), compute, [src])
        self.channels_of[n] = self.out_channels(src)
        return n

    def upsample(self, src):
        # Nearest neighbour, factor 2 both ways.
        n = self.add(self.record(T_UP, [src], self.tuple(P_SIZE, [2]), self.enum(P_RESIZE, 0)),
                     lambda x: x[0].repeat(2, axis=0).repeat(2, axis=1), [src])
        self.channels_of[n] = self.out_channels(src)
        return n

    def cut_to(self, src, reference):
        # The first input's top left corner at the second's height and width.
        def compute(x):
            return x[0][:x[1].shape[0], :x[1].shape[1]]

        n = self.add(self.record(T_CROPTO, [src, reference]), compute, [src, reference])
        self.channels_of[n] = self.out_channels(src)
        return n

    channels_of = None

    def out_channels(self, n):
        return self.channels if n == 0 else self.channels_of[n]

    def forward(self, x, outputs):
        memo = {0: x.astype(np.float64)}

        def value(n):
            if n not in memo:
                _, compute, inputs = self.records[n]
                memo[n] = compute([value(i) for i in inputs])
            return memo[n]

        return [value(o) for o in outputs]

    def write(self, outputs, sizes, whole=False):
        data = b"tsx1" + i32(len(self.records)) + b"".join(r[0] for r in self.records)
        data += i32(-len(outputs)) + b"".join(i32(o) for o in outputs)
        with open(os.path.join(OUT, self.name + ".tsx"), "wb") as f:
            f.write(data)
        rng = np.random.default_rng(len(self.records))
        for h, w in sizes:
            # Whole numbers 0 ... 255 stand for a photograph's bytes.
            x = (rng.integers(0, 256, size=(h, w, self.channels)) if whole else rng.uniform(
                -2, 2, size=(h, w, self.channels))).astype(np.float32)
            stem = os.path.join(OUT, "%s.%dx%d" % (self.name, h, w))
            with open(stem + ".in", "wb") as f:
                f.write(f32s(x.ravel()))
            shapes = []
            for k, y in enumerate(self.forward(x, outputs)):
                with open(stem + ".out%d" % k, "wb") as f:
                    f.write(f32s(y.ravel()))
                shapes.append(" ".join(str(d) for d in y.shape))
            with open(stem + ".shapes", "w") as f:
                f.write("\n".join(shapes) + "\n")


def activate(code, x):
    if code == 0:
        return x
    if code == RELU:
        return np.maximum(x, 0)
    if code == SIGMOID:
        return 1 / (1 + np.exp(-x))
    if code == TANH:
        return np.tanh(x)
    if code == SOFTMAX:
        e = np.exp(x - x.max(axis=-1, keepdims=True))
        return e / e.sum(axis=-1, keepdims=True)
    raise ValueError(code)


def new(name, channels=3):
    n = Net(name, channels)
    n.channels_of = {}
    return n


SIZES = [(8, 12), (5, 7)]


def fan_out():
    # One convolution read by six layers: activations that cannot fold into
    # it (it has other readers) and run in place, sums and products of it
    # with them, a join of it with one of them.
    n = new("fanout")
    a = n.conv(0, 4)
    r = n.act(a, RELU)
    s = n.act(a, SIGMOID)
    t = n.act(a, TANH)
    m = n.mul(s, a)
    p = n.add_(a, r)
    j = n.concat([r, a])
    q = n.add_(m, t)
    last = n.conv(j, 4, k=1)
    total = n.add_(n.add_(p, q), last)
    n.write([total, a, r, j], SIZES)


def unread_and_intermediate_outputs():
    # Layers nobody reads (a convolution, its activation, a join) and
    # outputs that later layers read: the second output feeds the first, the
    # third is an activation of the second.
    n = new("unread")
    a = n.conv(0, 3)
    n.conv(a, 5)  # read by nobody
    b = n.conv(a, 3, act=RELU)
    dead = n.act(b, SIGMOID)
    n.concat([dead, b])  # read by nobody
    c = n.act(b, TANH)
    d = n.add_(c, a)
    e = n.conv(d, 2, k=1)
    small = n.pool(e)
    n.write([e, d, c, a, small], SIZES)


def joins():
    # Joins of joins, one layer joined with itself, a three-input join and
    # a join along the rows, every one read further.
    n = new("joins")
    a = n.conv(0, 2)
    b = n.conv(0, 3)
    ab = n.concat([a, b])  # linkable: two convolutions read only here
    twice = n.concat([ab, ab])  # one layer twice
    c = n.conv(0, 1)
    d = n.conv(c, 2)
    three = n.concat([d, c, a])
    e = n.conv(twice, 2, k=1)
    f = n.conv(three, 2, k=1)
    g = n.concat([e, f])  # both linkable
    h = n.concat([g, n.act(g, RELU)])
    out = n.conv(h, 3, k=1, act=SIGMOID)
    n.write([out, twice, three], SIZES)


def row_join():
    n = new("rowjoin")
    a = n.conv(0, 2)
    b = n.conv(0, 2)
    rows = n.concat([a, b], axis=1)
    cols = n.concat([rows, rows], axis=2)
    out = n.conv(cols, 2, k=1)
    n.write([out, rows], SIZES)


def output_read_by_many():
    # The first output is also the input of every later layer; one of them
    # is an activation, which must not fold into an output.
    n = new("outputreaders")
    a = n.conv(0, 3)
    r = n.act(a, RELU)
    s = n.act(r, SIGMOID)
    j = n.concat([a, s])
    b = n.conv(j, 3, k=1)
    n.write([a, b, r, s], SIZES)


def many_inputs():
    # A join of three inputs naming one layer twice, a sum of three naming
    # one layer twice, a soft-max among an output's readers; outputs that
    # name the model's input and one layer twice.
    n = new("manyinputs")
    a = n.conv(0, 2)
    b = n.conv(0, 2)
    j = n.concat([a, b, a])
    s = n.add_(a, a, b)
    soft = n.act(s, SOFTMAX)
    r = n.act(s, RELU)
    out = n.conv(n.concat([j, soft, r]), 3, k=1)
    n.write([out, 0, s, out, soft], SIZES)


def outputs_before_their_producers():
    # Activations listed as outputs before the layers they read, which are
    # outputs too: an activation never folds into a layer the caller reads.
    n = new("foldorder")
    a = n.conv(0, 3)
    r = n.act(a, RELU)
    b = n.conv(r, 2, k=1)
    s = n.act(b, SIGMOID)
    t = n.act(s, TANH)
    n.write([r, t, s, a, b], SIZES)


def raw_input_readers():
    # The model's input read by a 3 x 3 convolution (which takes bytes; the
    # first output, so the first layer) and by layers that do not: a sum
    # with it, a 1 x 1 convolution, a pooling.
    n = new("inputreaders")
    a = n.conv(0, 3)
    s = n.add_(a, 0)
    p = n.conv(0, 2, k=1)
    j = n.concat([s, p])
    m = n.pool(0)
    n.write([a, j, m], SIZES, whole=True)


def encoder_decoder():
    # Joins of an encoder output that a pooling reads too with a transposed
    # convolution (partly linked: the encoder output is copied), and of a
    # convolution read only by its join with one (the convolution linked),
    # at input sizes that change between runs.
    n = new("encdec")
    e1 = n.conv(0, 4, act=RELU)
    e2 = n.conv(n.pool(e1), 4, act=RELU)
    d = n.deconv(e2, 3, act=RELU)
    j = n.concat([e1, d])
    f = n.conv(0, 2)
    d2 = n.deconv(e2, 2)
    j2 = n.concat([d2, f])
    out = n.conv(n.concat([j, j2]), 2, k=1, act=SIGMOID)
    n.write([out, e2], [(8, 12), (6, 10)])


def cut_up_sampling():
    # An up-sampling cut to the input's size by the producer itself (it
    # makes the asked size), at input sizes that change between runs; and
    # one whose output another layer reads too, which the cut copies.
    n = new("cutto")
    a = n.conv(0, 2)
    up = n.upsample(a)
    cut = n.cut_to(up, 0)
    s = n.add_(cut, a)
    up2 = n.upsample(n.conv(a, 2, k=1))
    cut2 = n.cut_to(up2, a)
    pooled = n.pool(up2)
    t = n.add_(n.add_(cut2, pooled), s)
    n.write([t, cut], SIZES)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    fan_out()
    unread_and_intermediate_outputs()
    joins()
    row_join()
    output_read_by_many()
    cut_up_sampling()
    many_inputs()
    outputs_before_their_producers()
    raw_input_readers()
    encoder_decoder()
