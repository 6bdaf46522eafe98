#pragma once
// Label categories: what kind of label a category makes (LabelType), the
// marker of its points (LabelShape), how the training exporter treats its
// polygons (Export), and the category record itself (LabelInfo).
//
// An enumeration case's index is its position in the declaration and is what
// stored files hold; its text form is its name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pnd {

// The cases of the two plain enumerations, declared once: name, in index order.
#define PND_LABEL_TYPES(X) \
  X(LabelNone)             \
  X(LabelPoint)            \
  X(LabelQuad)             \
  X(LabelRect)             \
  X(LabelTextPoint)        \
  X(LabelQRect)            \
  X(LabelDepthReg)         \
  X(LabelAABBDir)          \
  X(LabelCircle)           \
  X(LabelPoly)             \
  X(LabelLineSeg)

#define PND_LABEL_SHAPES(X) \
  X(CircleLabel)            \
  X(SquareLabel)            \
  X(SmallCircleLabel)

#define PND_ENUM_CASE(name) name,
enum class LabelType { PND_LABEL_TYPES(PND_ENUM_CASE) };
enum class LabelShape { PND_LABEL_SHAPES(PND_ENUM_CASE) };
#undef PND_ENUM_CASE

// The case's index.
constexpr int index(LabelType t) { return static_cast<int>(t); }
constexpr int index(LabelShape s) { return static_cast<int>(s); }
// The case's name ("LabelPoint"); also its text form.
std::string_view name(LabelType t);
std::string_view name(LabelShape s);
// The case at an index; none outside the enumeration.
std::optional<LabelType> labelTypeAt(int index);
std::optional<LabelShape> labelShapeAt(int index);

// The export mode: four plain cases and ExpTSeg, which carries the half-width
// of the band drawn along a line segment.  Plain cases are equal when their
// indices are; two ExpTSeg values when their parameters are too.
class Export {
 public:
#define PND_EXPORT_CASES(X) \
  X(ExpNone)                \
  X(ExpBordered)            \
  X(ExpBinary)              \
  X(ExpAABBDir)             \
  X(ExpTSeg)
#define PND_ENUM_CASE(name) name,
  enum class Case { PND_EXPORT_CASES(PND_ENUM_CASE) };
#undef PND_ENUM_CASE

  static const Export ExpNone;
  static const Export ExpBordered;
  static const Export ExpBinary;
  static const Export ExpAABBDir;
  static constexpr Export ExpTSeg(double value) { return Export(Case::ExpTSeg, value); }

  // The case at an index (ExpTSeg with the given parameter); none outside
  // the enumeration.
  static std::optional<Export> at(int index, double value = 0);

  constexpr Case kind() const { return kind_; }
  constexpr int index() const { return static_cast<int>(kind_); }
  // The parameter of ExpTSeg; 0 for the other cases.
  constexpr double value() const { return value_; }
  std::string_view name() const;
  // The name, and for ExpTSeg its parameter in parentheses ("ExpTSeg(2.5)").
  std::string toString() const;

  constexpr bool operator==(const Export& o) const {
    return kind_ == o.kind_ && (kind_ != Case::ExpTSeg || value_ == o.value_);
  }

 private:
  constexpr Export(Case kind, double value = 0) : kind_(kind), value_(value) {}
  Case kind_;
  double value_;
};

inline constexpr Export Export::ExpNone{Case::ExpNone};
inline constexpr Export Export::ExpBordered{Case::ExpBordered};
inline constexpr Export Export::ExpBinary{Case::ExpBinary};
inline constexpr Export Export::ExpAABBDir{Case::ExpAABBDir};

// One label category.  Fields are public and unchecked; a category is shared
// by reference between the lists that hold it.  `export_` is the export mode
// (the word itself is reserved in C++).
class LabelInfo {
 public:
  static constexpr double kDefaultAlpha = 0.2;

  std::string name;
  LabelType type = LabelType::LabelNone;
  LabelShape shape = LabelShape::CircleLabel;
  int colour = 0;  // 0xRRGGBB
  int id = 0;      // the type number of the category's labels
  double alpha = kDefaultAlpha;
  Export export_ = Export::ExpNone;

  // Arguments in this order, shape last; absent ones take the defaults.
  LabelInfo(std::string name, LabelType type, int colour, int id, std::optional<double> alpha = std::nullopt,
            std::optional<Export> exportMode = std::nullopt, std::optional<LabelShape> shape = std::nullopt);

  static std::shared_ptr<LabelInfo> make(std::string name, LabelType type, int colour, int id,
                                         std::optional<double> alpha = std::nullopt,
                                         std::optional<Export> exportMode = std::nullopt,
                                         std::optional<LabelShape> shape = std::nullopt) {
    return std::make_shared<LabelInfo>(std::move(name), type, colour, id, alpha, exportMode, shape);
  }

  // True for the text-point kinds (LabelTextPoint, LabelDepthReg).
  bool isText() const;
  // "LabelInfo(<name>:<id>:<type>,<export>)".
  std::string toString() const;
};

using LabelInfoRef = std::shared_ptr<LabelInfo>;
using LabelInfoList = std::vector<LabelInfoRef>;

// Completes a category list as the shell receives it: every empty (null)
// position n becomes the placeholder "Unknown <n>" (LabelNone, colour
// 0xFF00FF, id n), with the trace "Warning: missing label <n>".
void completeLabelList(LabelInfoList& labels);

}  // namespace pnd
