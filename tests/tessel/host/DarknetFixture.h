// Darknet importer tests: configurations and weight files written into a
// fresh folder of their own, and the small network made by
// tools/tsxfixtures/make_darknet.py.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "tessel/host/Reorg.h"

namespace darknettest {

// A folder under the system's temporary folder, emptied on entry and
// removed on exit.
class Folder {
 public:
  explicit Folder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("darknet_" + name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string path(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& root() const { return path_; }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

 private:
  std::filesystem::path path_;
};

// The bytes of a weights file: the header (major, minor, revision, the
// seen count in 8 bytes when major * 10 + minor >= 2, else 4), then floats.
inline std::string weightsBytes(const std::vector<float>& values, int32_t major = 0, int32_t minor = 2) {
  std::string out;
  auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  const int32_t head[3] = {major, minor, 0};
  put(head, sizeof head);
  const int64_t seen = 0x4100000040e00000;  // two floats (7, 8) if misread as weights
  put(&seen, major * 10 + minor >= 2 ? 8 : 4);
  for (float v : values) put(&v, 4);
  return out;
}

// Values of a file written by the fixture script: a line with the shape,
// then one value per line.
struct Values {
  std::vector<int32_t> shape;
  std::vector<double> v;
};

inline Values readValues(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  Values out;
  size_t at = 0;
  while (at < line.size()) {
    size_t used = 0;
    out.shape.push_back(std::stoi(line.substr(at), &used));
    at += used;
  }
  for (double d; in >> d;) out.v.push_back(d);
  return out;
}

inline std::string dataPath(const std::string& name) { return std::string(DARKNET_DATA) + "/" + name; }

// Runs in `folder` and goes back on leaving.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(saved_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

// ---- the Movidius primitives' seam: a device named "stick" and, for the
// graph, a real processor layer (so that it can be released as usual).

struct MoviCall {
  std::string device;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> shape;
  int32_t index = -1;
  bool nullBackEnd = false;
};
inline MoviCall moviCall;
inline hostrt::Dyn moviLayer;

inline HostString fakeDeviceName(int32_t index) {
  moviCall.index = index;
  static const char name[] = "stick";
  return {5, name};
}

inline hvalue fakeCreateMovidius(hvalue backEnd, HostString device, hvalue bytes, hvalue shape) {
  moviCall.nullBackEnd = hostrt::Dyn(backEnd).isNull();
  moviCall.device.assign(device.chars, static_cast<size_t>(device.length));
  moviCall.bytes = hostrt::as<hostrt::ByteArrayValue>(hostrt::getField(hostrt::Dyn(bytes), "b"))->items;
  moviCall.shape = hostrt::as<hostrt::IntArray>(hostrt::Dyn(shape))->items;
  moviLayer = tessel::Reorg::layCreateReorg(nullptr, 2);
  return moviLayer.get();
}

}  // namespace darknettest
