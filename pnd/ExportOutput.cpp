/*
 * Keeps count of an export's handled sources, holds one source's bitmap while it is needed, and
 * checks names and writes files for the output. startWorker hands the work to a new thread, and
 * stepDone advances the count and posts the percentage to the main thread. The counters are
 * atomics because both threads touch them.
 */
#include "pnd/ExportOutput.h"

#include <filesystem>
#include <stdexcept>

#include "platform/io/ReplaceFile.h"
#include "platform/json/Json.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Thread.h"
#include "pnd/BitmapManager.h"

namespace pnd {

int ExportProgress::getPercent() const {
  const int t = total.load();
  // Multiplied before dividing: 1 of 3 gives 100 / 3, cut to 33. A total of 0 divides by 1
  // instead.
  return static_cast<int>(static_cast<double>(done.load() * 100) / static_cast<double>(t > 0 ? t : 1));
}

void ExportProgress::startWorker(std::function<void()> body) {
  if (total.load() <= 0) {
    total.store(1);
    done.store(1);
    return;
  }
  // Set before the thread exists; set afterwards, it could overwrite a false stored by a body that
  // had already finished.
  working.store(true);
  nme::Thread::create(std::move(body));
}

void ExportProgress::forgetEarlierIndex(const std::string& path) {
  // insert reports false for a path already in the set, so an index written later in the same run
  // is not deleted by a second call.
  if (!forgottenIndexes_.insert(path).second) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void ExportProgress::stepDone(std::shared_ptr<const ExportProgress> self, const OnProgress& onProgress) {
  done.fetch_add(1);
  if (!onProgress) return;
  // The percentage as it stands when the report runs.
  nme::runOnMainThread([self = std::move(self), onProgress] { onProgress(self->getPercent()); });
}

SourceImage::~SourceImage() {
  if (image_) BitmapManager::release(path_, image_);
}

const nme::BitmapDataRef& SourceImage::tryGet() {
  if (!tried_) {
    // Marked before the load, so a failed one is remembered as a null image and not tried again by
    // a later tryGet or get.
    tried_ = true;
    image_ = BitmapManager::loadImageSync(source_);
  }
  return image_;
}

const nme::BitmapDataRef& SourceImage::get() {
  if (!tryGet()) throw std::runtime_error("Could not load image " + path_);
  return image_;
}

namespace exportfiles {

bool isSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

void checkName(std::string_view name, std::string_view what) {
  if (!isSafeName(name)) throw std::runtime_error(std::string(what) + " - refused name: " + std::string(name));
}

void checkFolder(std::string_view folder, std::string_view what) {
  if (folder.empty()) throw std::runtime_error(std::string(what) + " - no output folder");
}

bool exists(const std::string& path) {
  // With an error code, a path whose status cannot be read counts as absent instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void writeImage(const nme::BitmapData& bitmap, const std::string& path, const std::string& format, double quality) {
  const nme::ByteArray bytes = bitmap.encode(format, quality);
  corvane::io::replaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
}

void writeText(const std::string& path, std::string_view text) { corvane::io::replaceFile(path, text); }

hostrt::Dyn record(std::initializer_list<std::pair<std::string_view, hostrt::Dyn>> members) {
  hostrt::Dyn out = hostrt::makeObject();
  for (const auto& [name, value] : members) addMember(out, name, value);
  return out;
}

void addMember(hostrt::Dyn& record, std::string_view name, const hostrt::Dyn& value) {
  // Appended without looking for an earlier field, so a name added twice is held twice.
  hostrt::as<hostrt::ObjectValue>(record)->fields.emplace_back(hostrt::fieldId(name), value);
}

void push(hostrt::Dyn& array, const hostrt::Dyn& value) { hostrt::as<hostrt::ArrayValue>(array)->push(value); }

std::string jsonText(const hostrt::Dyn& value, const std::optional<std::string>& indent) {
  corvane::json::WriteOptions options;
  options.indent = indent;
  return corvane::json::stringify(value, options);
}

}  // namespace exportfiles

}  // namespace pnd
