"""Runs .tsx networks through the project's own library (the `tsxrun`
tool, tools/tsxrun), one long-lived process per network file."""

import os
import re
import subprocess
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def tool_path(name="tsxrun"):
    """A tool built with the project: $CORVANE_<NAME>, else the release or debug build."""
    env = os.environ.get("CORVANE_" + name.upper())
    if env:
        return env
    for build in ("build/rel", "build/dev"):
        p = os.path.join(ROOT, build, name)
        if os.path.exists(p):
            return p
    raise SystemExit("%s not built: cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release "
                     "-DCORVANE_TESTS=OFF && cmake --build build/rel --target %s" % (name, name))


class Runner:
    def __init__(self, model_path, threads=2):
        env = dict(os.environ, TESSEL_NUM_THREADS=str(threads))
        self.proc = subprocess.Popen([tool_path(), model_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True)
        self.dir = tempfile.mkdtemp(prefix="tsxrun")

    def run(self, x):
        """x: float32 [H, W, C] -> the first output [H', W', C'], float32 whatever the model's
        output type (tsxrun converts: a UInt8 output gives 0.0 .. 255.0)."""
        h, w = x.shape[:2]
        src = os.path.join(self.dir, "in.f32")
        dst = os.path.join(self.dir, "out.f32")
        np.ascontiguousarray(x, np.float32).tofile(src)
        self.proc.stdin.write("%d %d %s %s\n" % (h, w, src, dst))
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split()
        if not answer or answer[0] != "ok":
            raise RuntimeError("tsxrun: " + " ".join(answer))
        oh, ow, oc = (int(v) for v in answer[1:4])
        return np.fromfile(dst, np.float32).reshape(oh, ow, oc)


def layer_times(model_path, height, width, runs=10, threads=1):
    """The library's per-layer timing report: [(layer, ms)], the total last."""
    env = dict(os.environ, TESSEL_NUM_THREADS=str(threads))
    out = subprocess.run([tool_path(), model_path, "--timing", str(runs)], input="%d %d - -\n" % (height, width),
                         capture_output=True, text=True, env=env, check=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"\s*(.*\S)\s+:\s+([0-9.]+)ms$", line)
        if m:
            rows.append([m.group(1), float(m.group(2))])
    return rows


class Detector:
    """The program's own detection path (the `detect` tool, tools/detect):
    the frame locator with the program's rectangle search, and the cell
    network with the program's smoothing, maxima and thinning."""

    def __init__(self, crvs=None, tray=None, threads=2):
        cmd = [tool_path("detect")]
        if crvs:
            cmd += ["--crvs", crvs]
        if tray:
            cmd += ["--tray", tray]
        env = dict(os.environ, TESSEL_NUM_THREADS=str(threads))
        # its start-up lines (back ends not present) go to standard error
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env, text=True)
        self.dir = tempfile.mkdtemp(prefix="detect")

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split()
        if not answer or answer[0] == "error":
            raise RuntimeError("detect: " + " ".join(answer))
        return answer

    def _image(self, img):
        path = os.path.join(self.dir, "in.rgb")
        np.ascontiguousarray(img, np.uint8).tofile(path)
        return path

    def tray(self, img):
        """uint8 [H, W, 3] (the whole photograph fitted in 512x384) -> (x, y, w, h) in its pixels."""
        h, w = img.shape[:2]
        answer = self._ask("tray %d %d %s" % (w, h, self._image(img)))
        return tuple(float(v) for v in answer[1:5])

    def cells(self, img):
        """uint8 [H, W, 3] working image -> (xs, ys) of the detected cells in its pixels."""
        h, w = img.shape[:2]
        out = os.path.join(self.dir, "points.txt")
        answer = self._ask("cells %d %d %s %s" % (w, h, self._image(img), out))
        pts = np.loadtxt(out, ndmin=2) if int(answer[1]) else np.zeros((0, 2))
        return pts[:, 0], pts[:, 1]
