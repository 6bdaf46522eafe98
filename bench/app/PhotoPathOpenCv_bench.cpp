// Decoding and resizing the whole-photograph case's photograph against
// OpenCV, interleaved in rounds: the kit's whole decode against `imread`;
// its 1/2 decode against `imread` with IMREAD_REDUCED_COLOR_2; from those
// halves, the frame locator's 512 x 384 picture (the loader's halvings and
// draw) and the cell network's 1024 x 512 picture of the whole photograph
// (centred) against `resize` with INTER_AREA to the same sizes.  Medians in
// ms and the kit's time over OpenCV's.
#include <chrono>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/Corvane.h"
#include "bench/app/PhotoPath.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/ByteArray.h"
#include "pnd/ScaleMode.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"

namespace corvanebench {
namespace {

using corvane::Corvane;

template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VersusOpenCv(benchmark::State& state) {
  constexpr int rounds = 5;
  const std::string& path = photoPath();
  const pnd::DatasetRef dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{path}, false);
  pnd::SourceInfo& source = *dataset->getSourceList().at(0);
  const nme::ByteArray bytes = nme::ByteArray::readFile(path);
  nme::DecodeOptions half;
  half.scaleDenominator = 2;
  int W = 0, H = 0;
  half.imageWidth = &W;
  half.imageHeight = &H;
  const nme::BitmapDataRef reduced = nme::BitmapData::decode(bytes.data(), bytes.length(), half);
  if (!reduced) throw std::runtime_error("cannot decode " + path);
  source.srcWidth = W;
  source.srcHeight = H;
  const cv::Mat reducedCv = cv::imread(path, cv::IMREAD_REDUCED_COLOR_2);
  const auto provider = [reduced] { return reduced; };
  // The sizes the photograph takes in the two pictures.
  const double trayScale = std::min(double(Corvane::trayWidth) / W, double(Corvane::trayHeight) / H);
  const double cellScale = std::min(double(Corvane::cellWidth) / W, double(Corvane::cellHeight) / H);
  const cv::Size traySize(int(W * trayScale), int(H * trayScale)), cellSize(int(W * cellScale), int(H * cellScale));

  enum { kitDecode, cvDecode, kitHalf, cvHalf, kitTray, cvTray, kitCell, cvCell, steps };
  std::vector<std::vector<double>> t(steps);
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      t[kitDecode].push_back(timed([&] { nme::BitmapData::decode(bytes.data(), bytes.length(), {})->dispose(); }));
      t[cvDecode].push_back(timed([&] { benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_COLOR).data); }));
      t[kitHalf].push_back(timed([&] {
        nme::DecodeOptions o;
        o.scaleDenominator = 2;
        nme::BitmapData::decode(bytes.data(), bytes.length(), o)->dispose();
      }));
      t[cvHalf].push_back(timed([&] { benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_REDUCED_COLOR_2).data); }));
      t[kitTray].push_back(timed([&] {
        nme::Matrix m;
        source.loadImage(Corvane::trayWidth, Corvane::trayHeight, pnd::ScaleMode::TopLeft, &m, provider)->dispose();
      }));
      t[cvTray].push_back(timed([&] {
        cv::Mat out;
        cv::resize(reducedCv, out, traySize, 0, 0, cv::INTER_AREA);
      }));
      t[kitCell].push_back(timed([&] {
        nme::Matrix m;
        source.loadImageRect(nme::Rectangle(0, 0, W, H), Corvane::cellWidth, Corvane::cellHeight,
                             pnd::ScaleMode::Centre, &m, provider)
            ->dispose();
      }));
      t[cvCell].push_back(timed([&] {
        cv::Mat out;
        cv::resize(reducedCv, out, cellSize, 0, 0, cv::INTER_AREA);
      }));
    }
  }
  const char* names[] = {"decode", "decodeHalf", "trayPicture", "cellPicture"};
  for (int i = 0; i < 4; ++i) {
    const double kit = medianOf(t[2 * i]), cv = medianOf(t[2 * i + 1]);
    state.counters[std::string(names[i]) + "_ms"] = 1e3 * kit;
    state.counters[std::string(names[i]) + ".opencv_ms"] = 1e3 * cv;
    state.counters[std::string(names[i]) + "_vs_opencv"] = kit / cv;
  }
}

}  // namespace

void addOpenCvCases(const AddCase& add) { add("Photo4000.decodeResize.vsOpenCV", BM_VersusOpenCv); }

}  // namespace corvanebench
