// A clean dataset model per test: every process-wide setting reset, the
// queues a source joins recorded, trace lines captured, a private folder on
// disk, and the main-thread jobs left over run at the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "platform/json/Json.h"
#include "platform/nme/MainThread.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/dataset/SourceInfo.h"

namespace datasettest {

namespace fs = std::filesystem;

inline void resetModel() {
  pnd::ItemInfo::resetIdAlloc();
  pnd::SourceInfo::resetStatics();
  pnd::Dataset::resetStatics();
}

class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nme::pollMainThreadJobs();
    resetModel();
    auto& q = pnd::SourceInfo::queues();
    q.queueThumbnail = [this](const pnd::CacheSourceRef& s) { events.push_back("thumb+:" + nameOf(s.get())); };
    q.dropThumbnail = [this](const pnd::CacheSource* s) { events.push_back("thumb-:" + nameOf(s)); };
    q.queueLabels = [this](const pnd::SourceRef& s) { events.push_back("labels+:" + s->name().value_or("")); };
    q.dropLabels = [this](const pnd::SourceInfo* s) { events.push_back("labels-:" + s->name().value_or("")); };
    previousSink = corvane::io::setTraceSink([this](const std::string& line) { traces.push_back(line); });
    // A parameterised test's name holds a '/': one folder level, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder = fs::temp_directory_path() / ("corvane-dataset-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    nme::pollMainThreadJobs();
    corvane::io::setTraceSink(previousSink);
    resetModel();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  static std::string nameOf(const pnd::CacheSource* s) {
    auto* source = dynamic_cast<const pnd::SourceInfo*>(s);
    return source ? source->name().value_or("") : "?";
  }
  // A catalog entry or any record, from JSON text.
  static hostrt::Dyn record(std::string_view json) { return corvane::json::parse(json); }
  // The trace lines that contain `text` (the source prefix left aside).
  std::vector<std::string> tracesWith(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& t : traces)
      if (t.find(text) != std::string::npos) out.push_back(t);
    return out;
  }
  std::string path(const std::string& name) const { return (folder / name).string(); }

  std::vector<std::string> events;
  std::vector<std::string> traces;
  corvane::io::TraceSink previousSink;
  fs::path folder;
};

// Names of the nodes, "g:" before a group's.
inline std::vector<std::string> names(const std::vector<pnd::ItemRef>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back((n->asGroup() ? "g:" : "") + n->name().value_or("null"));
  return out;
}
inline std::vector<std::string> names(const pnd::SourceList& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s->name().value_or("null"));
  return out;
}

}  // namespace datasettest
