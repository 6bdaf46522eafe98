#pragma once
// Reading the depth marks written on a photograph of a drill-core tray: the
// cores are found, text areas are found by six text-finding networks and
// read by a recogniser per kind of text, the depth range the tray covers is
// worked out and the readings are corrected against it and placed along
// the cores.  Results come back as `Detection` values.  Also the string
// rules of depth texts, the crops the networks read, and the dumps of text
// areas for training.  Static only.
//
// Threads: the model slots are filled and the task's networks run under
// `runLock` (recursive), held by `detect` across its network stages, so two
// batch workers never share a network's kept outputs; the model mutex of
// NNUtils is taken inside it (by test-time augmentation) and never before it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "pnd/Detection.h"
#include "pnd/TextDet.h"
#include "pnd/geom/Area.h"
#include "pnd/geom/Core.h"
#include "pnd/geom/TextPoint.h"
#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"

namespace pnd {

// Options of NNText::detect; every field has the documented default.
struct TextOptions {
  int textId = -1;                // id of free text results; negative: none
  int polyId = -1;                // id of every read mark's outline; negative: none
  std::optional<int> coreId;      // id of every core's outline; absent: polyId
  int depthId = -1;               // id of depth results placed on the cores; negative: none
  bool invertY = true;            // y upward from the bitmap's bottom edge
  bool wantSubs = false;          // cut the text areas out as sub-images
  double depth0 = 0;              // known depth at the start of the tray
  double depth1 = 0;              // known depth at the end of the tray
};

// The category lists of a detection dump: one list of records per entry of
// NNText::channelCat, by name.
struct DumpRecord {
  std::string text;
  std::string name;
  int channel;
  int imageIdx;
};

class NNText {
 public:
  NNText() = delete;

  using ModelRef = std::shared_ptr<tessel::Model>;

  // ---- network slots: loaded through NNUtils::byteLoader on first need and
  // kept; tests may set them.
  static inline ModelRef metaTextModel;             // "readmeta.tsx"
  static inline std::vector<ModelRef> findTextModel;  // "findtext<i>.tsx", i = 0..5
  static inline ModelRef whiteboardTextModel;        // "whiteboard.tsx"
  static inline ModelRef edgeTextModel;              // "edges.tsx"
  static inline ModelRef bigTextModel;               // "big.tsx"
  static inline ModelRef blockTextModel;             // "blocks.tsx"
  static inline ModelRef coreTextModel;              // "cores.tsx"
  static inline std::recursive_mutex runLock;

  // ---- working image bounds and depth spans
  static inline int WIDTH = 800;
  static inline int HEIGHT = 608;
  static inline int MASK = 32;
  static inline double MIN_CORE_BIG_TEXT = 0.2;
  static inline double MIN_CORE = 0.42;
  static inline double MAX_CORE = 1.2;
  static inline double LONG_MAX_CORE = 1.75;
  static inline double CORE_THRESH = 0.5;
  static constexpr int kFindTextNetworks = 6;

  // Digit confusions: entry i of replaceFrom is read as entry i of replaceTo.
  static inline std::vector<std::string> replaceFrom{"1", "7", "2", "7", "3", "5", "2",
                                                     "4", "4", "1", "4", "9", "9", "7"};
  static inline std::vector<std::string> replaceTo{"7", "1", "7", "2", "5", "3", "4",
                                                   "2", "1", "4", "9", "4", "7", "9"};
  // Per text-finding output channel: its dump category and its kind.
  static inline std::vector<std::string> channelCat{"ft", "ft", "edge", "block", "core", "big", "big"};
  static inline std::vector<TextType> channelTypes{TextType::TTWhiteboard, TextType::TTWhiteboard, TextType::TTEdge,
                                                   TextType::TTBlock,      TextType::TTCore,       TextType::TTBig,
                                                   TextType::TTBig};

  // ---- the task
  // detect with textId, polyId, invertY true and wantSubs.
  static std::vector<Detection> run(const nme::BitmapData& bitmap, int textId, int polyId, bool wantSubs);
  // Failures of the network stages are traced and what was found so far is
  // answered.
  static std::vector<Detection> detect(const nme::BitmapData& bitmap, const TextOptions& options);

  // A model from the network file of that name through NNUtils::byteLoader
  // on the current back end; fails "NNText - no network <name>".
  static ModelRef loadNetwork(const std::string& name);

  // ---- text-finding networks
  // Loads "findtext<index>.tsx" when its slot is empty.  A missing network
  // fails "NNText - no network <name>" and leaves the slot empty.
  static ModelRef getFindTextModel(int index = 0);
  // NNRects::find with the six networks, channels 0, 1, 5, 6 kept single.
  static std::vector<AreaRef> findText(const tessel::Tensor& tensor, int width, int height,
                                       const tessel::Tensor& mask);

  // ---- reading areas
  static std::vector<TextDet> readText(const tessel::Tensor& working, const tessel::Tensor& image,
                                       const tessel::Tensor& mask, const std::vector<Core>& cores, bool rangeGiven);
  // One SubImage per area, appended to results; the crops pass to results' owner.
  static void getTextRects(const tessel::Tensor& working, const tessel::Tensor& image, const tessel::Tensor& mask,
                           bool invertY, int height, std::vector<Detection>& results);

  // ---- crops
  // The image reduced to fit WIDTH x HEIGHT, sides multiples of MASK; a new
  // tensor.  None (traced "Bad makeSmall") for a null image.
  static tessel::Tensor makeSmall(const tessel::Tensor& image);
  // A crop `size` rows high along the area's text; normalises the area's
  // angle and sets its extractionScale.  A new tensor.
  static tessel::Tensor extract(const tessel::Tensor& image, int size, Area& area,
                                const std::optional<std::string>& name = {}, bool save = false,
                                std::optional<double> angle = {});

  // ---- depth texts
  static std::string makeSane(std::string_view text, TextType kind);
  static std::string fixZeros(std::string_view text);
  // The variant of the readings nearest `expected` within maxError, through
  // fixZeros; "" when none comes within it.  Needs at least one text.
  static std::string adjustText(const std::vector<std::string>& texts, double expected, double maxError);
  // The characters after the first "." of the text ("12.5" 1, "1.2.34" 4,
  // "12." 0); 0 without a ".".
  static int getDps(std::string_view text);
  // The larger of the two texts' getDps.
  static int getDps2(std::string_view a, std::string_view b);
  // Debug output on standard output, only while NNUtils::debug is set.
  static void print(std::string_view text);
  static void println(std::string_view text);

  // ---- dumps
  // Runs the task with sub-images wanted and nothing read, writes every
  // area as dir/<category>/img<n><suffix>.png and appends its record to the
  // category's list.  The appends of concurrent jobs are serialised.  Fails
  // (std::invalid_argument) when `lists` has no list for an area's category.
  static void dumpDetections(const nme::BitmapData& bitmap, const std::string& dir,
                             std::map<std::string, std::vector<DumpRecord>>& lists,
                             const std::vector<TextPointRef>* texts, int ignored, int imageIdx);
};

}  // namespace pnd
