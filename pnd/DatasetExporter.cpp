#include "pnd/DatasetExporter.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Shape.h"
#include "pnd/ImageTools.h"
#include "pnd/dataset/Md5.h"

namespace pnd {

using corvane::io::trace;
using hostrt::Dyn;
namespace files = exportfiles;

namespace {

std::string boolText(bool b) { return b ? "true" : "false"; }

std::string labelsText(const LabelInfoList& labels) {
  std::string out = "[";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ",";
    out += labels[i] ? labels[i]->toString() : "null";
  }
  return out + "]";
}

// Fails for labels that cannot be read, and for labels the reader could take
// only in part (it answers what it read of a damaged file): exported, they
// would give the image no targets or no class, and completing their image
// size would store the fragment over the hand labels.
void refuseUnreadable(const SourceInfo& source, const DataRef& data) {
  if (!data || data->damagedFile) throw std::runtime_error("Could not read the labels of " + source.getDataPath());
}

// The position of the class in the list, -1 when absent.
int classIndex(const std::vector<std::string>& classes, const std::string& name) {
  auto it = std::find(classes.begin(), classes.end(), name);
  return it == classes.end() ? -1 : static_cast<int>(it - classes.begin());
}

}  // namespace

std::shared_ptr<DatasetExporter> DatasetExporter::create(Args args) {
  files::checkFolder(args.dir, "DatasetExporter");
  files::checkName(args.outputName, "DatasetExporter");
  auto exporter = std::shared_ptr<DatasetExporter>(new DatasetExporter(std::move(args)));
  exporter->startWorker([exporter] { exporter->run(); });
  return exporter;
}

DatasetExporter::DatasetExporter(Args args)
    : dir(args.dir),
      outputName(args.outputName),
      expWidth(args.expWidth),
      expHeight(args.expHeight),
      procWidth(args.procWidth),
      procHeight(args.procHeight),
      args_(std::move(args)),
      shape_(nme::Shape::create()) {
  for (const auto& s : args_.sources)
    if (s) imagePaths_.push_back(s->getImagePath());
  const bool validOnly = args_.filter == "Verified";
  trace("Valid:" + boolText(validOnly) + ":" + args_.filter + ", hires:" + boolText(args_.hires));
  trace("label " + labelsText(args_.labels));
  if (args_.filter == "Good") {
    std::erase_if(args_.sources, [](const SourceInfoRef& s) { return !s || s->get_status() != Data::StatusGood; });
  }
  std::erase_if(args_.sources, [](const SourceInfoRef& s) { return !s; });
  total.store(static_cast<int>(args_.sources.size()));
  trace("Using source:" + std::to_string(total.load()));
}

std::string DatasetExporter::makeNamePart(const std::string& text, const std::string& suffix) {
  return md5Hex(text).substr(0, 16) + suffix;
}

std::string DatasetExporter::makeName(const std::string& text, const std::string& suffix) const {
  return dir + "/" + makeNamePart(text, suffix);
}

void DatasetExporter::run() {
  auto self = shared_from_this();
  const bool validOnly = args_.filter == "Verified";
  const auto& classes = args_.classes;
  try {
    if (classes) {
      for (const auto& c : *classes) {
        if (!files::isSafeName(c)) continue;  // its sources are skipped below
        std::error_code ec;
        std::filesystem::create_directories(dir + "/" + c, ec);
      }
    }
    Dyn records = hostrt::makeArray();
    while (keepAlive.load() && done.load() < total.load()) {
      const SourceInfoRef& source = args_.sources[static_cast<size_t>(done.load())];
      const std::string name = source->getName();
      if (validOnly && !source->hasValidUsage()) {
        // skipped by the filter
      } else if (!files::isSafeName(name)) {
        trace("Warning - refused source name: " + name);
      } else if (classes) {
        // The class comes from the labels, read now if they are not yet:
        // the catalog's copy may lag behind the label file, and the check,
        // the folder and the record must name one class.
        refuseUnreadable(*source, source->loadData());
        const OptString cls = source->getImageClass();
        if (!cls) {
          // no class: left out silently
        } else if (classIndex(*classes, *cls) < 0) {
          trace("Warning - bad class: " + *cls + " in " + source->getDataPath());
        } else if (!files::isSafeName(*cls)) {
          trace("Warning - refused class name: " + *cls + " in " + source->getDataPath());
        } else {
          files::push(records, exportSource(source));
        }
      } else {
        files::push(records, exportSource(source));
      }
      stepDone(self, args_.onProgress);
    }
    if (keepAlive.load()) {
      const std::string path = dir + "/" + outputName + ".json";
      files::writeText(path, files::jsonText(summary(records), std::string("  ")));
      trace("Wrote " + path);
    }
  } catch (const std::exception& e) {
    failure = e.what();
    trace("Exception :" + failure + ":null:");
  } catch (...) {
    failure = "unknown failure";
    trace("Exception :" + failure + ":null:");
  }
  working.store(false);
  if (args_.onComplete) nme::runOnMainThread([self, done = args_.onComplete] { done(); });
}

Dyn DatasetExporter::summary(const Dyn& records) const {
  Dyn out = hostrt::makeObject();
  if (args_.classes) {
    Dyn names = hostrt::makeArray();
    for (const auto& c : *args_.classes) files::push(names, hostrt::makeString(c));
    files::addMember(out, "classes", names);
  } else {
    files::addMember(out, "procWidth", hostrt::makeInt(procWidth));
    files::addMember(out, "procHeight", hostrt::makeInt(procHeight));
    files::addMember(out, "modelName", hostrt::makeString(outputName));
  }
  files::addMember(out, "expWidth", hostrt::makeInt(expWidth));
  files::addMember(out, "data", records);
  files::addMember(out, "expHeight", hostrt::makeInt(expHeight));
  return out;
}

Dyn DatasetExporter::exportSource(const SourceInfoRef& source) {
  DataRef data = source->loadData();
  refuseUnreadable(*source, data);
  const std::string imagePath = source->getImagePath();
  SourceImage image(*source, imagePath);

  // Missing image sizes are completed from the image and stored: the label
  // file and the catalog are written on the main thread, which owns them.
  // The size is read and written holding the source's labels (the main
  // thread syncs it when a load learns the image's size), but the image is
  // loaded without: a loader thread loading it may need the source.
  int w, h;
  {
    const auto held = source->holdLabels();
    w = data->srcWidth;
    h = data->srcHeight;
  }
  if (w <= 0 || h <= 0) {
    const auto& bitmap = image.get();
    w = bitmap->width();
    h = bitmap->height();
    {
      const auto held = source->holdLabels();
      data->srcWidth = w;
      data->srcHeight = h;
    }
    nme::runOnMainThread([source] { source->saveData(); });
  }
  int ew = w, eh = h;
  if (!args_.hires) {
    ew = expWidth;
    eh = expHeight;
    if (int64_t(ew) * h < int64_t(eh) * w)
      eh = static_cast<int>(static_cast<double>(int64_t(ew) * h) / w);
    else
      ew = static_cast<int>(static_cast<double>(int64_t(eh) * w) / h);
    // A very long image keeps at least one pixel across.
    ew = std::max(ew, 1);
    eh = std::max(eh, 1);
  }

  const std::string ext = imagePath.ends_with("png") ? ".png" : ".jpg";
  const std::string sourceName = source->getName();
  std::string imageName =
      sourceName + "_" + makeNamePart(std::to_string(ew) + " " + std::to_string(eh) + " " + imagePath, ext);
  const OptString cls = args_.classes ? source->getImageClass() : std::nullopt;
  const std::string sub = cls ? *cls + "/" : "";
  if (args_.hires) {
    imageName = imagePath;
  } else {
    const std::string path = dir + "/" + sub + imageName;
    if (!files::exists(path)) {
      const nme::BitmapDataRef& loaded = image.get();
      nme::BitmapDataRef sized = ImageTools::rightSize(loaded, ew, eh);
      files::writeImage(*sized, path, ext == ".png" ? "png" : "jpg", 0.9);
      if (sized != loaded) sized->dispose();
    }
  }

  if (cls) {
    return files::record({{"image", hostrt::makeString(sub + imageName)},
                          {"className", hostrt::makeString(*cls)},
                          {"origin", hostrt::makeString(source->getDataPath())},
                          {"classId", hostrt::makeInt(classIndex(*args_.classes, *cls))}});
  }
  return makeTargets({*data, ew, eh, w, h, sourceName, imageName});
}

}  // namespace pnd
