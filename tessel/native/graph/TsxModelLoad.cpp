// The model load: a .tsx file's records become the model's graph, layer by
// layer, each offered to the back end first and else built for the
// processor.
#include <cstdio>
#include <stdexcept>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/ConvolutionFactory.h"
#include "tessel/native/graph/InfoJson.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/ConstLayer.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Dense.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/ProposalLayer.h"
#include "tessel/native/layers/Reshape.h"
#include "tessel/native/layers/UpSampling2D.h"
#include "tessel/native/layers/YoloOutput.h"
#include "tessel/native/layers/YoloReorder.h"

namespace tessel {

namespace {

// Marked as not returning, so a switch case may end in it without producing a layer.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Supplies the stem for records without a name and the prefix of error messages. The null answer
// matters: readLayers tests for it before building a name.
const char* baseName(int32_t type) {
  switch (type) {
    case TsxInput: return "InputLayer";
    case TsxConv2D: return "Conv2D";
    case TsxMaxPool2D: return "MaxPool2D";
    case TsxConcatenate: return "Concatenate";
    case TsxDeconv2D: return "Deconv2D";
    case TsxCropping2D: return "Cropping2D";
    case TsxActivation: return "Activation";
    case TsxCropTo2D: return "CropTo2D";
    case TsxAdd: return "Add";
    case TsxUpSampling2D:
    case TsxUpSampling2DB: return "UpSampling2D";
    case TsxDense: return "Dense";
    case TsxReshape: return "Reshape";
    case TsxMultiply: return "Multiply";
    case TsxConvDW: return "ConvDW";
    case TsxProposal: return "Proposal";
    case TsxConstLayer: return "ConstLayer";
    case TsxYoloReorder: return "YoloReorder";
    case TsxYoloOutput: return "YoloOutput";
    default: return nullptr;  // GlobalPool keeps an empty name
  }
}

// The stored weights as a Float32 tensor of the stored dimensions.
Ref<Tensor> weightTensor(const TsxRecord& r) {
  Shape shape(r.weightDims.begin(), r.weightDims.end());
  return Ref<Tensor>(new Tensor(TensorType::f32, shape, r.weights.data()));
}

Ref<Tensor> biasTensor(const TsxRecord& r) {
  // A null tensor tells the layer factories that the record has no bias, as distinct from a bias
  // of zeros.
  if (!r.hasBias) return nullptr;
  return Ref<Tensor>(new Tensor(TensorType::f32, Shape{static_cast<int64_t>(r.bias.size())}, r.bias.data()));
}

// (v + 1) rounded down to a multiple of 4 (a side of 1 or 2 becomes 0, a
// size the model leaves open).
int32_t roundInputSide(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 1) & ~int64_t{3}); }

}  // namespace

std::string TsxModel::uniqueLayerName(const std::string& base) {
  char text[1024];
  // Each base counts on its own from 0: Conv2D_0_, Conv2D_1_, Add_0_. Names longer than the buffer
  // are cut.
  std::snprintf(text, sizeof text, "%s_%d_", base.c_str(), nameCounters_[base]++);
  return text;
}

// Offers the whole file to the back end first and builds the graph layer by layer only if it
// declines. The reader's calls take no offsets, so info, data blocks, layers and outputs must be
// read in this order.
void TsxModel::load(const uint8_t* bytes, size_t count, const uint8_t* quantBlock, size_t quantBytes,
                    double aspect, int32_t rotation) {
  // Kept beyond the load because decodeDetections turns the boxes by it.
  requestedRotation = rotation;
  std::vector<QuantRecord> quant;
  // Flag 0x40 leaves the list empty, which makes the whole model load as if it had no quantisation
  // records.
  if (!(flags & 0x40)) quant = parseQuantBlock(quantBlock, quantBytes);
  TsxReader reader(bytes, count);
  info = reader.info();
  if (!info.empty() && jsonObjectHasMember(info, "maps")) readDataBlocks(reader);
  const QuantRecord* records = quant.empty() ? nullptr : quant.data();
  const int32_t recordCount = static_cast<int32_t>(quant.size());
  if (accelerator) {
    Shape shape;
    Ref<Layer> imported(accelerator->importModel(bytes, count, shape, records, recordCount, aspect,
                                                 requestedRotation));
    // An imported model is a graph of two nodes, the input and one layer that does everything,
    // with the quantisation records and the rotation already handed over.
    if (imported) {
      // Keeps runFrame from calling prepare for a graph that has no layers of its own to plan.
      usesGraphPlanning = false;
      std::vector<int32_t> dims(shape.begin(), shape.end());
      const int32_t in = addInputLayer(dims);
      const int32_t index = addLayer(imported, "implementation", in, -1);
      setOutputLayer(index, requestedRotation);
      return;
    }
  }
  usesGraphPlanning = true;
  readLayers(reader, records, recordCount, aspect);
}

void TsxModel::readDataBlocks(TsxReader& reader) { reader.readDataBlocks(dataBlocks); }

int32_t TsxModel::addInputLayer(const std::vector<int32_t>& shape) {
  if (inputNode) throw std::runtime_error("input layer already exists");
  // Three sizes are height, width and channels. An empty shape is accepted and leaves the sizes as
  // they were, while any other count is an error.
  if (shape.size() == 3) {
    inputHeight = shape[0];
    inputWidth = shape[1];
    inputChannels = shape[2];
  } else if (!shape.empty()) {
    throw std::runtime_error("input layer should have 3 dimensions");
  }
  const int32_t index = addNode(nullptr, "input", kindPlain, {});
  // Takes the node that was just appended, so nothing may be added between these two lines.
  inputNode = layers.back().get();
  return index;
}

namespace {

// Checks only the first needed entries; a caller that also reads an optional later one has to test
// it itself, as the convolution case does with its second stride.
void checkPositive(const std::vector<int32_t>& list, size_t needed, const char* message) {
  if (list.size() < needed) fail(message);
  for (size_t i = 0; i < needed; ++i)
    if (list[i] < 1) fail(message);
}

Ref<Layer> makeMaxPool(Accelerator* accelerator, int32_t poolX, int32_t poolY, int32_t strideX, int32_t strideY,
                       const Padding& padding, bool& cpuBuilt) {
  Ref<Layer> layer;
  if (accelerator) layer = accelerator->createMaxPool(poolX, poolY, strideX, strideY, padding);
  // Written on both paths, so callers may pass an uninitialised flag.
  cpuBuilt = !layer;
  if (!layer) layer = MaxPool::create(poolX, poolY, strideX, strideY, padding);
  return layer;
}

}  // namespace

int32_t TsxModel::addMaxPool(const std::string& name, int32_t input, int32_t poolX, int32_t poolY, int32_t strideX,
                             int32_t strideY, const Padding& padding) {
  bool cpuBuilt;
  // The flag is dropped here: the choice of the 8-bit form belongs to readLayers.
  return addLayer(makeMaxPool(accelerator.get(), poolX, poolY, strideX, strideY, padding, cpuBuilt), name, input,
                  -1);
}

void TsxModel::readLayers(TsxReader& reader, const QuantRecord* records, int32_t recordCount, double aspect) {
  // Restarting the counters gives a second load the same generated names as the first.
  nameCounters_.clear();
  const int32_t count = reader.readInt();
  // Starts true on machines with SSE4.1, except those with AVX but no AVX2, which use floats.
  // Inside the loop it can only turn false.
  bool int8 = cpuHasSse41() && (cpuHasAvx2() || !cpuHasAvx());
  Accelerator* acc = accelerator.get();

  for (int32_t i = 0; i < count; ++i) {
    TsxRecord r = reader.readRecord();
    const int32_t type = r.type;
    // Kept because r.name is replaced by a generated name below, while the missing-weights message
    // should show what the file says.
    const std::string fileName = r.name;
    if (r.name.empty() && baseName(type)) r.name = uniqueLayerName(baseName(type));

    Ref<Layer> layer;
    int32_t kind = kindPlain, cropX = 0, cropY = 0;
    bool cpuBuilt = false;  // a processor layer of a type that decides the 8-bit form
    bool isInput = false;
    int32_t ownActivation = ActivationLinear;  // what the layer itself applies
    Ref<Layer> afterActivation;  // the record's activation, where the layer cannot apply it

    switch (type) {
      case TsxInput: {
        isInput = true;
        std::vector<int32_t> s = r.shape;
        if (s.size() == 3) {
          // -1 is an open size (a side rounds to 0); other negative sizes
          // mean nothing.
          for (int32_t v : s)
            if (v < -1) fail("InputLayer - bad shape");
          // A given aspect replaces the stored width by one derived from the height: 360 at aspect
          // 1.5 gives 540. An open height becomes 0 and leaves the width open too.
          if (aspect > 0) {
            s[0] = roundInputSide(s[0]);
            s[1] = roundInputSide(s[1]);
            const double width = static_cast<double>(s[0]) * aspect;
            // Tested before the cast, since converting an oversized double to an int is undefined.
            // The negated form also catches the NaN of an infinite aspect times a height of 0.
            if (!(width < 2147483647.0)) fail("InputLayer - bad shape");
            s[1] = static_cast<int32_t>(width);
          }
          // Rounding twice does no harm, as a multiple of 4 stays itself (360 + 1 rounds back to
          // 360). This pass brings the derived width to a multiple of 4 and handles the sides when
          // no aspect is given.
          s[0] = roundInputSide(s[0]);
          s[1] = roundInputSide(s[1]);
          // An input the machine could not hold (the program scales its
          // images to this size before a run).
          if (static_cast<double>(s[0]) * s[1] * s[2] * sizeof(float) > static_cast<double>(largestBlockBytes()))
            fail("InputLayer - bad shape");
          inputHeight = s[0];
          inputWidth = s[1];
          inputChannels = s[2];
        }
        unitRangeInput = r.normalization == 1;
        break;
      }
      case TsxConv2D:
      case TsxDeconv2D:
      case TsxConvDW: {
        if (r.weightDims.empty()) throwToHost("Missing weights for convolutional layer " + fileName);
        if (r.weightDims.size() != 4) fail(r.name + " - weights must have 4 dimensions");
        checkPositive(r.strides, 1, (std::string(baseName(type)) + " - missing strides").c_str());
        if (r.strides.size() > 1 && r.strides[1] < 1) fail(std::string(baseName(type)) + " - missing strides");
        // The first stride is vertical, and a single value serves both directions. The dilations
        // fall back in the same way, with 1 when none is stored.
        const int32_t strideY = r.strides[0];
        const int32_t strideX = r.strides.size() > 1 ? r.strides[1] : r.strides[0];
        const int32_t dilation1 = r.dilations.empty() ? 1 : r.dilations[0];
        const int32_t dilation2 = r.dilations.size() > 1 ? r.dilations[1] : dilation1;
        if (dilation1 < 1 || dilation2 < 1) fail(std::string(baseName(type)) + " - bad dilation");
        const int32_t kernelHeight = r.weightDims[0], kernelWidth = r.weightDims[1];
        Ref<Tensor> stored = weightTensor(r);
        Ref<Tensor> weights(stored->reorder(type == TsxConv2D ? Shape{3, 0, 1, 2} : Shape{2, 0, 1, 3}));
        // ConvDW weights go on with three dimensions. Both factories get only the transposed flag
        // besides, so the shape of the weights is all that tells this kind from a plain
        // convolution.
        if (type == TsxConvDW) weights->setShape({weights->shape()[0], weights->shape()[1], weights->shape()[2]});
        char text[1000];
        std::snprintf(text, sizeof text, "%s %dx%d", r.name.c_str(), kernelWidth, kernelHeight);
        r.name = text;
        // Quantisation records are matched by the layer's position in the file, so a layer past
        // the last record stays in floats.
        const bool wantInt8 = i < recordCount && int8;
        Ref<Tensor> bias = biasTensor(r);
        const bool transposed = type == TsxDeconv2D;
        // A convolution computes codes 0 to 5 and passes any other through
        // unchanged: the record's soft-max or tanh runs after it instead.
        const bool after = r.activation > ActivationSwish;
        // The convolution is told to stay linear when its activation runs afterwards; otherwise an
        // unknown code would be lost without a sign.
        const int32_t convActivation = after ? ActivationLinear : r.activation;
        if (acc)
          layer = acc->createConv2D(strideX, strideY, transposed, convActivation, r.padding, weights.get(),
                                    bias.get(), dilation1, dilation2);
        if (!layer) {
          // Mind the order: this factory takes the vertical stride first, the back end's call
          // above the horizontal one.
          layer = cpuConvolutionFactory()(strideY, strideX, transposed, convActivation, r.padding, weights.get(),
                                          nullptr, bias.get(), true, dilation1, dilation2, wantInt8);
          cpuBuilt = true;
        }
        if (after) afterActivation = createActivationLayer(r.activation);
        // Records the activation the node yields in the end, even where a separate layer computes
        // it.
        ownActivation = r.activation;
        break;
      }
      case TsxMaxPool2D:
        checkPositive(r.poolSizes, 2, "MaxPool2D - missing pool size");
        checkPositive(r.strides, 2, "MaxPool2D - missing strides");
        // Pool sizes and strides are read horizontal first here, unlike the convolution's strides.
        layer = makeMaxPool(acc, r.poolSizes[0], r.poolSizes[1], r.strides[0], r.strides[1], r.padding, cpuBuilt);
        break;
      case TsxConcatenate: {
        // A positive stored axis counts one leading dimension that the tensors here do not have,
        // so 3 becomes 2. Zero and negative axes stay as they are.
        const int32_t axis = r.axis > 0 ? r.axis - 1 : r.axis;
        if (acc) layer = acc->createConcat(axis);
        if (!layer) layer = Concat::create(axis);
        // Only a join along the channels of [H, W, C] can be linked (its
        // producers write side by side into one buffer); any other axis
        // runs through the layer.
        kind = axis == -1 || axis == 2 ? kindConcat : kindPlain;
        break;
      }
      case TsxCropping2D:
        if (r.crop.size() < 2 || r.crop[0].size() < 2 || r.crop[1].size() < 2) fail("Cropping2D - missing crop");
        // Only the second value of each pair is used, rows first in the file: {{0, 1}, {0, 2}}
        // gives cropX 2 and cropY 1.
        cropX = r.crop[1][1];
        cropY = r.crop[0][1];
        if (cropX < 0 || cropY < 0) fail("Cropping2D - bad crop");
        layer = Crop::create(cropX, cropY);
        kind = kindCrop;
        break;
      case TsxActivation:
        // Soft-max is not offered to the back end and stays a plain node. The others carry their
        // code inside the kind, so the graph can recognise them without asking the layer.
        if (r.activation == ActivationSoftmax) {
          layer = createActivationLayer(r.activation);
        } else {
          if (acc) layer = acc->createActivation(r.activation);
          if (!layer) layer = createActivationLayer(r.activation);
          kind = kindActivation + r.activation;
        }
        break;
      case TsxCropTo2D:
        // The amounts are zero because this record stores none; the kind marks the node as a crop
        // to another size.
        layer = Crop::create(0, 0);
        kind = kindCropTo;
        break;
      case TsxAdd:
      case TsxMultiply: {
        const int32_t operation = type == TsxAdd ? 1 : 0;
        if (acc) layer = acc->createEltwise(operation);
        cpuBuilt = !layer;
        if (!layer) layer = Eltwise::create(operation);
        // Linear needs no call. A layer that refuses any other activation ends the load, so the
        // activation is not silently skipped.
        if (r.activation != ActivationLinear && !layer->setActivation(r.activation))
          fail(std::string(baseName(type)) + " - unsupported activation");
        ownActivation = r.activation;
        break;
      }
      case TsxUpSampling2D:
      case TsxUpSampling2DB: {
        int32_t x = 1, y = 1;
        // No size means 1x1, one size serves both directions, and two are stored vertical first:
        // {2, 3} gives y 2 and x 3.
        if (r.sizes.size() == 1) {
          x = y = r.sizes[0];
        } else if (r.sizes.size() >= 2) {
          x = r.sizes[1];
          y = r.sizes[0];
        }
        if (x < 1 || y < 1) fail("UpSampling2D - bad size");
        if (acc) layer = acc->createUpSampling2D(x, y, r.resizeMode);
        cpuBuilt = !layer;
        if (!layer) layer = UpSampling2D::create(x, y, r.resizeMode, false);
        break;
      }
      case TsxDense: {
        Ref<Tensor> weights = r.weightDims.empty() ? nullptr : weightTensor(r);
        Ref<Tensor> bias = biasTensor(r);
        if (acc) layer = acc->createDense(weights.get(), bias.get(), r.activation);
        if (!layer) layer = Dense::create(weights.get(), bias.get(), r.activation);
        ownActivation = r.activation;
        break;
      }
      case TsxReshape: {
        Shape target;
        for (int32_t v : r.shape) {
          // A reshape must state every size: -1 is not worked out from the others here, unlike the
          // open sizes of the input.
          if (v < 0) fail("Reshape - bad shape");
          target.push_back(v);
        }
        layer = Reshape::create(target);
        kind = kindAlias;
        break;
      }
      case TsxGlobalPool:
        if (acc) layer = acc->createGlobalPool(true);
        if (!layer) layer = GlobalPool::create(true);
        break;
      case TsxProposal:
        // The weight elements are the four delta scales.
        if (r.weights.size() < 4) fail("Proposal - missing delta scales");
        layer = ProposalLayer::create(r.intParam, r.floatParam, r.weights[0], r.weights[1], r.weights[2],
                                      r.weights[3]);
        break;
      case TsxConstLayer: {
        if (r.weightDims.empty()) fail("ConstLayer - missing weights");
        Ref<Tensor> value = weightTensor(r);
        layer = ConstLayer::create(value.get());
        break;
      }
      case TsxYoloReorder: layer = YoloReorder::create(); break;
      case TsxYoloOutput: {
        checkPositive(r.strides, 1, "YoloOutput - missing strides");
        if (r.filters.empty()) fail("YoloOutput - missing filters");
        Ref<Tensor> weights = r.weightDims.empty() ? nullptr : weightTensor(r);
        layer = YoloOutput::create(r.strides[0], 0, r.filters[0], weights.get());  // the size list is not used
        break;
      }
      default: fail("unknown layer");
    }

    // One such layer without 8-bit support switches the rest of the load to floats. Kinds that
    // leave cpuBuilt false, such as Dense or Concatenate, have no say.
    if (cpuBuilt && layer && !layer->supportsInt8()) int8 = false;

    Ref<LayerInfo> node(new LayerInfo(layer, kind, cropX, cropY));
    node->name = r.name;
    node->inputIndices = r.inputs;
    node->activation = ownActivation;
    node->afterLayer = afterActivation;
    if (isInput) {
      // An input record has no weights of its own, so that field carries the means for the input.
      node->inputMeans = r.weights;
      inputNode = node.get();
    }
    // A back end always gets its records, while the processor's layers get them only as long as
    // the 8-bit form is still possible.
    if (i < recordCount && (acc || int8)) node->applyQuantization(records[i]);
    // Every record adds exactly one node, in file order, so a node's position equals its record's
    // index.
    layers.push_back(node);
  }

  setOutputLayers(reader.readOutputs());

  // Decided only after the last layer, since any of them may have ruled the 8-bit form out. The
  // first layer must hold quantisation as well.
  const bool useInt8 = !acc && firstLayer && int8 && firstLayer->hasQuantization();
  // Layers read before the 8-bit form was ruled out already hold quantisation. Clearing it
  // everywhere keeps the graph from mixing 8-bit and float layers.
  if (!acc && !useInt8 && recordCount > 0)
    for (const Ref<LayerInfo>& node : layers)
      if (node->layer) node->layer->clearQuantization();
  // Reports the highest instruction set found, tested from the newest down, and the number form
  // chosen above.
  implementationName = std::string("CPU ") + (cpuHasAvx2()   ? "AVX2"
                                              : cpuHasAvx()  ? "AVX"
                                              : cpuHasSse41() ? "SSE4"
                                                              : "SSE") +
                       (useInt8 ? " Int8" : " F32");
}

}  // namespace tessel
