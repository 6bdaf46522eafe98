"""Writes PyTorch's output of the two shipped networks on a small input.

Usage: /usr/bin/python3 tools/tsxfixtures/make_shipped_reference.py

Run it again whenever assets/networks/crvs.tsx or tray.tsx change (the
training's export): the library test ShippedNetworks compares the library's
output of the shipped files with these references.

For each network NAME (crvs, tray) it writes, under
tests/tessel/native/graph/data/shipped/:

  NAME_input.f32     a 64x96x3 input (float32, row-major [y, x, channel]):
                     a piece of a synthetic photograph (held-out seed 1) as
                     the program feeds it, each value v stored as
                     (v - 128) / 255
  NAME_expected.f32  the network's 64x96 output computed by PyTorch in
                     double precision with the training's own network
                     definition (tools/train/nets.py), its weights read back
                     from the shipped file

64x96 is the smallest convenient size both networks accept (the frame
locator pools five times: sides multiples of 32) and keeps the fixture small.
"""

import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import export  # noqa: E402
import nets  # noqa: E402
import synth  # noqa: E402
import tsx  # noqa: E402

H, W = 64, 96
OUT = os.path.join(ROOT, "tests", "tessel", "native", "graph", "data", "shipped")


def inputs():
    """uint8 [H, W, 3] per network: a piece of each network's real input."""
    scene = synth.Scene(1)
    work_view = synth.working_view(scene.frame_rect())[0]
    tray_view = synth.fit_view(scene)[0]
    # output pixel (x, y) of the piece is pixel (x + dx, y + dy) of the full input;
    # the frame locator's piece takes in a corner of the comb's box, so its
    # output holds both sides of the edge (inside the comb alone the locator
    # answers next to nothing on so small a view)
    return {"crvs": scene.render(work_view @ synth.affine(1, 1, 448, 224), W, H),
            "tray": scene.render(tray_view @ synth.affine(1, 1, 96, 80), W, H)}


def main():
    torch.set_num_threads(1)
    os.makedirs(OUT, exist_ok=True)
    for name, img in inputs().items():
        model = tsx.read(os.path.join(ROOT, "assets", "networks", name + ".tsx"))
        graph = export.graph_of_model(name, model)
        net = nets.Net(graph).eval()
        net.load_state_dict(export.state_from_model(graph, model))
        x = (img.astype(np.float32) - 128.0) / 255.0
        with torch.no_grad():
            ref = net.double()(torch.from_numpy(x.astype(np.float64)).permute(2, 0, 1)[None])[0, 0].numpy()
            f32 = nets.Net(graph).eval()
            f32.load_state_dict(export.state_from_model(graph, model))
            single = f32(torch.from_numpy(x).permute(2, 0, 1)[None])[0, 0].numpy()
        x.astype("<f4").tofile(os.path.join(OUT, name + "_input.f32"))
        ref.astype("<f4").tofile(os.path.join(OUT, name + "_expected.f32"))
        print("%s: output %.4f..%.4f, PyTorch float32 vs double %.3g" %
              (name, ref.min(), ref.max(), np.abs(single - ref).max()))


if __name__ == "__main__":
    main()
