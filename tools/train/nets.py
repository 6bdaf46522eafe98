"""The program's two networks, as small graphs that PyTorch trains and that
export to `.tsx` records one to one (record i = node i).

Every node uses a layer the library runs on the processor's float path, with
the library's own geometry, which the PyTorch modules below reproduce:
  conv    Conv2D, k x k, stride 1, padding "same" (k // 2 on every side)
  pool    MaxPool2D, 3x3 stride 2 unless given (size and stride per axis),
          padding mode 0: output ceil(n / s), the window starting at
          s i - floor(t / 2) with t = s (out - 1) + k - n; positions outside
          the input take no part
  up      UpSampling2D, nearest neighbour, a whole factor per axis
  deconv  Deconv2D 4x4, stride 2, padding mode 0 (pad 1): output 2n, the
          usual transposed convolution without kernel flip
  concat  Concatenate along channels, inputs in order
  add     Add, with an optional ReLU applied by the addition itself
  floor   relu(x - level), a fixed 1x1 Conv2D (weight 1, bias -level) that
          sets a map's faint values to exactly zero

Both networks take [H, W, 3] inputs valued (v - 128) / 255 in R, G, B and
answer one channel of the same H and W through a final sigmoid (the frame
locator's then floored).  With five
(cell network: four) pooling steps, H and W must be multiples of 32 (16);
the frame locator's row and column maxima also bound them to 1024.
"""

import json

import torch
import torch.nn as nn
import torch.nn.functional as F

ACT = {"linear": 0, "relu": 1, "sigmoid": 2}


class Graph:
    def __init__(self, name, input_shape):
        self.name = name
        self.input_shape = list(input_shape)
        self.nodes = [{"op": "input", "in": [], "shape": list(input_shape), "ch": input_shape[2]}]

    def _add(self, node):
        self.nodes.append(node)
        return len(self.nodes) - 1

    def ch(self, i):
        return self.nodes[i]["ch"]

    def conv(self, i, out, k=3, act="relu"):
        return self._add({"op": "conv", "in": [i], "k": k, "cin": self.ch(i), "ch": out, "act": act})

    def pool(self, i, size=(3, 3), stride=(2, 2)):
        """size and stride as (height, width)."""
        node = {"op": "pool", "in": [i], "ch": self.ch(i)}
        if tuple(size) != (3, 3) or tuple(stride) != (2, 2):
            node.update(size=list(size), stride=list(stride))
        return self._add(node)

    def up(self, i, size):
        """Nearest-neighbour up-sampling by whole factors (height, width)."""
        return self._add({"op": "up", "in": [i], "ch": self.ch(i), "size": list(size)})

    def axis_max(self, i, axis):
        """Every pixel of a map of sides that are multiples of 32 (up to 32 x
        32 = 1024) takes the largest value of its row (axis 1) or column
        (axis 0): the maxima of blocks of 32 along the axis, then of all
        blocks (a centred window of 63 reaches 31 blocks either way), spread
        back."""
        block = (1, 32) if axis == 1 else (32, 1)
        whole = (1, 63) if axis == 1 else (63, 1)
        m = self.pool(self.pool(i, block, block), whole, (1, 1))
        return self.up(m, block)

    def floor(self, i, level):
        """relu(x - level): exactly zero wherever x is at most level.  Not
        trained: a forward pass for a loss stops before it."""
        return self._add({"op": "floor", "in": [i], "ch": self.ch(i), "level": level})

    def deconv(self, i, out, act="relu"):
        return self._add({"op": "deconv", "in": [i], "k": 4, "cin": self.ch(i), "ch": out, "act": act})

    def concat(self, a, b):
        return self._add({"op": "concat", "in": [a, b], "ch": self.ch(a) + self.ch(b)})

    def add(self, a, b, act="relu"):
        assert self.ch(a) == self.ch(b)
        return self._add({"op": "add", "in": [a, b], "ch": self.ch(a), "act": act})

    def residual_block(self, i, mark_grown=False):
        """relu(x + conv(relu(conv x))), its last convolution linear and
        starting at zero, so the block starts as the identity."""
        inner = self.conv(i, self.ch(i))
        last = self._starting_at_zero(self.conv(inner, self.ch(i), act="linear"))
        out = self.add(i, last)
        if mark_grown:
            self._mark_grown(inner, out)
        return out

    def grown_block(self, i):
        """A residual block added to a trained network: it starts as the
        identity, so the grown network starts as the one it grew from.  Its
        nodes are marked "grown": the weights of the earlier network skip
        them (`trained_nodes`)."""
        return self.residual_block(i, mark_grown=True)

    def grown_level(self, i, ch):
        """A coarser level added under a trained network's coarsest one:
        relu(x + deconv(conv(conv(pool x)))) with the convolutions at ch
        channels and the deconvolution linear and starting at zero, so the
        grown network starts as the one it grew from (x must be a ReLU's
        output).  Marked "grown" like `grown_block`."""
        first = self.pool(i)
        inner = self.conv(self.conv(first, ch), ch)
        back = self._starting_at_zero(self.deconv(inner, self.ch(i), act="linear"))
        out = self.add(i, back)
        self._mark_grown(first, out)
        return out

    def _starting_at_zero(self, n):
        self.nodes[n]["init"] = {"weight": 0.0, "bias": 0.0}
        return n

    def _mark_grown(self, first, last):
        for n in range(first, last + 1):
            self.nodes[n]["grown"] = True

    def trained_nodes(self):
        """The convolutions an earlier network without the grown blocks had,
        in its order."""
        return [i for i, n in enumerate(self.nodes)
                if n["op"] in ("conv", "deconv") and not n.get("grown")]

    def to_json(self):
        return {"name": self.name, "input_shape": self.input_shape, "nodes": self.nodes}

    def describe(self):
        lines = []
        for i, n in enumerate(self.nodes):
            extra = ""
            if n["op"] in ("conv", "deconv"):
                extra = "%dx%d %d->%d %s" % (n["k"], n["k"], n["cin"], n["ch"], n["act"])
            elif n["op"] == "add":
                extra = n["act"]
            elif n["op"] == "floor":
                extra = "level %g" % n["level"]
            elif n["op"] == "input":
                extra = "x".join(map(str, n["shape"]))
            elif n["op"] in ("pool", "up"):
                extra = "x".join(map(str, n.get("size", [3, 3]))) + \
                    ("/" + "x".join(map(str, n["stride"])) if "stride" in n else "")
            lines.append("%2d %-7s in=%-6s ch=%-3d %s" % (i, n["op"], ",".join(map(str, n["in"])), n["ch"], extra))
        return "\n".join(lines)


CELL_WIDTHS = (12, 24, 32, 48, 64)


def cell_graph(widths=None):
    """Cell network: a U-Net with residual blocks; its coarsest level, 1/16,
    and the residual block at 1/8 before it grew in round 11 (those on the
    way up at 1/4 and 1/2 in round 5).  widths are the channels of its
    levels, 1/1 to 1/16 (default CELL_WIDTHS, read at the call)."""
    w1, w2, w4, w8, w16 = widths or CELL_WIDTHS
    g = Graph("crvs", [512, 1024, 3])
    c0 = g.conv(0, w1)                       # 1/1
    p1 = g.pool(c0)                          # 1/2
    c1 = g.conv(p1, w2)
    p2 = g.pool(c1)                          # 1/4
    c2 = g.conv(p2, w4)
    c2b = g.add(c2, g.conv(c2, w4))
    p3 = g.pool(c2b)                         # 1/8
    c3 = g.conv(p3, w8)
    c3b = g.add(c3, g.conv(g.conv(c3, w8), w8))
    c3c = g.grown_level(g.grown_block(c3b), w16)   # 1/16 and back
    u2 = g.deconv(c3c, w4)                   # 1/4
    m2 = g.residual_block(g.conv(g.concat(c2b, u2), w4))
    u1 = g.deconv(m2, w2)                    # 1/2
    m1 = g.residual_block(g.conv(g.concat(c1, u1), w2))
    u0 = g.deconv(m1, w1)                    # 1/1
    m0 = g.conv(g.concat(c0, u0), w1)
    g.conv(m0, 1, k=3, act="sigmoid")
    return g


# The frame locator's output is floored at this level.  The rectangle search
# sets its threshold from the row and column profiles' 90th percentiles, so
# a frame that spans under a tenth of the rows (a frame lying across a
# picture taken upright) leaves that threshold to rows of background, whose
# faint means then pass it: the box took every row.  A map that is exactly
# zero away from the frame keeps those rows at zero.
FRAME_FLOOR = 0.02


def tray_graph(floor=FRAME_FLOOR):
    """Frame locator: a five-level U-Net, narrow, for a coarse map."""
    g = Graph("tray", [384, 512, 3])
    c0 = g.conv(0, 8)
    p = g.pool(c0)                            # 1/2
    c1 = g.conv(p, 12)
    p = g.pool(c1)                            # 1/4
    c2 = g.conv(p, 16)
    p = g.pool(c2)                            # 1/8
    c3 = g.conv(p, 24)
    p = g.pool(c3)                            # 1/16
    c4 = g.conv(p, 32)
    p = g.pool(c4)                            # 1/32
    c5 = g.conv(p, 48)
    c5 = g.add(c5, g.conv(g.conv(c5, 48), 48))
    u = g.deconv(c5, 32)
    u = g.conv(g.concat(c4, u), 32)
    u = g.deconv(u, 24)
    u = g.conv(g.concat(c3, u), 24)
    u = g.deconv(u, 16)
    u = g.conv(g.concat(c2, u), 16)
    u = g.deconv(u, 12)
    u = g.conv(g.concat(c1, u), 12)
    u = g.deconv(u, 8)
    u = g.conv(g.concat(c0, u), 8)
    comb = g.conv(u, 1, k=3, act="sigmoid")
    # The frame rectangle is the box of the comb: high where the pixel's row
    # and its column both cross the comb.  The box's corners beside a rotated
    # comb lie on wood or background, which no local view explains; the
    # row and column maxima carry the comb's extent there.
    rows, cols = g.axis_max(comb, 1), g.axis_max(comb, 0)
    box = g.conv(g.concat(rows, cols), 1, k=1, act="sigmoid")
    # starts as "both above 1/2": 10 r + 10 c - 15
    g.nodes[box]["init"] = {"weight": 10.0, "bias": -15.0}
    if floor:
        g.floor(box, floor)
    return g


GRAPHS = {"crvs": cell_graph, "tray": tray_graph}


def lib_maxpool(x, size=(3, 3), stride=(2, 2)):
    """MaxPool (size and stride as (height, width)) with the library's
    padding mode 0."""
    h, w = x.shape[2], x.shape[3]
    pads = []
    for n, k, st in ((w, size[1], stride[1]), (h, size[0], stride[0])):
        out = (n + st - 1) // st
        t = st * (out - 1) + k - n
        lead = t >> 1
        pads += [lead, t - lead]
    x = F.pad(x, pads, value=float("-inf"))
    return F.max_pool2d(x, tuple(size), tuple(stride))


def _act(x, name, final_logits):
    if name == "relu":
        return F.relu(x)
    if name == "sigmoid":
        return x if final_logits else torch.sigmoid(x)
    return x


class Net(nn.Module):
    """PyTorch form of a Graph (NCHW).  forward(x, logits=True) leaves the
    final sigmoid out, for a numerically sound loss."""

    def __init__(self, graph):
        super().__init__()
        self.graph = graph
        self.mods = nn.ModuleDict()
        for i, n in enumerate(graph.nodes):
            if n["op"] == "conv":
                self.mods[str(i)] = nn.Conv2d(n["cin"], n["ch"], n["k"], padding=n["k"] // 2)
            elif n["op"] == "deconv":
                self.mods[str(i)] = nn.ConvTranspose2d(n["cin"], n["ch"], 4, stride=2, padding=1)
            if "init" in n:
                with torch.no_grad():
                    self.mods[str(i)].weight.fill_(n["init"]["weight"])
                    self.mods[str(i)].bias.fill_(n["init"]["bias"])

    def forward(self, x, logits=False, tap=None):
        """The output; with tap a node's index, also that node's value before
        its activation (a loss on an inner map)."""
        vals = []
        last = len(self.graph.nodes) - 1
        if logits:
            while self.graph.nodes[last]["op"] == "floor":
                last -= 1
        tapped = None
        for i, n in enumerate(self.graph.nodes[:last + 1]):
            op = n["op"]
            ins = [vals[j] for j in n["in"]]
            if op == "input":
                y = x
            elif op in ("conv", "deconv"):
                z = self.mods[str(i)](ins[0])
                if i == tap:
                    tapped = z
                y = _act(z, n["act"], logits and i == last)
            elif op == "pool":
                y = lib_maxpool(ins[0], n.get("size", (3, 3)), n.get("stride", (2, 2)))
            elif op == "up":
                y = ins[0].repeat_interleave(n["size"][0], 2).repeat_interleave(n["size"][1], 3)
            elif op == "concat":
                y = torch.cat(ins, 1)
            elif op == "add":
                y = _act(ins[0] + ins[1], n["act"], False)
            elif op == "floor":
                # in float32, as the library's 1x1 convolution: 1 x v + (-level)
                y = F.relu(ins[0] - torch.tensor(n["level"], dtype=torch.float32))
            vals.append(y)
        return vals[last] if tap is None else (vals[last], tapped)


def parameter_count(net):
    return sum(p.numel() for p in net.parameters())


if __name__ == "__main__":
    for name, make in GRAPHS.items():
        g = make()
        print(name, parameter_count(Net(g)), "parameters")
        print(g.describe())
        print(json.dumps(g.to_json())[:80])
