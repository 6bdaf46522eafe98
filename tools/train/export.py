"""Exports a trained network to the library's `.tsx` format (through tsx.py).

Usage: export.py NAME WEIGHTS.pt OUT.tsx
"""

import sys

import numpy as np
import torch

import nets
import tsx


def to_model(graph, state):
    """tsx.Model of a Graph with the PyTorch state dict of its Net."""
    layers = []
    for i, n in enumerate(graph.nodes):
        op = n["op"]
        if op == "input":
            layers.append(tsx.Layer(tsx.INPUT, shape=n["shape"]))
        elif op in ("conv", "deconv"):
            w = state["mods.%d.weight" % i].detach().cpu().numpy().astype(np.float32)
            b = state["mods.%d.bias" % i].detach().cpu().numpy().astype(np.float32)
            # Conv2d [out, in, kh, kw] -> file [kh, kw, in, out];
            # ConvTranspose2d [in, out, kh, kw] -> file [kh, kw, out, in].
            w = np.ascontiguousarray(w.transpose(2, 3, 1, 0))
            if op == "conv":
                layers.append(tsx.Layer(tsx.CONV2D, n["in"], strides=[1, 1], padding=tsx.PAD_SAME,
                                        activation=nets.ACT[n["act"]], weights=w, bias=b))
            else:
                layers.append(tsx.Layer(tsx.DECONV2D, n["in"], strides=[2, 2], padding=tsx.PAD_SAME,
                                        activation=nets.ACT[n["act"]], weights=w, bias=b))
        elif op == "pool":
            # the library reads a pooling record's size and strides width first
            ph, pw = n.get("size", (3, 3))
            sh, sw = n.get("stride", (2, 2))
            layers.append(tsx.Layer(tsx.MAXPOOL2D, n["in"], pool=[pw, ph], strides=[sw, sh],
                                    padding=tsx.PAD_SAME))
        elif op == "up":
            # ... and an up-sampling record's factors height first
            layers.append(tsx.Layer(tsx.UPSAMPLING2D, n["in"], size=list(n["size"]), resize=0))
        elif op == "concat":
            layers.append(tsx.Layer(tsx.CONCAT, n["in"], axis=-1))
        elif op == "add":
            layers.append(tsx.Layer(tsx.ADD, n["in"], activation=nets.ACT[n["act"]]))
        elif op == "floor":
            w = np.eye(n["ch"], dtype=np.float32).reshape(1, 1, n["ch"], n["ch"])
            b = np.full(n["ch"], -n["level"], np.float32)
            layers.append(tsx.Layer(tsx.CONV2D, n["in"], strides=[1, 1], padding=tsx.PAD_SAME,
                                    activation=nets.ACT["relu"], weights=w, bias=b))
        else:
            raise ValueError(op)
    return tsx.Model(layers, [len(layers) - 1], version="1")


def export(name, weights_path, out_path):
    state = torch.load(weights_path, map_location="cpu")
    if name == "crvs":
        # the cell network at the widths its weights were trained at
        import widen
        graph = nets.cell_graph(widen.widths_of_state(state))
    else:
        graph = nets.GRAPHS[name]()
    size = tsx.write(out_path, to_model(graph, state))
    return size


def graph_of_model(name, model):
    """The graph a network file of `name` was exported from: the cell
    network at the widths of its convolutions (a file of the network before
    its grown blocks, whose convolutions do not line up, at the usual ones)."""
    if name == "crvs":
        import widen
        try:
            return nets.cell_graph(widen.widths_of_model(model))
        except ValueError:
            pass
    return nets.GRAPHS[name]()


def state_from_model(graph, model):
    """The PyTorch state dict held by a `.tsx` model of `graph` (inverse of
    to_model; a floor's record holds no trained weights).  A model of the network before its grown blocks fills the
    other convolutions, in order; the grown ones keep their own start."""
    floors = {i for i, n in enumerate(graph.nodes) if n["op"] == "floor"}
    if len(model.layers) != len(graph.nodes):
        floors = set()  # a file written before its graph had a floor
    records = [r for i, r in enumerate(model.layers) if r.type in (tsx.CONV2D, tsx.DECONV2D) and i not in floors]
    nodes = [i for i, n in enumerate(graph.nodes) if n["op"] in ("conv", "deconv")]
    if len(records) != len(nodes):
        nodes = graph.trained_nodes()
    if len(records) != len(nodes):
        raise ValueError("the model has %d convolutions, the network %d" % (len(records), len(nodes)))
    state = {}
    for i, rec in zip(nodes, records):
        w = rec.get(tsx.P_WEIGHTS).transpose(3, 2, 0, 1)
        state["mods.%d.weight" % i] = torch.from_numpy(np.ascontiguousarray(w))
        state["mods.%d.bias" % i] = torch.from_numpy(rec.get(tsx.P_BIAS).copy())
    return state


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    print(export(*sys.argv[1:]), "bytes")
