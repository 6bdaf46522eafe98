/*
 * Turns the sources of a dataset into a ZIP archive and words what had to be left out. `write`
 * drives the rest: for each source it takes a ready record or loads the labels and passes them
 * through `recordJson`, names the entry with `entryName`, and streams it through the ZIP writer
 * into a replacing file. The target changes only at the commit, the last step after the archive is
 * finished. Unreadable labels or images are noted and skipped, so one bad source does not stop the
 * run.
 */
#include "pnd/shell/DatasetBackup.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include "hostrt/Value.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "platform/json/Json.h"
#include "platform/nme/Sys.h"
#include "pnd/labels/DamagedFiles.h"
#include "pnd/shell/NamedList.h"
#include "pnd/shell/ZipWriter.h"

namespace pnd::backup {

using hostrt::Dyn;

namespace {

Dyn num(double v) { return hostrt::makeFloat(v); }
// An absent string becomes null, while an empty one stays an empty string.
Dyn text(const std::optional<std::string>& s) { return s ? hostrt::makeString(*s) : Dyn(); }

// A record of (name, value) members in the order given.
Dyn record(std::initializer_list<std::pair<std::string_view, Dyn>> members) {
  Dyn out = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(out);
  for (const auto& [name, value] : members) o.fields.emplace_back(hostrt::fieldId(name), value);
  return out;
}

// A list's elements through `one`; null for an absent list or element.
template <class List, class One>
Dyn listOf(const std::shared_ptr<List>& list, One one) {
  // An absent list becomes null and an empty one an empty array. Null elements are kept as null by
  // the callbacks, so positions in the list do not shift.
  if (!list) return Dyn();
  Dyn out = hostrt::makeArray();
  auto& a = *hostrt::as<hostrt::ArrayValue>(out);
  for (const auto& item : *list) a.push(one(item));
  return out;
}

Dyn point(const nme::PointRef& p) { return p ? record({{"x", num(p->x)}, {"y", num(p->y)}}) : Dyn(); }

// The whole file in one read into a buffer of its size.
std::optional<std::string> readWhole(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // Opening at the end makes `tellg` give the size, hence the seek back before reading. An empty
  // file yields an empty string, which differs from the nullopt of a failure.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

// An entry of that name stamped with the local time now.
ZipWriter::Entry entryNow(const std::string& recordedName) {
  const nme::LocalTime now = nme::localTime(static_cast<double>(std::time(nullptr)));
  return {.name = entryName(recordedName), .dosTime = nme::dosTime(now), .dosDate = nme::dosDate(now)};
}

}  // namespace

// The member order below is the order in the JSON, since `record` appends fields as given; moving
// a line changes the written record.
std::string recordJson(const Data& d) {
  auto integers = [](const IntListRef& l) { return listOf(l, [](int v) { return hostrt::makeInt(v); }); };
  Dyn out = record({
      {"rects", listOf(d.rects,
                       [](const nme::RectangleRef& r) {
                         return r ? record({{"height", num(r->height)},
                                            {"width", num(r->width)},
                                            {"x", num(r->x)},
                                            {"y", num(r->y)}})
                                  : Dyn();
                       })},
      {"points", listOf(d.points, point)},
      {"pointTypes", integers(d.pointTypes)},
      {"polys", listOf(d.polys, [](const PolygonRef& p) { return listOf(p, point); })},
      {"polyTypes", integers(d.polyTypes)},
      {"textPoints", listOf(d.textPoints,
                            [](const TextPointRef& t) {
                              return t ? record({{"x", num(t->x)},
                                                 {"y", num(t->y)},
                                                 {"text", text(t->text)},
                                                 {"type", hostrt::makeInt(t->type)}})
                                       : Dyn();
                            })},
      {"circles", listOf(d.circles,
                         [](const CircleRef& c) {
                           return c ? record({{"x0", num(c->x0)}, {"y0", num(c->y0)}, {"x1", num(c->x1)},
                                              {"y1", num(c->y1)}})
                                    : Dyn();
                         })},
      {"status", hostrt::makeInt(d.status)},
      {"use", hostrt::makeInt(d.use)},
      {"srcWidth", hostrt::makeInt(d.srcWidth)},
      {"srcHeight", hostrt::makeInt(d.srcHeight)},
      {"scale0", num(d.scale0)},
      {"scale1", num(d.scale1)},
      {"depth0", num(d.depth0)},
      {"depth1", num(d.depth1)},
      {"trayId", text(d.trayId)},
      {"imageName", text(d.imageName)},
      {"imageClass", text(d.imageClass)},
      {"segsName", text(d.segsName)},
      {"segsCount", hostrt::makeInt(d.segsCount)},
      {"segsSize", hostrt::makeInt(d.segsSize)},
  });
  corvane::json::WriteOptions options;
  options.numbers = corvane::json::NumberRule::Digits15;
  return corvane::json::stringify(out, options);
}

std::string entryName(const std::string& recorded) {
  // "C:\data\..\img\a.png" becomes "data/__/img/a.png". The backslashes must be turned first,
  // because the slash trimming and the splitting look only for "/".
  std::string s = recorded;
  for (char& c : s)
    if (c == '\\') c = '/';
  if (startsWithDrive(s)) s.erase(0, 2);
  const size_t start = s.find_first_not_of('/');
  // A name made only of slashes ends up empty.
  s.erase(0, start == std::string::npos ? s.size() : start);
  std::string out;
  size_t at = 0;
  while (true) {
    // Empty segments and a trailing slash are kept: "a//b/" comes out unchanged.
    const size_t cut = s.find('/', at);
    const std::string_view part = std::string_view(s).substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    // Only ".." leads out of the folder; "." names the folder it is in.
    out += part == ".." ? std::string("__") : std::string(part);
    if (cut == std::string::npos) break;
    out += '/';
    at = cut + 1;
  }
  return out;
}

bool write(const Request& request, const std::atomic<bool>& keepGoing, const std::function<void(int)>& progress,
           LeftOut* leftOut) {
  corvane::io::ReplacingFile file(request.target);
  // The writer's callback holds a reference to `file`, so `file` is declared first and outlives
  // it.
  ZipWriter zip([&file](std::string_view bytes) { file.write(bytes); });
  const size_t n = request.sources.size();
  for (size_t i = 0; i < n; ++i) {
    // Leaving here, before the commit, is what keeps the old target in place.
    if (!keepGoing.load()) return false;
    const SourceInfoRef& source = request.sources[i];
    std::error_code ec;
    const std::string dataPath = source->getDataPath();
    // Only sources with a label file on disk count, also with labels in memory.
    if (!dataPath.empty() && std::filesystem::exists(dataPath, ec)) {
      std::optional<std::string> json;
      // A record supplied with the request wins, and the source's labels are then not loaded at
      // all.
      if (auto given = request.records.find(source.get()); given != request.records.end()) {
        json = given->second;
      } else {
        // Kept in scope until the record is built, so the hold covers both the load and the
        // reading of the data.
        const auto held = source->holdLabels();
        // With no data loaded, `json` stays empty and the source adds neither labels nor an image.
        if (DataRef data = source->loadData()) json = recordJson(*data);
      }
      // A label file the reader could not take gave a record of defaults (or
      // as far as it read): restored, that would replace the file's labels.
      if (json && damagedfiles::contains(dataPath)) {
        corvane::io::trace("Left out of the backup, its label file could not be read: " + dataPath);
        if (leftOut) leftOut->labelFiles.push_back(entryName(source->getZipName()));
        // Clearing the record also skips the image below, so only the label file is listed as left
        // out.
        json.reset();
      }
      if (json) {
        zip.addPacked(entryNow(source->getZipName()), *json);
        // Images go in stored, never recompressed.
        if (request.withImages) {
          if (auto image = readWhole(source->getImagePath())) {
            ZipWriter::Entry entry = entryNow(source->getZipImageName());
            // Size and checksum are set from the bytes in memory before the entry is added, as a
            // stored image goes in exactly as read.
            entry.size = image->size();
            entry.crc32 = ZipWriter::crc(*image);
            zip.add(entry, *image);
          } else {
            // The label entry is already in the archive by now and stays there without its image.
            corvane::io::trace("Left out of the backup, its photograph could not be read: " + source->getImagePath());
            if (leftOut) leftOut->images.push_back(entryName(source->getZipImageName()));
          }
        }
      }
    }
    // Skipped sources count too, so the last call gives 100: with 8 sources the first gives 12 and
    // the last 800 / 8.
    if (progress) progress(static_cast<int>((i * 100 + 100) / n));
  }
  // The last chance to cancel, which also catches a stop during the final source; from here on the
  // archive is completed and committed.
  if (!keepGoing.load()) return false;
  corvane::io::trace("write...");
  // Must come before the commit: a ZIP file ends with its central directory, and without it the
  // entries could not be listed.
  const uint64_t bytes = zip.finish();
  corvane::io::trace("bytes...");
  file.commit();
  corvane::io::trace("bytes:" + std::to_string(bytes));
  return true;
}

std::string leftOutMessage(const LeftOut& leftOut) {
  const std::string images =
      namedList(leftOut.images, "photograph", "photographs", "could not be read, so the backup holds no copy");
  const std::string labels =
      namedList(leftOut.labelFiles, "label file", "label files", "could not be read, so the backup holds no copy");
  // The line break goes in only when both texts have words, so a single message has no blank line
  // around it.
  return images.empty() || labels.empty() ? images + labels : images + "\n" + labels;
}

}  // namespace pnd::backup
