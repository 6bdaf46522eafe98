"""Growing a trained network wider without changing what it computes.

Every channel of the narrower network keeps its place (the first channels of
its node, concatenations laid out as before); a new channel takes fresh
weights of its own, and every layer reading it starts with zero weights on
it.  The wider network therefore answers exactly as the narrower one until
training moves those zeros."""

import numpy as np
import torch

import nets

_MARK = 100_000  # sentinel widths: tell which level each node's channels belong to


def _widths(outputs, make):
    """The level widths of a network built by make(widths) whose
    convolutions, in order, have the given output channels."""
    marked = make(tuple(_MARK + k for k in range(5)))
    nodes = [i for i, n in enumerate(marked.nodes) if n["op"] in ("conv", "deconv")]
    if len(outputs) != len(nodes):
        raise ValueError("the model has %d convolutions, the network %d" % (len(outputs), len(nodes)))
    widths = [None] * 5
    for i, out in zip(nodes, outputs):
        level = marked.nodes[i]["ch"] - _MARK
        if 0 <= level < 5 and widths[level] is None:
            widths[level] = int(out)
    return tuple(widths)


def widths_of_model(model, make=nets.cell_graph):
    """The level widths of a network file built by make(widths)."""
    import tsx
    return _widths([r.get(tsx.P_BIAS).shape[0] for r in model.layers if r.type in (tsx.CONV2D, tsx.DECONV2D)],
                   make)


def widths_of_state(state, make=nets.cell_graph):
    """The level widths of a PyTorch state dict of a network built by
    make(widths)."""
    biases = sorted((int(k.split(".")[1]), v.shape[0]) for k, v in state.items() if k.endswith(".bias"))
    return _widths([n for _, n in biases], make)


def channel_layouts(old, new):
    """Per node of the new graph, for each of its channels the old channel
    it carries, or -1 for a new one."""
    layouts = []
    for n_old, n_new in zip(old.nodes, new.nodes):
        op = n_new["op"]
        if op == "input" or (op in ("conv", "deconv") and n_new["ch"] == n_old["ch"]
                             and n_new["ch"] == 1):
            lay = list(range(n_new["ch"]))
        elif op in ("conv", "deconv"):
            lay = list(range(n_old["ch"])) + [-1] * (n_new["ch"] - n_old["ch"])
        elif op in ("pool", "up"):
            lay = layouts[n_new["in"][0]]
        elif op == "add":
            lay = layouts[n_new["in"][0]]
            if lay != layouts[n_new["in"][1]]:
                raise ValueError("an addition joins channels laid out apart")
        elif op == "concat":
            a, b = n_new["in"]
            shift = old.nodes[a]["ch"]
            lay = layouts[a] + [c + shift if c >= 0 else -1 for c in layouts[b]]
        else:
            raise ValueError("cannot widen a %s node" % op)
        if len(lay) != n_new["ch"]:
            raise ValueError("node %s: %d channels laid out for %d" % (op, len(lay), n_new["ch"]))
        layouts.append(lay)
    return layouts


def widened_state(old, old_state, new, seed=0):
    """A state dict of graph new that computes what old_state computes in
    graph old (same nodes, wider channels)."""
    if len(old.nodes) != len(new.nodes) or any(a["op"] != b["op"] or a["in"] != b["in"]
                                                for a, b in zip(old.nodes, new.nodes)):
        raise ValueError("the graphs differ in more than their widths")
    torch.manual_seed(seed)
    state = nets.Net(new).state_dict()
    layouts = channel_layouts(old, new)
    for i, n in enumerate(new.nodes):
        if n["op"] not in ("conv", "deconv"):
            continue
        out_map = np.array(layouts[i])
        in_map = np.array(layouts[n["in"][0]])
        w_old = old_state["mods.%d.weight" % i]
        b_old = old_state["mods.%d.bias" % i]
        w = state["mods.%d.weight" % i].clone()
        b = state["mods.%d.bias" % i].clone()
        # PyTorch keeps a convolution's weights [out, in, ...], a transposed
        # one's [in, out, ...]
        if n["op"] == "deconv":
            w = w.transpose(0, 1)
            w_old = w_old.transpose(0, 1)
        kept_out = np.nonzero(out_map >= 0)[0]
        kept_in = np.nonzero(in_map >= 0)[0]
        new_in = np.nonzero(in_map < 0)[0]
        w[kept_out] = 0.0
        w[np.ix_(kept_out, kept_in)] = w_old[np.ix_(out_map[kept_out], in_map[kept_in])]
        w[np.ix_(kept_out, new_in)] = 0.0
        b[kept_out] = b_old[out_map[kept_out]]
        if n["op"] == "deconv":
            w = w.transpose(0, 1)
        state["mods.%d.weight" % i] = w.contiguous()
        state["mods.%d.bias" % i] = b
    return state
