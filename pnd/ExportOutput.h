#pragma once
// What the training exporters share: the progress of a run over a list of
// sources (its keep-going flag, counts and percentage, reports queued to
// the main thread), the check of names that come from labels and catalogs
// before they become parts of a path, and the writing of image and text
// files through the crash-safe writer.

#include <atomic>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>
#include <memory>
#include <string>
#include <string_view>

#include "hostrt/Value.h"
#include "platform/nme/BitmapData.h"
#include "pnd/SourceInfo.h"

namespace pnd {

// The progress of one export: `total` sources, `done` of them handled.
// Shared between the export's worker (which writes `done` and reads
// `keepAlive`) and the main thread (`getPercent`, `cancel`).
class ExportProgress {
 public:
  using OnProgress = std::function<void(int percent)>;
  using OnDone = std::function<void()>;

  std::atomic<bool> keepAlive{true};
  std::atomic<int> total{1};
  std::atomic<int> done{0};
  // True from the worker's start until it has queued its completion report.
  std::atomic<bool> working{false};
  // What ended the run before its end, empty when nothing did.  Written by
  // the worker before it queues its completion report; read by that report.
  std::string failure;

  // done × 100 / total, truncated.  Any thread.
  int getPercent() const;
  // The worker stops before its next source.
  void cancel() { keepAlive.store(false); }

 protected:
  // Runs `body` on a worker of its own; with no source (`total` 0) runs
  // nothing and is finished at once (100 %), nothing ever reported.
  void startWorker(std::function<void()> body);
  // After a source: one more handled, the percentage queued to onProgress
  // (the report keeps `self`, this progress, alive until it has run).
  void stepDone(std::shared_ptr<const ExportProgress> self, const OnProgress& onProgress);
  // Removes the index file at `path` an earlier export left in the folder,
  // once per run (worker): called before this run's first file that
  // replaces one the index names, so that a run that then fails (and
  // writes no index of its own) leaves no index naming its files wrongly.
  void forgetEarlierIndex(const std::string& path);

 private:
  std::set<std::string> forgottenIndexes_;  // worker
};

// The image an export loads for one source: loaded through the image cache
// on first use and handed back to it when the source is done, however it
// ends.
class SourceImage {
 public:
  SourceImage(SourceInfo& source, std::string path) : source_(source), path_(std::move(path)) {}
  ~SourceImage();
  SourceImage(const SourceImage&) = delete;
  SourceImage& operator=(const SourceImage&) = delete;
  // The image, or none when it cannot be loaded.
  const nme::BitmapDataRef& tryGet();
  // The image; fails "Could not load image <path>" when it cannot be loaded.
  const nme::BitmapDataRef& get();
  const std::string& path() const { return path_; }

 private:
  SourceInfo& source_;
  std::string path_;
  nme::BitmapDataRef image_;
  bool tried_ = false;
};

namespace exportfiles {

// True for a name that may become one part of a path: not empty, not "."
// or "..", and holding neither "/" nor "\" (other dots are plain letters).
bool isSafeName(std::string_view name);
// Throws "<what> - refused name: <name>" unless isSafeName.
void checkName(std::string_view name, std::string_view what);
// Throws "<what> - no output folder" for an empty folder: its files would
// otherwise be written at the root of the file system.
void checkFolder(std::string_view folder, std::string_view what);

bool exists(const std::string& path);
// The bitmap encoded as "png" or "jpg" (quality 0..1), written whole.
void writeImage(const nme::BitmapData& bitmap, const std::string& path, const std::string& format,
                double quality = 0.9);
void writeText(const std::string& path, std::string_view text);

// The JSON values of the summaries and records, members in the order added.
hostrt::Dyn record(std::initializer_list<std::pair<std::string_view, hostrt::Dyn>> members);
void addMember(hostrt::Dyn& record, std::string_view name, const hostrt::Dyn& value);
void push(hostrt::Dyn& array, const hostrt::Dyn& value);
// The text of a value for a summary file: compact, or indented by `indent`.
std::string jsonText(const hostrt::Dyn& value, const std::optional<std::string>& indent);

}  // namespace exportfiles

}  // namespace pnd
