"""Pure-numpy forward pass of a `.tsx` model, with the library's layer
geometry.

A cross-check of the library (`evaluate --numpy`) and of the export in the
training tests; `evaluate` itself runs the networks through the library.  It
covers the layer records the two networks use (InputLayer, Conv2D stride 1
"same", MaxPool2D mode 0, nearest UpSampling2D, Deconv2D 4x4/2 "same",
Concatenate, Add) and activations linear, ReLU and sigmoid.
"""

import numpy as np

import tsx


def _act(x, code):
    if code == tsx.ACT_RELU:
        return np.maximum(x, 0, out=x)
    if code == tsx.ACT_SIGMOID:
        return (1.0 / (1.0 + np.exp(-x.astype(np.float64)))).astype(np.float32)
    if code == tsx.ACT_LINEAR:
        return x
    raise NotImplementedError("activation %d" % code)


def conv_same(x, w, b):
    """x [H, W, C]; w file layout [kh, kw, in, out]; stride 1, "same"."""
    kh, kw, cin, cout = w.shape
    h, wd, c = x.shape
    assert c == cin, "input channels %d, weights %d" % (c, cin)
    ty, tx = kh - 1, kw - 1
    py, px = ty - ((ty + 1) >> 1), tx - ((tx + 1) >> 1)
    xp = np.zeros((h + ty, wd + tx, c), np.float32)
    xp[py:py + h, px:px + wd] = x
    out = np.broadcast_to(b.astype(np.float32), (h * wd, cout)).copy()
    for i in range(kh):
        for j in range(kw):
            out += xp[i:i + h, j:j + wd].reshape(-1, c) @ w[i, j]
    return out.reshape(h, wd, cout)


def maxpool(x, kx=3, ky=3, sx=2, sy=2):
    h, w, c = x.shape
    oh, ow = (h + sy - 1) // sy, (w + sx - 1) // sx
    ty, tx = sy * (oh - 1) + ky - h, sx * (ow - 1) + kx - w
    py, px = ty >> 1, tx >> 1
    xp = np.full((max(h, sy * (oh - 1) + ky - py) + py + ky, max(w, sx * (ow - 1) + kx - px) + px + kx, c),
                 -np.inf, np.float32)
    xp[py:py + h, px:px + w] = x
    out = np.full((oh, ow, c), -np.inf, np.float32)
    for i in range(ky):
        for j in range(kx):
            np.maximum(out, xp[i:i + sy * oh:sy, j:j + sx * ow:sx][:oh, :ow], out=out)
    return out


def deconv_same(x, w, b, s=2):
    """Transposed convolution; w file layout [kh, kw, out, in]; pad = s >> 1."""
    kh, kw, cout, cin = w.shape
    h, wd, c = x.shape
    assert c == cin
    pad = s >> 1
    oh, ow = (h - 1) * s - 2 * pad + kh, (wd - 1) * s - 2 * pad + kw
    full = np.zeros(((h - 1) * s + kh, (wd - 1) * s + kw, cout), np.float32)
    flat = x.reshape(-1, c)
    for i in range(kh):
        for j in range(kw):
            full[i:i + s * h:s, j:j + s * wd:s] += (flat @ w[i, j].T).reshape(h, wd, cout)
    return full[pad:pad + oh, pad:pad + ow] + b.astype(np.float32)


def run(model, x):
    """Runs a tsx.Model on x [H, W, 3] float32; answers the first output [H, W, C]."""
    vals = []
    for rec in model.layers:
        ins = [vals[i] for i in rec.inputs]
        act = rec.get(tsx.P_ACTIVATION, 0)
        t = rec.type
        if t == tsx.INPUT:
            y = x.astype(np.float32)
        elif t == tsx.CONV2D:
            assert rec.get(tsx.P_STRIDES, [1])[0] == 1 and rec.get(tsx.P_PADDING, 0) == tsx.PAD_SAME
            y = _act(conv_same(ins[0], rec.get(tsx.P_WEIGHTS), rec.get(tsx.P_BIAS)), act)
        elif t == tsx.DECONV2D:
            y = _act(deconv_same(ins[0], rec.get(tsx.P_WEIGHTS), rec.get(tsx.P_BIAS),
                                 rec.get(tsx.P_STRIDES)[0]), act)
        elif t == tsx.MAXPOOL2D:
            (kx, ky), (sx, sy) = rec.get(tsx.P_POOL), rec.get(tsx.P_STRIDES)
            y = maxpool(ins[0], kx, ky, sx, sy)
        elif t == tsx.UPSAMPLING2D:
            fy, fx = rec.get(tsx.P_SIZE)
            y = np.repeat(np.repeat(ins[0], fy, axis=0), fx, axis=1)
        elif t == tsx.CONCAT:
            y = np.concatenate(ins, axis=2)
        elif t == tsx.ADD:
            y = _act(ins[0] + ins[1], act)
        else:
            raise NotImplementedError("layer type %d" % t)
        vals.append(y)
    return vals[model.outputs[0]]
