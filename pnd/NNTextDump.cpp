// Writing the text areas of one photograph as images per text category,
// named after the nearest hand-placed text label, for training recognisers.
#include <limits>
#include <mutex>
#include <stdexcept>

#include "pnd/NNText.h"
#include "tessel/host/NmeTools.h"

namespace pnd {

namespace {

constexpr int kUnreadLabelType = 2;
std::mutex dumpListsLock;

// The text of the label nearest (x, y) among those that name areas: not of
// the unread type, not a "#" note; none with fewer than two labels.
std::optional<std::string> nearestLabel(const std::vector<TextPointRef>* texts, double x, double y) {
  if (!texts || texts->size() <= 1) return std::nullopt;
  const TextPoint* best = nullptr;
  double bestDist = std::numeric_limits<double>::infinity();
  for (const TextPointRef& label : *texts) {
    if (!label || !label->text || label->type == kUnreadLabelType || label->text->starts_with("#")) continue;
    const double d = (label->x - x) * (label->x - x) + (label->y - y) * (label->y - y);
    if (!best || d < bestDist) {
      best = label.get();
      bestDist = d;
    }
  }
  return best ? std::optional<std::string>(*best->text) : std::nullopt;
}

// "-" and the label with its points as "_"; path separators and NUL
// characters become "_" too, so a label never leads a file out of its
// category folder nor cuts its name short of the ".png" its record gives.
std::string labelSuffix(const std::string& label) {
  std::string suffix = "-" + label;
  for (char& c : suffix)
    if (c == '.' || c == '/' || c == '\\' || c == '\0') c = '_';
  return suffix;
}

}  // namespace

void NNText::dumpDetections(const nme::BitmapData& bitmap, const std::string& dir,
                            std::map<std::string, std::vector<DumpRecord>>& lists,
                            const std::vector<TextPointRef>* texts, int /*ignored*/, int imageIdx) {
  std::vector<Detection> results = run(bitmap, -1, -1, true);
  // Crops not written (after a failure) are given back all the same.
  struct CropRelease {
    std::vector<Detection>& results;
    ~CropRelease() {
      for (const Detection& d : results)
        if (const DetectedSubImage* sub = d.subImage(); sub && !sub->image.isReleased()) sub->image.release();
    }
  } cropRelease{results};

  for (const Detection& d : results) {
    const DetectedSubImage* sub = d.subImage();
    if (!sub) continue;
    if (sub->channel < 0 || sub->channel >= static_cast<int>(channelCat.size()))
      throw std::invalid_argument("NNText.dumpDetections - no category for channel " + std::to_string(sub->channel));
    const std::string& category = channelCat[sub->channel];
    const std::optional<std::string> label = nearestLabel(texts, sub->x, sub->y);
    const std::string suffix = label ? labelSuffix(*label) : "";

    std::lock_guard<std::mutex> lock(dumpListsLock);
    const auto found = lists.find(category);
    if (found == lists.end())
      throw std::invalid_argument("NNText.dumpDetections - no list for the category \"" + category + "\"");
    std::vector<DumpRecord>& list = found->second;
    const std::string name = category + "/img" + std::to_string(list.size()) + suffix + ".png";
    tessel::NmeTools::saveImageF32(sub->image, dir + "/" + name,
                                   tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE);
    sub->image.release();
    list.push_back(DumpRecord{label.value_or(""), name, sub->channel, imageIdx});
  }
}

}  // namespace pnd
