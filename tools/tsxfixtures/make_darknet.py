"""Writes the Darknet importer fixtures of the host model API tests.

Usage: /usr/bin/python3 tools/tsxfixtures/make_darknet.py
Output, committed; the tests never need Python:
  tests/tessel/host/data/darknet/small.cfg, small.weights, small_input.txt,
      small_reference.txt: a small network (3 -> 8 convolution with batch
      normalisation and leaky, max pooling 2/2, 8 -> 16 with batch
      normalisation, 1 x 1 linear, a two-entry route, a reorganisation), its
      weights with seeded values (every kernel value distinct), an input
      image and the output computed here in double precision;
  tests/tessel/host/DarknetParserCases.inc: the line patterns and whole
      configurations as Python's re.search reads them (bytes patterns, so
      white space is ASCII), as C++ table rows.
"""

import os
import re
import struct

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "tessel", "host")
OUT = os.path.join(TESTS, "data", "darknet")

SECTION = re.compile(rb"\[(.*)\]")
KEY = re.compile(rb"(\S+)\s*=\s*(.*)")

# ---- the small network

SMALL_CFG = """[net]
# input 12 wide, 8 high
width=12
height=8
channels=3

[convolutional]
batch_normalize=1
filters=8
size=3
stride=1
pad=1
activation=leaky

[maxpool]
size=2
stride=2

[convolutional]
batch_normalize = 1
filters=16
size=3
stride=1
pad=1
activation=leaky

[convolutional]
filters=8
size=1
stride=1
pad=1
activation=linear

[route]
layers=-1,-2

[reorg]
stride=2
"""


def distinct(rng, n, scale):
    """n distinct values in [-scale, scale), shuffled."""
    v = (np.arange(n, dtype=np.float64) - n / 2) / n * 2 * scale
    rng.shuffle(v)
    return v.astype(np.float32)


def axis(size, kernel, stride):
    """The library's "same" output size and leading padding of one axis."""
    out = (size + stride - 1) // stride
    t = (out - 1) * stride + kernel - size
    half = (t + 1) // 2 if t + 1 >= 0 else -((-(t + 1) + 1) // 2)
    return out, t - half


def conv_same(x, kernel, bias, stride):
    """x [h, w, c]; kernel [filters, c, k, k] in Darknet's order."""
    h, w, c = x.shape
    f, _, k, _ = kernel.shape
    oh, top = axis(h, k, stride)
    ow, left = axis(w, k, stride)
    out = np.zeros((oh, ow, f))
    for oy in range(oh):
        for ox in range(ow):
            for dy in range(k):
                for dx in range(k):
                    iy, ix = oy * stride - top + dy, ox * stride - left + dx
                    if 0 <= iy < h and 0 <= ix < w:
                        out[oy, ox] += kernel[:, :, dy, dx] @ x[iy, ix]
    return out + bias


def fold(kernel, bias, scales, means, variances):
    """The normalisation fold: factor = scale / (sqrt(var) + 1e-6 in single)."""
    factor = scales.astype(np.float64) / (np.sqrt(variances.astype(np.float64)) + float(np.float32(1e-6)))
    return kernel * factor[:, None, None, None], bias - factor * means


def leaky(x):
    return np.where(x < 0, 0.1 * x, x)


def maxpool2(x):
    h, w, c = x.shape
    return x.reshape(h // 2, 2, w // 2, 2, c).max(axis=(1, 3))


def reorg(x, s):
    """The library's reorganisation, on the channels-first flat order."""
    h, w, c = x.shape
    flat = x.transpose(2, 0, 1).reshape(-1)
    j = np.arange(flat.size)
    i, row, k = j % w, (j // w) % h, j // (w * h)
    reduced = c // (s * s)
    c2, o = k % reduced, k // reduced
    w2, h2 = i * s + o % s, row * s + o // s
    out = flat[w2 + w * s * (h2 + h * s * c2)]
    return out.reshape(c * s * s, h // s, w // s).transpose(1, 2, 0)


def weight_maker(rng, blocks):
    """A convolution's weights in the file's order (bias, then the batch
    normalisation's scales, means and variances when it has one, then the
    kernel), appended to blocks; answers the kernel and bias in double
    precision with the normalisation folded in."""
    def conv_weights(filters, channels, k, normalise):
        bias = (rng.uniform(-0.5, 0.5, filters)).astype(np.float32)
        blocks.append(bias)
        norm = None
        if normalise:
            scales = rng.uniform(0.5, 1.5, filters).astype(np.float32)
            means = rng.uniform(-0.3, 0.3, filters).astype(np.float32)
            variances = rng.uniform(0.2, 2.0, filters).astype(np.float32)
            blocks.extend([scales, means, variances])
            norm = (scales, means, variances)
        kernel = distinct(rng, filters * channels * k * k, 0.5).reshape(filters, channels, k, k)
        blocks.append(kernel.reshape(-1))
        kd, bd = kernel.astype(np.float64), bias.astype(np.float64)
        if norm:
            kd, bd = fold(kd, bd, *norm)
        return kd, bd
    return conv_weights


def small():
    rng = np.random.default_rng(75)
    blocks = []

    conv_weights = weight_maker(rng, blocks)

    c1 = conv_weights(8, 3, 3, True)
    c2 = conv_weights(16, 8, 3, True)
    c3 = conv_weights(8, 16, 1, False)
    image = rng.uniform(-1, 1, (8, 12, 3)).astype(np.float32)

    x = image.astype(np.float64)
    a = leaky(conv_same(x, *c1, 1))
    p = maxpool2(a)
    b = leaky(conv_same(p, *c2, 1))
    d = conv_same(b, *c3, 1)
    joined = np.concatenate([d, b], axis=2)
    out = reorg(joined, 2)

    with open(os.path.join(OUT, "small.cfg"), "w", newline="\n") as f:
        f.write(SMALL_CFG)
    with open(os.path.join(OUT, "small.weights"), "wb") as f:
        f.write(struct.pack("<iiiq", 0, 2, 0, 32013312))
        for block in blocks:
            f.write(block.astype("<f4").tobytes())
    write_values(os.path.join(OUT, "small_input.txt"), image)
    write_values(os.path.join(OUT, "small_reference.txt"), out)


STRIDED_CFG = """# a configuration of odd sides and strides
  [net]
width = 11
height=9
channels=3
batch=1
; a line of neither kind, ignored
[convolutional]
batch_normalize=1
filters=4
size=3
stride=1
pad=1
activation=leaky

[maxpool]
size=2
stride=2

[convolutional]
filters=6
size=1
stride=2
pad=1

[route]
layers=-2

[convolutional]
filters=5
size=1
stride=2
pad=0
activation=relu

[route]
layers = -3, -1, -5

[maxpool]
size=3
stride=1

[route]
layers=-1,-1

[convolutional]
batch_normalize = 1
filters=7
size=3
stride=2
pad=1
activation=linear

[convolutional]
filters=3
size=5
stride=1
pad=1
activation=leaky

[route]
layers=-3

[convolutional]
filters=2
size=2
stride=3
pad=0
activation=linear
"""


def conv_valid(x, kernel, bias, stride):
    """No padding: (side - k) / stride + 1 windows along each axis."""
    h, w, c = x.shape
    f, _, k, _ = kernel.shape
    oh, ow = (h - k) // stride + 1, (w - k) // stride + 1
    out = np.zeros((oh, ow, f))
    for oy in range(oh):
        for ox in range(ow):
            window = x[oy * stride:oy * stride + k, ox * stride:ox * stride + k]
            out[oy, ox] = np.einsum("fcyx,yxc->f", kernel, window)
    return out + bias


def maxpool_same(x, k, stride):
    """The library's "same" pooling: windows cut at the edges, no padding values."""
    h, w, c = x.shape
    oh, top = axis(h, k, stride)
    ow, left = axis(w, k, stride)
    out = np.zeros((oh, ow, c))
    for oy in range(oh):
        for ox in range(ow):
            y0, x0 = oy * stride - top, ox * stride - left
            out[oy, ox] = x[max(0, y0):min(h, y0 + k), max(0, x0):min(w, x0 + k)].reshape(-1, c).max(axis=0)
    return out


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def strided():
    rng = np.random.default_rng(115)
    blocks = []

    conv_weights = weight_maker(rng, blocks)

    c1 = conv_weights(4, 3, 3, True)
    c3 = conv_weights(6, 4, 1, False)
    c5 = conv_weights(5, 4, 1, False)
    c9 = conv_weights(7, 22, 3, True)
    c10 = conv_weights(3, 7, 5, False)
    c12 = conv_weights(2, 22, 2, False)
    image = rng.uniform(-1, 1, (9, 11, 3)).astype(np.float32)

    x = image.astype(np.float64)
    a1 = leaky(conv_same(x, *c1, 1))          # 9 x 11 x 4
    a2 = maxpool_same(a1, 2, 2)               # 5 x 6 x 4
    a3 = sigmoid(conv_same(a2, *c3, 2))       # 3 x 3 x 6, the columns' padding -1
    a5 = np.maximum(conv_valid(a2, *c5, 2), 0)  # 3 x 3 x 5
    a6 = np.concatenate([a3, a5], axis=2)     # 3 x 3 x 11
    a7 = maxpool_same(a6, 3, 1)
    a8 = np.concatenate([a7, a7], axis=2)     # 3 x 3 x 22
    a9 = conv_same(a8, *c9, 2)                # 2 x 2 x 7
    a10 = leaky(conv_same(a9, *c10, 1))       # 2 x 2 x 3, padding 2
    out = conv_valid(a8, *c12, 3)             # 1 x 1 x 2, the last row and column unread
    assert out.shape == (1, 1, 2) and a10.shape == (2, 2, 3)

    with open(os.path.join(OUT, "strided.cfg"), "w", newline="\n") as f:
        f.write(STRIDED_CFG)
    with open(os.path.join(OUT, "strided.weights"), "wb") as f:
        f.write(struct.pack("<iiii", 0, 1, 7, 4096))
        for block in blocks:
            f.write(block.astype("<f4").tobytes())
        f.write(np.full(5, 1e6, dtype="<f4").tobytes())
    write_values(os.path.join(OUT, "strided_input.txt"), image)
    write_values(os.path.join(OUT, "strided_reference.txt"), out)
    write_values(os.path.join(OUT, "strided_section10.txt"), a10)


def write_values(path, a):
    with open(path, "w", newline="\n") as f:
        f.write(" ".join(str(d) for d in a.shape) + "\n")
        for v in a.reshape(-1):
            f.write(repr(float(v)) + "\n")


# ---- the parser table

LINES = [
    b"[net]", b"#[x]", b" #[x]", b"[a]b]", b"[a", b"a]", b"][", b"x [y] z", b"[]", b"[[a]]", b"[x]=1",
    b"x=[y]", b"batch_normalize=1", b"batch_normalize = 1", b"a=b=c", b"activation=leaky ", b"=x", b"x=",
    b" = 5", b"a= 5", b"a =b", b"==", b"k\t=\tv", b"a b=c", b"a b = c d", b"a=b c=d",
    b"  key  =  value with spaces  ", b"\x0bkey=\x0cv", b"k\xa0=v", b"k\x1c=v", b"no equals here", b"", b"   ",
    b"=", b"a=", b"a==b", b"a =", b"x y", b"[\x00]", b"k=\x00",
]

CONFIGS = [
    b"k=1\n[net]\nwidth=8\n",
    b"#[x]\n[a]\n #[b]\nq=1\n",
    b"[c]\r\nbatch_normalize=1\r\n[d]\nbatch_normalize = 1\n",
    b"[a\r]\nk=v\r\r\n",
    b"[s]\nk=1\nk=2\n",
    b"[s]\nclass_name=other\n",
    b"[s]\nactivation=leaky \n",
    b"[a]b]\na=b=c\n",
    b"",
    b"\n\n",
    b"[x]\n# k=1\nk = v # comment\n[y]",
    b"[x]\nstride=2\n  [y]  \n\tsize = 3\t\n",
]


def parse(text):
    text = text.replace(b"\r", b"")
    sections, current = [], None
    for line in text.split(b"\n"):
        if line.startswith(b"#"):
            continue
        m = SECTION.search(line)
        if m:
            if current is not None:
                sections.append(current)
            current = {b"class_name": m.group(1)}
            continue
        m = KEY.search(line)
        if m and current is not None:
            current[m.group(1)] = m.group(2)
    if current is not None:
        sections.append(current)
    return sections


def cstr(b):
    return '"' + "".join("\\%03o" % c if c < 32 or c >= 127 or c in b'"\\?' else chr(c) for c in b) + '"'


def literal(b):
    return "std::string(" + cstr(b) + ", " + str(len(b)) + ")"


def parser_table():
    rows = ["// Written by tools/tsxfixtures/make_darknet.py: Python's re.search with the",
            "// bytes patterns rb\"\\[(.*)\\]\" and rb\"(\\S+)\\s*=\\s*(.*)\".", "",
            "// {line, section matched, section group, key matched, key group 1, key group 2}",
            "#define DARKNET_LINE_CASES \\"]
    for line in LINES:
        s, k = SECTION.search(line), KEY.search(line)
        rows.append("  {%s, %s, %s, %s, %s, %s}, \\" % (
            literal(line), "true" if s else "false", literal(s.group(1) if s else b""),
            "true" if k else "false", literal(k.group(1) if k else b""), literal(k.group(2) if k else b"")))
    rows.append("")
    rows.append("// {configuration, sections: {{field, value}, ...} with fields in byte order}")
    rows.append("#define DARKNET_CONFIG_CASES \\")
    for text in CONFIGS:
        sections = ", ".join(
            "{" + ", ".join("{%s, %s}" % (literal(k), literal(v)) for k, v in sorted(s.items())) + "}"
            for s in parse(text))
        rows.append("  {%s, {%s}}, \\" % (literal(text), sections))
    rows.append("")
    with open(os.path.join(TESTS, "DarknetParserCases.inc"), "w", newline="\n") as f:
        f.write("\n".join(rows) + "\n")  # the last continuation ends on an empty line


def main():
    os.makedirs(OUT, exist_ok=True)
    small()
    strided()
    parser_table()
    print("Darknet fixtures in", os.path.normpath(OUT), "and", os.path.normpath(TESTS))


if __name__ == "__main__":
    main()
