/*
 * Gives the label enumerations their text and their lookup by index, and builds, describes and
 * completes category records. The name tables expand from the same case lists as the enumerations,
 * so a case's index finds its own name. The checked lookups turn a plain integer into a case or
 * nothing.
 */
#include "pnd/labels/LabelInfo.h"

#include <array>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"

namespace pnd {

namespace {

#define PND_CASE_NAME(name) #name,
// The sizes are written by hand. A case added to a list stops the build here until its size is
// raised, and the asserts below catch a size that is too large, which would leave empty names at
// the end.
constexpr std::array<std::string_view, 11> kTypeNames{PND_LABEL_TYPES(PND_CASE_NAME)};
constexpr std::array<std::string_view, 3> kShapeNames{PND_LABEL_SHAPES(PND_CASE_NAME)};
constexpr std::array<std::string_view, 5> kExportNames{PND_EXPORT_CASES(PND_CASE_NAME)};
#undef PND_CASE_NAME

#define PND_COUNT(name) +1
static_assert(kTypeNames.size() == 0 PND_LABEL_TYPES(PND_COUNT));
// Each case expands to +1, so the shapes give 0 +1 +1 +1, which is 3.
static_assert(kShapeNames.size() == 0 PND_LABEL_SHAPES(PND_COUNT));
static_assert(kExportNames.size() == 0 PND_EXPORT_CASES(PND_COUNT));
#undef PND_COUNT

template <class E, size_t N>
std::optional<E> caseAt(int index) {
  // For the three shapes, 0 to 2 give a case while -1 and 3 give none.
  if (index < 0 || index >= int(N)) return std::nullopt;
  return static_cast<E>(index);
}

}  // namespace

std::string_view name(LabelType t) { return kTypeNames.at(size_t(index(t))); }
std::string_view name(LabelShape s) { return kShapeNames.at(size_t(index(s))); }
std::optional<LabelType> labelTypeAt(int i) { return caseAt<LabelType, kTypeNames.size()>(i); }
std::optional<LabelShape> labelShapeAt(int i) { return caseAt<LabelShape, kShapeNames.size()>(i); }

std::optional<Export> Export::at(int i, double value) {
  auto kind = caseAt<Case, kExportNames.size()>(i);
  if (!kind) return std::nullopt;
  // The parameter is dropped for plain cases, which keeps their value() at 0.
  return Export(*kind, *kind == Case::ExpTSeg ? value : 0);
}

std::string_view Export::name() const { return kExportNames.at(size_t(index())); }

std::string Export::toString() const {
  std::string text(name());
  if (kind_ == Case::ExpTSeg) text += "(" + nme::formatNumber(value_) + ")";
  return text;
}

LabelInfo::LabelInfo(std::string name, LabelType type, int colour, int id, std::optional<double> alpha,
                     std::optional<Export> exportMode, std::optional<LabelShape> shape)
    : name(std::move(name)),
      type(type),
      shape(shape.value_or(LabelShape::CircleLabel)),
      colour(colour),
      id(id),
      alpha(alpha.value_or(kDefaultAlpha)),
      export_(exportMode.value_or(Export::ExpNone)) {}

bool LabelInfo::isText() const { return type == LabelType::LabelTextPoint || type == LabelType::LabelDepthReg; }

std::string LabelInfo::toString() const {
  return "LabelInfo(" + name + ":" + std::to_string(id) + ":" + std::string(pnd::name(type)) + "," +
         export_.toString() + ")";
}

void completeLabelList(LabelInfoList& labels) {
  for (size_t n = 0; n < labels.size(); ++n) {
    // Only null entries are replaced; a record already present keeps its id even where that
    // differs from its position.
    if (labels[n]) continue;
    const int id = int(n);
    labels[n] = LabelInfo::make("Unknown " + std::to_string(id), LabelType::LabelNone, 0xFF00FF, id);
    corvane::io::trace("Warning: missing label " + std::to_string(id));
  }
}

}  // namespace pnd
