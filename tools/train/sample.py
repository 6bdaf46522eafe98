#!/usr/bin/python3
"""Renders the program's sample photograph, assets/images/Brood.jpg.

Usage: sample.py [--seed N] [--width W] [--out PATH]

A synthetic hive frame from the generator (our own artwork), downscaled from
its scene photograph to W pixels wide, rendered in bands to bound memory.
"""

import argparse
import io
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import synth  # noqa: E402

DEFAULT_SEED = 900_021


def render_photo(seed, width, band=128):
    scene = synth.Scene(seed)
    k = scene.photo_w / width
    height = int(round(scene.photo_h / k))
    rng = np.random.default_rng([seed, 5])
    rows = []
    for y0 in range(0, height, band):
        h = min(band, height - y0)
        view = synth.affine(k, k, 0, y0 * k)
        rows.append(scene.render(view, width, h, ss=2, rng=rng, post=False))
    img = np.concatenate(rows, 0)
    from scipy.ndimage import gaussian_filter
    img = gaussian_filter(img, (0.6, 0.6, 0))
    img = np.clip(img + rng.normal(0, 2.0, img.shape), 0, 255).astype(np.uint8)
    return scene, img


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    ap.add_argument("--width", type=int, default=2304)
    ap.add_argument("--quality", type=int, default=88)
    ap.add_argument("--out", default=os.path.join(HERE, "..", "..", "assets", "images", "Brood.jpg"))
    args = ap.parse_args()
    scene, img = render_photo(args.seed, args.width)
    from PIL import Image
    os.makedirs(os.path.dirname(args.out) or ".", exist_ok=True)
    Image.fromarray(img).save(args.out, format="JPEG", quality=args.quality)
    gx, _ = scene.brood_centres_photo()
    k = img.shape[1] / scene.photo_w
    print("%s: %dx%d, %d capped brood cells, comb area %s" % (
        args.out, img.shape[1], img.shape[0], len(gx), tuple(round(v * k) for v in scene.frame_rect())))


if __name__ == "__main__":
    main()
