"""Times the two shipped networks (assets/networks/crvs.tsx at 512x1024 and
tray.tsx at 384x512) in PyTorch on the processor, for comparison with the
bare network runs of app_networks_bench (bench/app).

Usage: /usr/bin/python3 tools/tsxfixtures/bench_networks_torch.py [repeats] [--check]
       /usr/bin/python3 tools/tsxfixtures/bench_networks_torch.py --serve MODEL.tsx HEIGHT WIDTH THREADS

Each graph is read with the project's reader (tools/train/tsx.py) and run
with PyTorch's own operators (bench_torch.forward_fn) in float32, NCHW,
with 1, 2 and 4 threads; the median of the repeats is printed per case.
With --check the PyTorch output is first compared with the library's own
on the same input (through tools/train/library.py, which needs a built
tsxrun).

With --serve the one network runs on THREADS threads for
app_network_peers_bench (bench/app), which drives it interleaved with the
library and ONNX Runtime: after two warm-up runs it prints "ready", then
answers each line "run" on standard input with the milliseconds of one
forward pass, timed here; end of input ends it.
"""

import os
import sys
import time

import numpy as np
import torch

from bench_torch import ROOT, forward_fn, median_ms, tsx

NETWORKS = (("crvs.tsx", 512, 1024), ("tray.tsx", 384, 512))


def check(path, forward, x):
    import library  # tools/train, on the path through bench_torch
    hwc = x[0].numpy().transpose(1, 2, 0)
    ours = library.Runner(path, threads=1).run(hwc)[..., 0]
    with torch.no_grad():
        theirs = forward(x)[0, 0].numpy()
    print("check %s: largest difference %.3g" % (os.path.basename(path), float(np.abs(ours - theirs).max())))


def serve(path, h, w, threads):
    forward = forward_fn(tsx.read(path))
    x = torch.from_numpy(np.random.default_rng(0).uniform(-0.5, 0.5, (1, 3, h, w)).astype(np.float32))
    torch.set_num_threads(threads)
    with torch.no_grad():
        for _ in range(2):
            forward(x)
        print("ready", flush=True)
        for line in sys.stdin:
            if line.strip() != "run":
                print("error bad request", flush=True)
                continue
            t0 = time.perf_counter()
            forward(x)
            print("%.3f" % (1000 * (time.perf_counter() - t0)), flush=True)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--serve":
        serve(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    args = [a for a in sys.argv[1:] if a != "--check"]
    repeats = int(args[0]) if args else 10
    for name, h, w in NETWORKS:
        path = os.path.join(ROOT, "assets", "networks", name)
        forward = forward_fn(tsx.read(path))
        # Values in the networks' input coding, (v - 128) / 255.
        x = torch.from_numpy(np.random.default_rng(0).uniform(-0.5, 0.5, (1, 3, h, w)).astype(np.float32))
        if "--check" in sys.argv[1:]:
            check(path, forward, x)
        for threads in (1, 2, 4):
            print("torch %s  %-8s %4dx%-4d threads %d  %8.1f ms" % (torch.__version__, name, h, w, threads,
                                                                  median_ms(forward, x, threads, repeats)))


if __name__ == "__main__":
    main()
