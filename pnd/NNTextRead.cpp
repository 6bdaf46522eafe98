// Finding the text areas of a tray photograph with the six text-finding
// networks, and reading each area with the recogniser of its kind.
#include <cmath>
#include <numbers>

#include "platform/nme/Number.h"
#include "pnd/NNCores.h"
#include "pnd/NNRects.h"
#include "pnd/NNText.h"
#include "pnd/NNUtils.h"
#include "pnd/ReadWhiteboard.h"
#include "tessel/host/Error.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/TqxModel.h"

namespace pnd {

namespace {

constexpr int kCropHeight = 96;
constexpr int kBigTextShift = 3;
// Channels from this one up count as big text; this channel itself stands for core position 0 and
// the others for 1.
constexpr int kFirstBigChannel = 5;
const std::vector<int> kSingleAreaChannels{0, 1, 5, 6};

// The model in `slot`, loaded from the named network file when empty.
NNText::ModelRef& loadInto(NNText::ModelRef& slot, const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(NNText::runLock);
  if (!slot) slot = NNText::loadNetwork(name);
  return slot;
}

// A lone "." counts as nothing read.
bool usable(const std::string& reading) { return !reading.empty() && reading != "."; }

// Gives back the maps the areas carry (shared by the areas of a channel) once each.
void releaseSlices(const std::vector<AreaRef>& areas) {
  std::vector<tessel::Tensor> seen;
  for (const AreaRef& area : areas) {
    const tessel::Tensor* slice = std::any_cast<tessel::Tensor>(&area->slice);
    if (!slice || !*slice || std::find(seen.begin(), seen.end(), *slice) != seen.end()) continue;
    seen.push_back(*slice);
  }
  for (const tessel::Tensor& t : seen) t.release();
  for (const AreaRef& area : areas) area->slice.reset();
}

// The text areas of an image, whose maps are given back when done with.
struct FoundAreas {
  std::vector<AreaRef> areas;
  FoundAreas(const tessel::Tensor& working, const tessel::Tensor& image, const tessel::Tensor& mask)
      : areas(NNText::findText(working, image.width(), image.height(), mask)) {}
  ~FoundAreas() { releaseSlices(areas); }
  FoundAreas(const FoundAreas&) = delete;
  FoundAreas& operator=(const FoundAreas&) = delete;
};

// The reading of one area and what the reading leaves behind.
struct AreaReading {
  std::string reading;
  bool hasReading = false;
  std::string text;
  std::vector<std::string> alternates;
  bool skip = false;
  nme::RectangleRef glyphs = std::make_shared<nme::Rectangle>();

  std::string run(tessel::Model& model, const tessel::Tensor& crop, int shift = 0, bool multiLine = false) {
    return ReadWhiteboard::runModel(model, crop, true, *glyphs, shift, multiLine);
  }
  void addIfUsable(const std::string& r) {
    if (usable(r)) alternates.push_back(r);
  }
};

// Reads the block as cut and, when it may be upside down, a second time after a half turn. Crop
// and area angle are turned together so that they keep matching.
void readBlock(AreaReading& r, Area& area, tessel::Tensor& crop, int k) {
  tessel::Model& model = *loadInto(NNText::blockTextModel, "blocks.tsx");
  r.reading = r.run(model, crop, 0, true);
  r.hasReading = true;
  // A leading "0" or "." hints at an upside-down number: one ending in 0, such as 12.50, starts
  // with that 0 once turned.
  const bool lead = !r.reading.empty() && (r.reading[0] == '0' || r.reading[0] == '.');
  // The cosine test catches text more than 60 degrees off the horizontal, where either direction
  // is plausible.
  if (lead || std::abs(std::cos(area.angle)) < 0.5) {
    area.angle += std::numbers::pi;
    crop.rotate180(true);
    const std::string second = r.run(model, crop, 0, true);
    NNText::println(std::to_string(k) + "] rotate : " + r.reading + " -> " + second);
    if (!second.empty()) {
      // With the hint, the second reading wins and the first becomes an alternate; without it, the
      // first stays and the second is the alternate. An empty second reading changes nothing.
      if (lead) {
        r.addIfUsable(r.reading);
        r.reading = second;
      } else {
        r.addIfUsable(second);
      }
    }
  }
  r.text = NNText::makeSane(r.reading, TextType::TTBlock);
  NNText::println(std::to_string(k) + "] blk : " + r.reading + " -> " + r.text);
}

// The crops at fixed turns are at another scale than the area's crop, on
// which the final reading and its glyph box are taken: the area keeps that
// crop's scale, so the mark's outline is carried into image pixels by the
// scale its glyphs were found at.
void readCore(AreaReading& r, Area& area, const tessel::Tensor& image, const tessel::Tensor& crop, int k) {
  tessel::Model& model = *loadInto(NNText::coreTextModel, "cores.tsx");
  // extract overwrites the area's scale for each fixed turn, so it is saved here and put back
  // before the final run.
  const double cropScale = area.extractionScale;
  const std::pair<double, const char*> turns[] = {{0.0, "0"}, {std::numbers::pi / 2, "90"}};
  for (const auto& [angle, label] : turns) {
    OwnedTensor turned(NNText::extract(image, kCropHeight, area, {}, false, angle));
    std::string reading = r.run(model, turned.get());
    r.addIfUsable(reading);
    NNText::println(std::to_string(k) + "]  " + label + ": " + reading);
    // The same crop is turned in place for the opposite direction, which saves a second
    // extraction.
    turned->rotate180(true);
    reading = r.run(model, turned.get());
    r.addIfUsable(reading);
    NNText::println(std::to_string(k) + "]  " + (angle == 0.0 ? "180" : "270") + ": " + reading);
  }
  area.extractionScale = cropScale;
  r.reading = r.run(model, crop);
  r.hasReading = true;
  r.text = NNText::makeSane(r.reading, TextType::TTCore);
  NNText::println(std::to_string(k) + "] core : " + r.reading + " -> " + r.text);
}

// For the kinds read in a single pass, without alternates from other directions. `shift` goes
// straight to the recogniser; only big text passes one other than 0.
void readOnce(AreaReading& r, NNText::ModelRef& slot, const char* file, TextType kind, const tessel::Tensor& crop,
              int shift, const std::string& tag) {
  r.reading = r.run(*loadInto(slot, file), crop, shift);
  r.hasReading = true;
  r.text = NNText::makeSane(r.reading, kind);
  NNText::println(tag + r.reading + (kind == TextType::TTBig ? "->" : " -> ") + r.text);
}

}  // namespace

NNText::ModelRef NNText::loadNetwork(const std::string& name) {
  // An unset loader is treated like a missing file: both end in the error below.
  const nme::ByteArrayRef bytes = NNUtils::byteLoader ? NNUtils::byteLoader(name) : nullptr;
  if (!bytes) throw tessel::Error("NNText - no network " + name);
  // The back end is taken at load time. A model already in its slot is not reloaded, so a later
  // change of back end does not reach it.
  return std::make_shared<tessel::TqxModel>(NNUtils::getAccelerator(), hostrt::makeBytes(bytes->bytes));
}

NNText::ModelRef NNText::getFindTextModel(int index) {
  if (index < 0) throw std::invalid_argument("NNText.getFindTextModel - negative index");
  std::lock_guard<std::recursive_mutex> lock(runLock);
  if (static_cast<int>(findTextModel.size()) <= index) findTextModel.resize(index + 1);
  // Returns a copy of the shared pointer, so a later resize of the slots does not affect the
  // caller's model.
  return loadInto(findTextModel[index], "findtext" + std::to_string(index) + ".tsx");
}

std::vector<AreaRef> NNText::findText(const tessel::Tensor& tensor, int width, int height,
                                      const tessel::Tensor& mask) {
  std::lock_guard<std::recursive_mutex> lock(runLock);
  // Keeps the models alive while NNRects works with the raw pointers in `models`.
  std::vector<ModelRef> held;
  std::vector<tessel::Model*> models;
  for (int i = 0; i < kFindTextNetworks; ++i) {
    held.push_back(getFindTextModel(i));
    models.push_back(held.back().get());
  }
  std::vector<int> types;
  for (TextType t : channelTypes) types.push_back(static_cast<int>(t));
  return NNRects::find(models, tensor, width, height, kSingleAreaChannels, mask, types);
}

// Finds the areas, cuts each one out, reads it with the network for its kind and turns it into a
// TextDet, unless its kind is skipped. Block and core texts are read in every case. The lock is
// held throughout.
std::vector<TextDet> NNText::readText(const tessel::Tensor& working, const tessel::Tensor& image,
                                      const tessel::Tensor& mask, const std::vector<Core>& cores, bool rangeGiven) {
  std::lock_guard<std::recursive_mutex> lock(runLock);
  const FoundAreas found(working, image, mask);
  const std::vector<AreaRef>& areas = found.areas;

  // Once an area of big text is present, whiteboard areas are skipped.
  const bool bigText = std::any_of(areas.begin(), areas.end(), [](const AreaRef& a) { return a->id >= kFirstBigChannel; });
  std::vector<TextDet> results;
  int k = 0;
  for (const AreaRef& areaRef : areas) {
    Area& area = *areaRef;
    if (area.id < 0 || area.id >= static_cast<int>(channelTypes.size()))
      throw std::invalid_argument("NNText.readText - no text kind for channel " + std::to_string(area.id));
    const TextType kind = channelTypes[area.id];
    // Must come before the reading: it also settles the area's angle and scale, which the reading
    // may still change and the TextDet then copies.
    tessel::Tensor crop = extract(image, kCropHeight, area);
    // Releases the crop if a reading throws.
    OwnedTensor cropOwner(crop);
    AreaReading r;
    switch (kind) {
      case TextType::TTBlock:
        readBlock(r, area, crop, k);
        break;
      case TextType::TTCore:
        readCore(r, area, image, crop, k);
        break;
      default:
        if (rangeGiven || (kind == TextType::TTWhiteboard && bigText))
          r.skip = true;
        else if (kind == TextType::TTWhiteboard)
          readOnce(r, whiteboardTextModel, "whiteboard.tsx", kind, crop, 0, std::to_string(k) + "] wbd : ");
        else if (kind == TextType::TTEdge)
          readOnce(r, edgeTextModel, "edges.tsx", kind, crop, 0, std::to_string(k) + "] etxt : ");
        else
          readOnce(r, bigTextModel, "big.tsx", kind, crop, kBigTextShift, std::to_string(k) + "] btxt : ");
    }
    // Saved after the reading, so a block that was turned appears turned.
    if (NNUtils::debug)
      tessel::NmeTools::saveImageF32(crop, "img_" + std::to_string(k) + ".png",
                                     tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE);
    cropOwner.reset();
    if (!r.skip) {
      TextDet det;
      det.rect = area.rect;
      det.channel = area.id;
      det.glyphRect = r.glyphs;
      det.extractionScale = area.extractionScale;
      det.angle = area.angle;
      det.pixelSize = area.count;
      det.text = r.text;
      if (r.hasReading) det.rawText = r.reading;
      // The main reading joins its own alternates as the last entry, so a core area can end up
      // with five. Duplicates are kept.
      if (r.hasReading && usable(r.reading)) r.alternates.push_back(r.reading);
      det.alternate = std::make_shared<std::vector<std::string>>(std::move(r.alternates));
      det.type = kind;
      // -1 marks an area without readable text.
      det.depth = det.text.empty() ? -1.0 : nme::parseFloat(det.text);
      // Position along the cores: whiteboard and big text take 0 or 1 from their channel, the rest
      // is computed from the rectangle, and 0.5 stands in when there is none.
      if (kind == TextType::TTWhiteboard)
        det.core = area.id == 0 ? 0.0 : 1.0;
      else if (kind == TextType::TTBig)
        det.core = area.id == kFirstBigChannel ? 0.0 : 1.0;
      else
        det.core = area.rect ? NNCores::calcPos(cores, *area.rect, kind == TextType::TTEdge) : 0.5;
      results.push_back(std::move(det));
    }
    // Counts skipped areas too, so log lines and image names keep the area's index.
    ++k;
  }
  return results;
}

void NNText::getTextRects(const tessel::Tensor& working, const tessel::Tensor& image, const tessel::Tensor& mask,
                          bool invertY, int height, std::vector<Detection>& results) {
  std::lock_guard<std::recursive_mutex> lock(runLock);
  const FoundAreas found(working, image, mask);
  const std::vector<AreaRef>& areas = found.areas;
  for (const AreaRef& area : areas) {
    tessel::Tensor crop = extract(image, kCropHeight, *area);
    const nme::Rectangle r = area->rect ? *area->rect : nme::Rectangle();
    // The lower edge is reported. With `invertY`, height 1000, y 200 and a box 50 high, the bottom
    // of 250 becomes 750.
    const double bottom = r.y + r.height;
    // The crop now belongs to the result, and whoever receives the results must release it. The
    // maps are given back when this method ends.
    results.emplace_back(DetectedSubImage{crop, r.x, invertY ? height - bottom : bottom, area->id});
  }
}

}  // namespace pnd
