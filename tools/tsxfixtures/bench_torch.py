"""Times the benchmark network (bench/tessel/model/data/app43_wide.tsx) in
PyTorch on the processor, for comparison with tessel_model_bench.

Usage: /usr/bin/python3 tools/tsxfixtures/bench_torch.py [repeats]

The graph is read back from the `.tsx` file with the project's reader
(tools/train/tsx.py) and run with PyTorch's own operators in float32, NCHW,
at 512x1024 and 384x512 with 1, 2 and 4 threads; the median of the repeats
is printed per case.
"""

import os
import statistics
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import tsx  # noqa: E402
from nets import lib_maxpool  # noqa: E402


def forward_fn(model):
    ops = []
    for rec in model.layers:
        w = rec.get(tsx.P_WEIGHTS)
        b = rec.get(tsx.P_BIAS)
        if rec.type == tsx.CONV2D:
            wt = torch.from_numpy(np.ascontiguousarray(w.transpose(3, 2, 0, 1)))  # [out, in, kh, kw]
            ops.append(("conv", rec.inputs, wt, torch.from_numpy(b), w.shape[0] // 2, rec.get(tsx.P_ACTIVATION, 0)))
        elif rec.type == tsx.DECONV2D:
            wt = torch.from_numpy(np.ascontiguousarray(w.transpose(3, 2, 0, 1)))  # [in, out, kh, kw]
            ops.append(("deconv", rec.inputs, wt, torch.from_numpy(b), 1, rec.get(tsx.P_ACTIVATION, 0)))
        elif rec.type == tsx.MAXPOOL2D:
            # the record's lists are width first; the pooling takes (height, width)
            (kx, ky), (sx, sy) = rec.get(tsx.P_POOL), rec.get(tsx.P_STRIDES)
            ops.append(("pool", rec.inputs, (ky, kx), (sy, sx), None, 0))
        elif rec.type == tsx.UPSAMPLING2D:
            ops.append(("up", rec.inputs, tuple(rec.get(tsx.P_SIZE)), None, None, 0))
        else:
            ops.append(({tsx.INPUT: "input", tsx.CONCAT: "concat", tsx.ADD: "add",
                         tsx.ACTIVATION: "relu"}[rec.type], rec.inputs, None, None, None,
                        rec.get(tsx.P_ACTIVATION, 0)))

    def act(y, code):
        return F.relu(y) if code == tsx.ACT_RELU else torch.sigmoid(y) if code == tsx.ACT_SIGMOID else y

    def forward(x):
        vals = []
        for op in ops:
            xs = [vals[j] for j in op[1]]
            kind = op[0]
            if kind == "input":
                y = x
            elif kind == "conv":
                y = act(F.conv2d(xs[0], op[2], op[3], padding=op[4]), op[5])
            elif kind == "deconv":
                y = act(F.conv_transpose2d(xs[0], op[2], op[3], stride=2, padding=1), op[5])
            elif kind == "pool":
                y = lib_maxpool(xs[0], op[2], op[3])
            elif kind == "up":
                y = xs[0].repeat_interleave(op[2][0], 2).repeat_interleave(op[2][1], 3)
            elif kind == "concat":
                y = torch.cat(xs, 1)
            elif kind == "add":
                y = act(xs[0] + xs[1], op[5])
            else:
                y = F.relu(xs[0])
            vals.append(y)
        return vals[-1]

    return forward


def median_ms(forward, x, threads, repeats):
    """Median time of forward(x) in ms on `threads` threads, after one warm-up run."""
    torch.set_num_threads(threads)
    with torch.no_grad():
        forward(x)
        times = []
        for _ in range(repeats):
            t0 = time.perf_counter()
            forward(x)
            times.append(time.perf_counter() - t0)
    return 1000 * statistics.median(times)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    model = tsx.read(os.path.join(ROOT, "bench", "tessel", "model", "data", "app43_wide.tsx"))
    forward = forward_fn(model)
    for h, w in ((512, 1024), (384, 512)):
        x = torch.from_numpy(np.random.default_rng(0).uniform(-1, 1, (1, 3, h, w)).astype(np.float32))
        for threads in (1, 2, 4):
            print("torch %s  %4dx%-4d threads %d  %8.1f ms" % (torch.__version__, h, w, threads,
                                                             median_ms(forward, x, threads, repeats)))


if __name__ == "__main__":
    main()
