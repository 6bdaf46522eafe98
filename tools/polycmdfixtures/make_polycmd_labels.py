"""Writes the label files the polygon-command tests start from and what each
file must hold, byte for byte, after a command.

Usage:
  /usr/bin/python3 tools/polycmdfixtures/make_polycmd_labels.py

Output (committed; the build never runs this script):
  tests/pnd/shell/data/polycmds/<image>.pndi          the files before
  tests/pnd/shell/data/polycmds/<command>/<image>.pndi what they hold after

Everything here is written from the label-file rules alone (keys and their
order, when a key is written, one blank of indentation, "%.15g" numbers),
independently of the program's reader and writer.  A file rewritten by the
program carries the image name of its source: the files after a command
hold "@IMAGE@" there, which the test fills in.

Commands (over all four images):
  clear1      "Clear Label" of category 1
  turn1       "Auto Directions" of category 1
  class       image class "Capped cells \u00e9t\u00e9 \u2013 2"
"""

import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "pnd", "shell", "data", "polycmds")


def number(v):
    return "%.15g" % v


def string(s):
    return json.dumps(s, ensure_ascii=False)


def value(v, level):
    pad = " " * (level + 1)
    end = " " * level
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return number(v)
    if isinstance(v, str):
        return string(v)
    if isinstance(v, list):
        if not v:
            return "[]"
        return "[\n" + ",\n".join(pad + value(x, level + 1) for x in v) + "\n" + end + "]"
    if isinstance(v, dict):
        if not v:
            return "{}"
        return "{\n" + ",\n".join(pad + string(k) + ": " + value(x, level + 1) for k, x in v.items()) + "\n" + end + "}"
    raise TypeError(v)


# A record: status, use, srcWidth, srcHeight, scale0, scale1, polys (lists of
# (x, y)), polyTypes (None: the key is left out), text [(x, y, text, type)],
# imageName, imageClass.
def label_file(r):
    o = {"status": r["status"], "use": r["use"], "srcWidth": r["srcWidth"], "srcHeight": r["srcHeight"]}
    if r.get("scale0", 10) != 10:
        o["scale0"] = float(r["scale0"])
    if r.get("scale1", 20) != 20:
        o["scale1"] = float(r["scale1"])
    if r.get("text"):
        o["textPoints"] = [{"x": float(x), "y": float(y), "text": t, "type": k} for x, y, t, k in r["text"]]
    if r.get("polys"):
        o["polys"] = [[{"x": float(x), "y": float(y)} for x, y in p] for p in r["polys"]]
    if r.get("imageName") is not None:
        o["imageName"] = r["imageName"]
    if r.get("imageClass") is not None:
        o["imageClass"] = r["imageClass"]
    if r.get("polys") and r.get("polyTypes"):
        o["polyTypes"] = list(r["polyTypes"])
    return value(o, 0)


# Reading: a polygon list without its type list gives every polygon
# category 0; the image name becomes the source's.
def as_read(r):
    r = copy.deepcopy(r)
    if r.get("polys"):
        types = r.get("polyTypes") or []
        r["polyTypes"] = [types[i] if i < len(types) else 0 for i in range(len(r["polys"]))]
    r["imageName"] = "@IMAGE@"
    return r


def clear(r, category):
    r = as_read(r)
    if r.get("polyTypes") is not None:
        for i in range(len(r["polys"]) - 1, -1, -1):
            if r["polyTypes"][i] == category:
                del r["polys"][i]
                del r["polyTypes"][i]
    return r


def turn(r, category):
    r = as_read(r)
    if r.get("polyTypes") is None:
        return r
    for i, p in enumerate(r["polys"]):
        if r["polyTypes"][i] != category or len(p) <= 2:
            continue
        xs = [v[0] for v in p]
        ys = [v[1] for v in p]
        axis = 0 if max(xs) - min(xs) >= max(ys) - min(ys) else 1
        steps = [p[(j + 1) % len(p)][axis] - p[j][axis] for j in range(len(p))]
        best = steps.index(max(steps))
        r["polys"][i] = p[best:] + p[:best]
    return r


CLASS = "Capped cells \u00e9t\u00e9 \u2013 2"


def with_class(r, name):
    r = as_read(r)
    r["imageClass"] = name
    return r


RECT = [(10, 2), (0, 2), (0, 0), (10, 0)]
IMAGES = {
    # Polygons of three categories, a box, a triangle, a segment, a tie.
    "many": {
        "status": 2, "use": 1, "srcWidth": 64, "srcHeight": 48,
        "polys": [RECT, [(5, 5), (9, 6), (7, 40)], [(1, 1), (30, 1)], [(0, 0), (4, 0), (4, 4), (0, 4)],
                  [(20, 20), (25, 20), (25, 22), (30, 22), (30, 24), (20, 24)]],
        "polyTypes": [1, 1, 1, 2, 1],
        "text": [(3, 4, "note \"a\"", 0), (8.25, 9.5, "test", 3)],
        "imageClass": "old class",
    },
    # No polygon at all.
    "none": {"status": 3, "use": 2, "srcWidth": 64, "srcHeight": 48, "scale0": 12.5},
    # Polygons written without a type list: all of category 0.
    "untyped": {
        "status": 4, "use": 1, "srcWidth": 64, "srcHeight": 48,
        "polys": [RECT, [(1.5, 0.25), (3, 9), (0, 4)]],
        "polyTypes": None,
    },
    # Only other categories, a fraction and a class beyond ASCII.
    "others": {
        "status": 2, "use": 3, "srcWidth": 64, "srcHeight": 48, "scale1": 33.3,
        "polys": [[(0.1, 0.2), (10.5, 0.2), (10.5, 7.75)], RECT],
        "polyTypes": [0, 2],
        "imageClass": "cappé",
    },
}
COMMANDS = {
    "clear1": lambda r: clear(r, 1),
    "turn1": lambda r: turn(r, 1),
    "class": lambda r: with_class(r, CLASS),
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    for name, r in IMAGES.items():
        write(os.path.join(OUT, name + ".pndi"), label_file(r))
        for command, change in COMMANDS.items():
            write(os.path.join(OUT, command, name + ".pndi"), label_file(change(r)))


if __name__ == "__main__":
    main()
