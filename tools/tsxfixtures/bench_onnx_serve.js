// Runs an ONNX model in ONNX Runtime (the npm package onnxruntime-node,
// processor back end) for app_network_peers_bench (bench/app), which drives
// it interleaved with the library and PyTorch.
//
// Usage: node bench_onnx_serve.js ORT_DIR MODEL.onnx HEIGHT WIDTH THREADS
//        node bench_onnx_serve.js ORT_DIR MODEL.onnx HEIGHT WIDTH THREADS --check IN.f32 OUT.f32
//
// ORT_DIR is the folder holding node_modules/onnxruntime-node (scripts/bench.sh
// installs it there).  The input is [1, 3, HEIGHT, WIDTH] Float32.  Serving:
// one run on a fixed pseudo-random input in [-0.5, 0.5) (the networks' input
// coding), then "ready"; each line "run" on standard input is answered with
// the milliseconds of one session.run, timed here; end of input ends it.
// --check runs once on IN.f32 (NCHW) and writes the output to OUT.f32.
"use strict";
const fs = require("fs");
const path = require("path");
const readline = require("readline");

async function main() {
  const [ortDir, modelPath, heightText, widthText, threadsText, mode, inPath, outPath] = process.argv.slice(2);
  const ort = require(path.resolve(ortDir, "node_modules", "onnxruntime-node"));
  const height = Number(heightText), width = Number(widthText), threads = Number(threadsText);
  const session = await ort.InferenceSession.create(modelPath, {
    executionProviders: ["cpu"],
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: "sequential",
    graphOptimizationLevel: "all",
  });
  const count = 3 * height * width;
  let data;
  if (mode === "--check") {
    const bytes = fs.readFileSync(inPath);
    if (bytes.length !== count * 4) throw new Error(inPath + " holds " + bytes.length + " bytes, not " + count * 4);
    data = new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  } else {
    data = new Float32Array(count);
    let s = 12345;
    for (let i = 0; i < count; ++i) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      data[i] = (s >>> 8) / 16777216 - 0.5;
    }
  }
  const feeds = { input: new ort.Tensor("float32", data, [1, 3, height, width]) };
  const first = await session.run(feeds);
  if (mode === "--check") {
    const out = first.output.data;
    fs.writeFileSync(outPath, Buffer.from(out.buffer, out.byteOffset, out.byteLength));
    return;
  }
  process.stdout.write("ready\n");
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (line.trim() !== "run") {
      process.stdout.write("error bad request\n");
      continue;
    }
    const t0 = process.hrtime.bigint();
    await session.run(feeds);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    process.stdout.write(ms.toFixed(3) + "\n");
  }
}

main().catch((e) => {
  process.stderr.write("bench_onnx_serve: " + (e && e.message ? e.message : e) + "\n");
  process.exit(1);
});
