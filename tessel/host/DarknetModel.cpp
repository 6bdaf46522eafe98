// darknet::Model: the sections built one by one.
//
// Failures, besides those of the layer classes (passed on unchanged):
//   "darknet.Model - no sections in <cfg>"    nothing in the file opens a section
//   "darknet.Model - too many sections: N (at most 1000)"
//   "Unknown layer type <class_name>"
//   "<class_name> - no [net] section before it"
//   "<class_name> - bad <key> in section N"       a size, stride or filter
//        count below 1, a negative [net] width, height or channels (or a
//        [route] without "layers")
//   "convolutional - bad input channels in section N" a kernel on an input
//        of unknown channel count
//   "<class_name> - bad output size in section N" an output side or
//        channel count below 1 or beyond 32 bits; 0 only where the size
//        it comes from is 0 (a [net] that does not give it)
//   "route - bad layer index <entry> in section N"
//   "Could not open associated weights file '<weights>'"
//   "Weights file '<weights>' too short (section N, <class_name>)"
// N counts the sections from 0, the [net] section being the first.
#include "tessel/host/DarknetModel.h"

#include <limits>

#include "platform/io/BytesInput.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Heads.h"
#include "tessel/host/Movidius.h"
#include "tessel/host/PoolingLayers.h"
#include "tessel/host/Reorg.h"

namespace tessel::darknet {

namespace {

std::string sectionText(size_t index) { return "section " + std::to_string(index); }

[[noreturn]] void bad(const Section& s, std::string_view key, size_t index) {
  throw Error(s.className() + " - bad " + std::string(key) + " in " + sectionText(index));
}

// The integer reading of `key`, refused below 1.
int32_t positive(const Section& s, std::string_view key, size_t index) {
  const int32_t v = s.integer(key);
  if (v < 1) bad(s, key, index);
  return v;
}

// The integer reading of a [net] size, refused below 0: a size the
// section does not give reads 0 and stays unknown.
int32_t notNegative(const Section& s, std::string_view key, size_t index) {
  const int32_t v = s.integer(key);
  if (v < 0) bad(s, key, index);
  return v;
}

// An output side or channel count, refused outside 1 .. 2^31 - 1; an
// unknown size (0) stays unknown through the sections that follow.
int32_t outputSize(int64_t v, int64_t from, const Section& s, size_t index) {
  if (v == 0 && from == 0) return 0;
  if (v < 1 || v > std::numeric_limits<int32_t>::max()) bad(s, "output size", index);
  return static_cast<int32_t>(v);
}

// The "same" side: the input side divided by the stride, rounded up.
int64_t sameSide(int64_t side, int64_t stride) { return (side + stride - 1) / stride; }

// A product of positive counts, saturating instead of wrapping.
uint64_t product(std::initializer_list<int64_t> factors) {
  uint64_t p = 1;
  for (int64_t f : factors)
    if (__builtin_mul_overflow(p, static_cast<uint64_t>(f), &p)) return std::numeric_limits<uint64_t>::max();
  return p;
}

int64_t saturated(uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max())); }

// The folder of the configuration file ("." for a bare name).
std::string folderOf(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}

hostrt::Dyn intArray(std::initializer_list<int32_t> v) { return hostrt::makeTyped<hostrt::IntArray>(v); }

// Tensors made for one layer: the native layer keeps its own references,
// so they are given back when the layer has them (or has failed).
class MadeTensors {
 public:
  MadeTensors() = default;
  MadeTensors(const MadeTensors&) = delete;
  MadeTensors& operator=(const MadeTensors&) = delete;
  ~MadeTensors() {
    for (const Tensor& t : tensors_) {
      try {
        t.release();
      } catch (const std::exception&) {
        // Nothing more to give back.
      }
    }
  }
  Tensor keep(Tensor t) {
    tensors_.push_back(t);
    return t;
  }

 private:
  std::vector<Tensor> tensors_;
};

}  // namespace

Model::Model(const std::string& cfgName, std::shared_ptr<Accelerator> accelerator, bool bypass)
    : tessel::Model(std::move(accelerator)), filename(cfgName) {
  std::vector<Section> sections;
  try {
    corvane::io::BytesInput file = corvane::io::BytesInput::fromFile(cfgName);
    sections = parseConfig(file.readString(file.length()));
  } catch (const std::runtime_error& e) {
    // The file reader's own message, as a failure of this library.
    throw Error(e.what());
  }
  // No section, no network: an empty file, or one of another kind under a
  // ".cfg" name, would otherwise give a model without an input layer.
  if (sections.empty()) throw Error("darknet.Model - no sections in " + cfgName);
  if (sections.size() > maxSections)
    throw Error("darknet.Model - too many sections: " + std::to_string(sections.size()) + " (at most " +
                std::to_string(maxSections) + ")");
  weightName = cfgName.substr(0, cfgName.size() - std::min<size_t>(3, cfgName.size())) + "weights";
  std::unique_ptr<WeightsStream> weights = WeightsStream::open(weightName);

  std::optional<Params> previous;
  for (Section& section : sections) {
    Params p = createLayer(weights.get(), section, previous);
    paramStack.push_back(p);
    if (p.layer) layers.push_back(p.layer);
    previous = std::move(p);
  }
  weights.reset();

  if (bypass && reorgLayer && !reorgLayer->outputs().empty()) {
    if (auto* concat = dynamic_cast<Concat*>(reorgLayer->outputs()[0]))
      if (Layer* next = concat->bypass(reorgLayer.get())) next->padInputsWithZero();
  }
  if (previous && previous->layer) outputLayers = std::vector<Layer*>{previous->layer.get()};
}

void Model::checkData(const WeightsStream* weights) const {
  if (!weights) throw Error("Could not open associated weights file '" + weightName + "'");
}

Params Model::createLayer(WeightsStream* weights, Section& section, const std::optional<Params>& previous) {
  const size_t index = paramStack.size();
  const std::string type = section.className();
  if (type == "net") {
    const int32_t w = notNegative(section, "width", index);
    const int32_t h = notNegative(section, "height", index);
    const int32_t c = notNegative(section, "channels", index);
    auto input = std::make_shared<InputLayer>(this);
    inputLayer = input;
    width = w;
    height = h;
    channels = c;
    return {w, h, c, input};
  }
  if (type != "convolutional" && type != "maxpool" && type != "route" && type != "reorg" && type != "region" &&
      type != "ncs")
    throw Error("Unknown layer type " + type);
  if (!previous) throw Error(type + " - no [net] section before it");
  const Params& in = *previous;

  if (type == "convolutional") return convolutional(weights, section, in);
  if (type == "maxpool") {
    const int32_t size = positive(section, "size", index);
    const int32_t stride = positive(section, "stride", index);
    section.set("kernelSize", intArray({size, size}));
    section.set("strides", intArray({stride, stride}));
    section.setText("padding", "same");
    auto pool = std::make_shared<MaxPool>(this, section, in.layer.get());
    return {outputSize(sameSide(in.w, stride), in.w, section, index),
            outputSize(sameSide(in.h, stride), in.h, section, index), in.channels, pool};
  }
  if (type == "route") return route(section);
  if (type == "reorg") {
    const std::optional<int32_t> stride = section.wholeNumber("stride");
    if (!stride || *stride < 1) bad(section, "stride", index);
    auto reorg = std::make_shared<Reorg>(this, section, in.layer.get());
    reorgLayer = reorg;
    const int64_t s = *stride;
    return {outputSize(in.w / s, in.w, section, index), outputSize(in.h / s, in.h, section, index),
            outputSize(saturated(product({in.channels, s, s})), in.channels, section, index), reorg};
  }
  if (type == "region") return {1, 1, 1, std::make_shared<YoloRegions>(this, section, in.layer.get())};
  // "ncs": a compiled graph beside the configuration.
  auto movidius = std::make_shared<Movidius>(this, section, in.layer.get(), folderOf(filename));
  return {movidius->outputWidth, movidius->outputHeight, movidius->outputChannels, movidius};
}

Params Model::convolutional(WeightsStream* weights, Section& section, const Params& in) {
  const size_t index = paramStack.size();
  const int32_t size = positive(section, "size", index);
  const int32_t stride = positive(section, "stride", index);
  const int32_t filters = positive(section, "filters", index);
  section.set("kernelSize", intArray({size, size}));
  section.set("strides", intArray({stride, stride}));
  section.setText("padding", section.equals("pad", 1) ? "same" : "valid");
  section.set("useBias", hostrt::makeBool(true));
  if (!section.has("activation")) section.setText("activation", "logistic");
  auto conv = std::make_shared<Conv2D>(this, section, in.layer.get());

  checkData(weights);
  // A kernel needs the input's channel count, which a [net] without
  // "channels" leaves unknown.
  if (in.channels < 1) bad(section, "input channels", index);
  MadeTensors made;
  // `count` floats of the stream as a tensor of `shape`; the size is known
  // to fit in the file before anything is allocated.
  auto floats = [&](uint64_t count, std::initializer_list<int32_t> shape) {
    std::vector<uint8_t> bytes;
    if (!weights->read(product({static_cast<int64_t>(count), 4}), bytes))
      throw Error("Weights file '" + weightName + "' too short (" + sectionText(index) + ", " +
                  section.className() + ")");
    return made.keep(Tensor::fromBytes(hostrt::makeBytes(std::move(bytes)), DataType::Float32, intArray(shape)));
  };
  const Tensor bias = floats(filters, {filters});
  if (section.truth("batch_normalize")) {
    const Tensor scales = floats(filters, {filters});
    const Tensor means = floats(filters, {filters});
    const Tensor vars = floats(filters, {filters});
    conv->setNormalization(scales, means, vars);
  }
  // [filters, channels, rows, columns] becomes the host's [filters, rows,
  // columns, channels].
  const Tensor source = floats(product({filters, in.channels, size, size}), {filters, in.channels, size, size});
  const Tensor kernel = made.keep(source.reorder(intArray({0, 2, 3, 1}), true));
  conv->setWeights({kernel, bias});

  if (conv->padding.kind == Padding::Case::PadSame)
    return {outputSize(sameSide(in.w, stride), in.w, section, index),
            outputSize(sameSide(in.h, stride), in.h, section, index), filters, conv};
  // Without padding the window fits (side - size) / stride + 1 times, as
  // the layer computes it; a window larger than the side fits nowhere.
  const auto validSide = [&](int64_t side) { return side < size ? 0 : (side - size) / stride + 1; };
  return {outputSize(validSide(in.w), in.w, section, index), outputSize(validSide(in.h), in.h, section, index),
          filters, conv};
}

Params Model::route(const Section& section) {
  const size_t count = paramStack.size();
  const std::optional<std::string> list = section.text("layers");
  if (!list) bad(section, "layers", count);
  std::vector<const Params*> refs;
  size_t start = 0;
  // Entries past the second are not used.
  while (refs.size() < 2) {
    const size_t comma = list->find(',', start);
    const std::string entry = list->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::optional<int32_t> offset = wholeNumberReading(entry);
    const int64_t at = offset ? static_cast<int64_t>(count) + *offset : -1;
    if (!offset || at < 0 || at >= static_cast<int64_t>(count))
      throw Error("route - bad layer index " + entry + " in " + sectionText(count));
    refs.push_back(&paramStack[static_cast<size_t>(at)]);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (refs.size() == 1) return *refs[0];
  const Params& a = *refs[0];
  const Params& b = *refs[1];
  auto concat = std::make_shared<Concat>(this, section, a.layer.get(), b.layer.get());
  return {a.w, a.h, outputSize(int64_t{a.channels} + b.channels, int64_t{a.channels} + b.channels, section, count),
          concat};
}

}  // namespace tessel::darknet
