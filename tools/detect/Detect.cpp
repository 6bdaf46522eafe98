// detect [--crvs FILE] [--tray FILE]
//
// Runs the program's own detection path on raw images and answers requests
// read from standard input, one per line, with one flushed line each:
//   tray W H IN.rgb          -> "rect X Y W H": NN.calcTray on the image
//   cells W H IN.rgb OUT.txt -> "ok N": NNPoints.processImage with the cell
//                               network, no matrix, the default minimum
//                               distance; OUT.txt gets one "x y" line per
//                               point, in the order found
// IN.rgb holds W*H*3 bytes: rows top to bottom, R G B per pixel.  A failure
// answers "error <message>" and the tool goes on; end of input ends it.
// --crvs / --tray read the networks from files instead of the embedded ones.
// Only answers reach standard output: everything else the program or the
// library prints (trace lines included) goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <span>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/NN.h"
#include "hostrt/Value.h"
#include "platform/io/Trace.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/PixelFormat.h"
#include "pnd/NNPoints.h"
#include "tessel/host/Loader.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"

namespace {

constexpr int maxSide = 65535;

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A bitmap of the W*H RGB bytes of a file; the size must match exactly.
nme::BitmapDataRef readRgb(int w, int h, const std::string& path) {
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) throw std::runtime_error("bad image size");
  const nme::ByteArray bytes = nme::ByteArray::readFile(path);
  const size_t expected = size_t(w) * size_t(h) * 3;
  if (bytes.length() != expected)
    throw std::runtime_error(path + " holds " + std::to_string(bytes.length()) + " bytes, not " +
                             std::to_string(expected));
  auto bitmap = nme::BitmapData::create(w, h, false, 0xFF000000, nme::pfRGB);
  bitmap->setData(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), expected),
                  nme::pfRGB);
  return bitmap;
}

std::string answer(const std::string& line) {
  std::istringstream words(line);
  std::string command, in;
  int w = 0, h = 0;
  if (!(words >> command >> w >> h >> in)) throw std::runtime_error("bad request");
  if (command == "tray") {
    std::string rest;
    if (words >> rest) throw std::runtime_error("bad request");
    const nme::BitmapDataRef bitmap = readRgb(w, h, in);
    const nme::Rectangle rect = corvane::NN::calcTray(*bitmap);
    return "rect " + number(rect.x) + " " + number(rect.y) + " " + number(rect.width) + " " + number(rect.height);
  }
  if (command == "cells") {
    std::string out, rest;
    if (!(words >> out) || (words >> rest)) throw std::runtime_error("bad request");
    const nme::BitmapDataRef bitmap = readRgb(w, h, in);
    const auto points = pnd::NNPoints::processImage(*corvane::NN::getCrvModel(), *bitmap);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    for (const auto& p : points) file << number(p->x) << ' ' << number(p->y) << '\n';
    file.close();
    if (!file) throw std::runtime_error("cannot write " + out);
    return "ok " + std::to_string(points.size());
  }
  throw std::runtime_error("unknown request " + command);
}

std::string firstLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> crvs, tray;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--crvs" || arg == "--tray") && i + 1 < argc) {
      (arg == "--crvs" ? crvs : tray) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: detect [--crvs FILE] [--tray FILE]\n");
      return 2;
    }
  }
  // Answers go to a copy of standard output; the descriptor itself now
  // leads to standard error.
  std::fflush(stdout);
  const int answerFd = dup(STDOUT_FILENO);
  FILE* answers = answerFd >= 0 ? fdopen(answerFd, "w") : nullptr;
  if (!answers || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("detect");
    return 1;
  }
  corvane::io::setTraceSink([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  try {
    tessel::Loader::startUp();
    tessel::Tensor::initClass();
    tessel::Tqx::initClass();
    tessel::initModelClasses();
    corvane::NN::init(crvs, tray, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "detect: %s\n", e.what());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string reply;
    try {
      reply = answer(line);
    } catch (const std::exception& e) {
      reply = "error " + firstLine(e.what());
    } catch (const hostrt::HostException& e) {
      reply = "error " + firstLine(e.message());
    }
    std::fprintf(answers, "%s\n", reply.c_str());
    std::fflush(answers);
  }
  return 0;
}
