#!/usr/bin/python3
"""Trains the two networks on synthetic photographs and exports them.

Usage: train.py [--seed N] [--cell-minutes M] [--tray-minutes M] [--work DIR]
                [--assets DIR]

Training scenes use seeds from TRAIN_SEED_BASE up; the held-out evaluation
uses seeds below it (see evaluate), so the two never meet.  Checkpoints and
data stay in --work (not part of the repository); the exported files go to
--assets/networks and the manifest beside this script.
"""

import argparse
import json
import math
import multiprocessing as mp
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "3")
os.environ.setdefault("MKL_NUM_THREADS", "3")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "3")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import export  # noqa: E402
import nets  # noqa: E402
import synth  # noqa: E402

TRAIN_SEED_BASE = 1_000_000
THREADS = 3
CELL_CROP = 256
TRAY_W, TRAY_H = 512, 384


def _cell_sample(seed):
    img, target, _, _ = synth.training_crop(seed, CELL_CROP)
    return img, (target * 255).astype(np.uint8)


def _tray_sample(seed):
    scene = synth.Scene(seed)
    img, _ = synth.render_tray_input(scene, TRAY_W, TRAY_H)
    return img, (synth.tray_target(scene, TRAY_W, TRAY_H) * 255).astype(np.uint8)


def generate(fn, seeds, procs):
    with mp.Pool(procs) as pool:
        out = pool.map(fn, seeds, chunksize=8)
    return np.stack([o[0] for o in out]), np.stack([o[1] for o in out])


def to_input(img_u8):
    """uint8 [N, H, W, 3] -> float NCHW valued (v - 128) / 255."""
    x = torch.from_numpy(img_u8).float().permute(0, 3, 1, 2)
    return (x - 128.0) / 255.0


def train_net(name, images, targets, minutes, batch, crop, lr, log, seed, init=None):
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    net = nets.Net(nets.GRAPHS[name]())
    if init:
        net.load_state_dict(torch.load(init, map_location="cpu"))
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    n, h, w = targets.shape
    ch, cw = crop
    start = time.time()
    budget = minutes * 60
    step, ema = 0, None
    while True:
        elapsed = time.time() - start
        if elapsed > budget:
            break
        frac = elapsed / budget
        for g in opt.param_groups:
            g["lr"] = lr * (0.03 + 0.97 * 0.5 * (1 + math.cos(math.pi * frac)))
        idx = rng.integers(0, n, batch)
        ys = rng.integers(0, h - ch + 1, batch) // 8 * 8
        xs = rng.integers(0, w - cw + 1, batch) // 8 * 8
        xb = np.stack([images[i, y:y + ch, x:x + cw] for i, y, x in zip(idx, ys, xs)])
        tb = np.stack([targets[i, y:y + ch, x:x + cw] for i, y, x in zip(idx, ys, xs)])
        flip = rng.random(batch) < 0.5
        xb[flip] = xb[flip, :, ::-1]
        tb[flip] = tb[flip, :, ::-1]
        if name == "crvs":
            vflip = rng.random(batch) < 0.5
            xb[vflip] = xb[vflip, ::-1]
            tb[vflip] = tb[vflip, ::-1]
        x = to_input(np.ascontiguousarray(xb))
        t = torch.from_numpy(np.ascontiguousarray(tb)).float()[:, None] / 255.0
        logits = net(x, logits=True)
        loss = F.binary_cross_entropy_with_logits(logits, t)
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        ema = loss.item() if ema is None else 0.98 * ema + 0.02 * loss.item()
        if step % 25 == 0:
            log("%s step %d  %.0fs  loss %.4f  lr %.5f" % (name, step, time.time() - start, ema,
                                                          opt.param_groups[0]["lr"]))
    return net, {"steps": step, "batch": batch, "crop": list(crop), "final_loss": ema,
                 "seconds": round(time.time() - start)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=32)
    ap.add_argument("--cell-samples", type=int, default=3000)
    ap.add_argument("--tray-samples", type=int, default=600)
    ap.add_argument("--cell-minutes", type=float, default=28)
    ap.add_argument("--tray-minutes", type=float, default=10)
    ap.add_argument("--work", default="/tmp/corvane-train")
    ap.add_argument("--assets", default=os.path.join(HERE, "..", "..", "assets"))
    ap.add_argument("--only", choices=("both", "tray", "crvs"), default="both",
                    help="train one network only; the other keeps its exported file")
    ap.add_argument("--init", default=None,
                    help="folder with tray.pt / crvs.pt to continue from (a later stage)")
    ap.add_argument("--stage", type=int, default=0,
                    help="stage number: moves the training seeds to a fresh range")
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--tray-crop", default="256x320", help="HxW of the tray training crops")
    args = ap.parse_args()
    torch.set_num_threads(THREADS)
    os.makedirs(args.work, exist_ok=True)
    logf = open(os.path.join(args.work, "train.log"), "a")

    def log(msg):
        line = time.strftime("%H:%M:%S ") + msg
        print(line, flush=True)
        logf.write(line + "\n")
        logf.flush()

    t0 = time.time()
    base = TRAIN_SEED_BASE + args.seed * 100_000 + args.stage * 10_000
    want = ("tray", "crvs") if args.only == "both" else (args.only,)
    ntray = args.tray_samples if "tray" in want else 0
    ncell = args.cell_samples if "crvs" in want else 0
    log("generating %d tray and %d cell samples" % (ntray, ncell))
    if ntray:
        tray_x, tray_t = generate(_tray_sample, range(base, base + ntray), THREADS)
    if ncell:
        cell_x, cell_t = generate(_cell_sample, range(base + 50_000, base + 50_000 + ncell), THREADS)
    gen_seconds = round(time.time() - t0)
    log("generated in %ds" % gen_seconds)

    results = {}
    trained = {}
    crop_h, crop_w = (int(v) for v in args.tray_crop.split("x"))
    for name in want:
        init = os.path.join(args.init, name + ".pt") if args.init else None
        if name == "tray":
            net, results[name] = train_net("tray", tray_x, tray_t, args.tray_minutes, 6, (crop_h, crop_w),
                                           args.lr, log, args.seed + args.stage, init)
        else:
            net, results[name] = train_net("crvs", cell_x, cell_t, args.cell_minutes, 8, (192, 192),
                                           args.lr, log, args.seed + 1 + args.stage, init)
        torch.save(net.state_dict(), os.path.join(args.work, name + ".pt"))
        trained[name] = net

    out_dir = os.path.join(args.assets, "networks")
    os.makedirs(out_dir, exist_ok=True)
    sizes = {}
    for name in want:
        sizes[name] = export.export(name, os.path.join(args.work, name + ".pt"),
                                    os.path.join(out_dir, name + ".tsx"))
    manifest_path = os.path.join(HERE, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
    training = manifest.get("training", {})
    if "stages" not in training:
        training = {"stages": [training]} if training else {"stages": []}
    if args.stage == 0:
        training["stages"] = []
    training["stages"].append({
        "stage": args.stage,
        "seed": args.seed,
        "generator_version": synth.GENERATOR_VERSION,
        "train_seeds": {"tray": [base, base + ntray], "crvs": [base + 50_000, base + 50_000 + ncell]},
        "command": " ".join(["tools/train/train.py"] + sys.argv[1:]),
        "threads": THREADS,
        "torch": torch.__version__,
        "data_seconds": gen_seconds,
        "total_seconds": round(time.time() - t0),
        "runs": results,
    })
    manifest["training"] = training
    nets_info = manifest.get("networks", {})
    for name, n in trained.items():
        nets_info[name] = {"file": "assets/networks/%s.tsx" % name, "bytes": sizes[name],
                           "parameters": nets.parameter_count(n), "graph": nets.GRAPHS[name]().to_json()}
    manifest["networks"] = nets_info
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)
    log("done in %ds; files %s" % (time.time() - t0, sizes))


if __name__ == "__main__":
    main()
