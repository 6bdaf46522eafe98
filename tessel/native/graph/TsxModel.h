// The model of a .tsx file: a graph of LayerInfo nodes with one input node
// and one or more output nodes, an optional back end, and a pool of shared
// output buffers planned for the input's shape and type.
//
// Building: addInputNode, addLayer / addConv2D / ... in file order (a
// node's position is its index), then setOutputLayers, which links the
// inputs, folds activations and crops into their producers, links channel
// concatenations and finds the first layer.  Planning: prepare (before
// every run).  A model is built and run on one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/graph/BufferPool.h"
#include "tessel/native/graph/LayerInfo.h"
#include "tessel/native/graph/Model.h"
#include "tessel/native/graph/TsxReader.h"

namespace tessel {

// A working candidate of the detector decode, in frame pixels.
struct DetectionCandidate {
  float score, x, y, width, height, extra;
};

// An object handed to the frame pipeline's caller: frame pixels, truncated.
struct FrameDetection {
  int32_t x, y, width, height;
  float extra;
};

class TsxModel : public Model {
 public:
  // A new model at reference count 0.  With an accelerator and no image
  // accelerator, the image accelerator is the accelerator's
  // getImageAccelerator.
  static TsxModel* create(Accelerator* accelerator, Accelerator* imageAccelerator);
  ~TsxModel() override;

  // ---- Model
  Ref<Tensor> run(Ref<Tensor> input, bool toUInt8) override;
  // The frame transform's input buffer; null without one.
  Ref<Tensor> getInputBuffer(int32_t index) override;
  int32_t addLayer(Ref<Layer> layer, const std::string& name, int32_t input0, int32_t input1) override;
  void setOutputLayer(int32_t index, int32_t rotation) override;
  void applyInputNormalization() override;
  bool inputSupportsUInt8() override;
  int32_t addConv2D(const std::string& name, int32_t input, Tensor* weights, Tensor* bias, int32_t activation,
                    int32_t stride, const Padding& padding) override;
  int32_t addDeconv2D(const std::string& name, int32_t input, Tensor* weights, Tensor* bias, int32_t activation,
                      int32_t stride, const Padding& padding) override;
  Shape getInputShape() override { return {inputHeight, inputWidth, inputChannels}; }
  Ref<Layer> getInputLayer() override { return firstLayer; }
  int32_t getOutputCount() override { return static_cast<int32_t>(outputNodes.size()); }
  Ref<Layer> getOutputLayer(int32_t index) override;
  Ref<Tensor> getOutput(int32_t index) override;
  int32_t getLayerCount() override { return static_cast<int32_t>(layers.size()); }
  std::string getLayerName(int32_t index) override;
  Ref<Tensor> getLayerOutput(int32_t index) override;
  void setTimingMode(int32_t mode) override;
  void setInputSize(int32_t width, int32_t height) override;
  bool setRotation(int32_t quarterTurns) override;
  void getLayerQuantization(std::vector<QuantRecord>& records, double fraction) override;
  std::string getImplementationName() override { return implementationName; }
  bool reservedModelQuery() override { return true; }
  std::string getInfo() override { return info; }
  const std::vector<uint8_t>* getData(int32_t index) override;

  // ---- loading
  // Reads a .tsx file into the graph (a quantisation block is optional;
  // aspect above 0 sets the input width from the height; rotation in
  // quarter turns).  Fails with std::runtime_error / std::invalid_argument
  // naming the problem.
  void load(const uint8_t* bytes, size_t count, const uint8_t* quantBlock, size_t quantBytes, double aspect,
            int32_t rotation);
  // The layer records and the output list (see TsxModelLoad.cpp).
  void readLayers(TsxReader& reader, const QuantRecord* records, int32_t recordCount, double aspect);
  // The data blocks that follow the information text.
  void readDataBlocks(TsxReader& reader);
  // The input node with a shape list of 3 values (height, width, channels)
  // or none: "input layer already exists", "input layer should have 3
  // dimensions".
  int32_t addInputLayer(const std::vector<int32_t>& shape);
  // A max-pooling node (back end first, else the CPU layer).
  int32_t addMaxPool(const std::string& name, int32_t input, int32_t poolX, int32_t poolY, int32_t strideX,
                     int32_t strideY, const Padding& padding);
  // base + "_<n>_" with a counter per base, cleared at every load.
  std::string uniqueLayerName(const std::string& base);

  // ---- building
  // The input node (no layer); "input layer already exists" the second time.
  int32_t addInputNode(const std::string& name);
  // A node of a kind other than plain (crop offsets for kindCrop).
  int32_t addNode(Ref<Layer> layer, const std::string& name, int32_t kind, const std::vector<int32_t>& inputs,
                  int32_t cropX = 0, int32_t cropY = 0);
  // A convolution offered to the accelerator first, else the CPU factory.
  int32_t addConvolution(bool deconvolution, const std::string& name, int32_t input, Tensor* weights,
                         Tensor* bias, int32_t activation, int32_t stride, const Padding& padding);
  // Links, folds and finishes the graph.  Fails (std::runtime_error) with
  // "no input layer", "setOutputLayers - ..." for bad indices, a cycle or
  // no outputs, "Model - no layer reads the input", and the folding
  // messages.
  void setOutputLayers(const std::vector<int32_t>& indices);
  LayerInfo* resolveNode(LayerInfo* node);
  Layer* findFirstLayer(LayerInfo* output, LayerInfo* input);
  // The nodes that read `input`, among those the outputs reach.
  static std::vector<LayerInfo*> findInputReaders(const std::vector<LayerInfo*>& outputs, LayerInfo* input);

  // ---- planning
  // Plans and binds the buffers for an input of shape S and type T; does
  // nothing when both equal the last planned ones.  A failure leaves the
  // model unplanned, so the next call plans again.
  void prepare(const Shape& inputShape, TensorType inputType);
  // Checks the last planning (std::logic_error naming the problem): no two
  // nodes whose contents are still to be read share storage when one is
  // written, except an in-place node over the input it reads last; bound
  // tensors lie on their slot's storage, which is large enough.
  void validateBufferPlan() const;

  // ---- run
  // Prints one "%25s : %.2fms" line per node with a layer (its mean run
  // time, labelled with its name and output size) and the "Total" line.
  void printTimingReport();

  // ---- detections of a detector network (first output of several channels)
  // List form (`list` given): the grid cells that are strict local maxima of
  // their anchor's score above `candidateThreshold` become boxes in frame
  // pixels (frame c x d, network input Wn x Hn); overlapping candidates
  // merge into their score-weighted mean; objects near one of the previous
  // run's move only part of the way; objects that matched or whose merged
  // weight reaches `keepThreshold` are listed and kept for the next run.
  // Map form (`list` null): `detections` becomes the Hn x Wn map of the
  // first channel x 255 of the 32-pixel cell under each pixel.  Answers
  // `detections` (null until the map form ran).  Fails with
  // "decodeDetections - bad network size" (Wn or Hn below 1) and, in the
  // list form, "decodeDetections - expected at least 5 channels".
  Ref<Tensor> decodeDetections(Ref<Tensor> output, int32_t networkWidth, int32_t networkHeight, int32_t frameWidth,
                               int32_t frameHeight, double keepThreshold, double candidateThreshold,
                               std::vector<FrameDetection>* list);

  // ---- frame pipeline (TsxModelFrame.cpp)
  // Converts one frame (planes of `format`, frame width x height, row
  // stride) to the network's input, decides whether the network runs or the
  // last result is reused (time since the last run, change of the scene),
  // runs it with the background estimate appended when the network takes
  // one, and answers the smoothed mask (at network, output or frame size) or,
  // for a detector, the detections (into `list` when given).  Fails with
  // "Model output is not built" before anything changes, and with
  // "runFrame - bad frame size" for a size below 1.
  Ref<Tensor> runFrame(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int32_t format,
                       int32_t frameWidth, int32_t frameHeight, int32_t rowStride, std::vector<FrameDetection>* list);
  // The background estimate as UInt8 height x width x 3, null without one.
  Ref<Tensor> backgroundTensor();
  bool hasBackgroundLayer() const { return static_cast<bool>(backgroundFill); }
  // The frame with the background estimate (or difference image) appended
  // as extra channels.
  Ref<Tensor> appendBackground(Ref<Tensor> frame);
  // The mask brought to the reference frame's size and refined along
  // colour edges of the two frames.
  Ref<Tensor> refineOutput(Ref<Tensor> referenceFrame, Ref<Tensor> currentFrame, Ref<Tensor> mask, bool fresh);
  // `layer`, set to run on `frameWorkerPool` when it is an image layer.
  Ref<Layer> pipelineLayer(Ref<Layer> layer) const;
  // The output size for a frame of c x d (outputMode not 0).
  void outputSize(int32_t c, int32_t d, int32_t& width, int32_t& height) const;

  // state queries and settings
  bool isFrameReused() const { return !processed; }
  bool isDetector() const { return multiChannelOutput; }
  int32_t getSkippedFrames() const { return frameCounter; }
  int32_t getChangeLevel() const { return changeLevel; }
  int32_t getChangeCountdown() const;
  void setMaxOutputSize(int32_t width, int32_t height) { maxOutputWidth = width, maxOutputHeight = height; }
  // |(a - 0.5) 0.01|^0.25 with 90 for a of 0 or less; answers it.
  double setDetectionThreshold(int32_t a) { return detectionThreshold = detectionThresholdFor(a); }
  static double detectionThresholdFor(int32_t a);
  void setMinInterval(double milliseconds) { minInterval = milliseconds * 0.001; }
  void setMaxInterval(double milliseconds) { maxInterval = milliseconds * 0.001; }
  void setSkipThreshold(int32_t t) { skipThreshold = t; }
  void setRerunThreshold(int32_t t) { rerunThreshold = t; }
  void setStillThreshold(int32_t t) { stillThreshold = t; }
  void setRefreshThreshold(int32_t t) { refreshThreshold = t, settingsChanged = true; }
  // The low byte; answers it.
  int32_t setAlwaysDetect(int32_t on);
  void setOutputMode(int32_t mode, bool hard);
  void setUpsampleToFrame(bool on);
  void setBackgroundEpoch(int32_t epoch) { backgroundEpoch = epoch; }
  void setFlags(int32_t f) { flags = f; }
  int32_t getFlags() const { return flags; }
  // The colour-matrix index of every input transform, at once to those
  // that exist (a bad index fails and changes nothing).
  void setImageFormat(int32_t colourMatrix);

  // ---- run utilities
  // Rescales a Float32 tensor in place: x / 255 with unitRangeInput, else
  // (x - 127.5) / 127.5; the values are the first three dimensions'
  // product (all of them for three or fewer).
  void normalizeInputInPlace(Ref<Tensor> input);

  // ---- state (read by the reader, the run and the tests)
  int32_t inputWidth = 0, inputHeight = 0, inputChannels = 0;
  std::vector<Ref<LayerInfo>> layers;
  Ref<Accelerator> accelerator;
  Ref<Accelerator> imageAccelerator;
  LayerInfo* inputNode = nullptr;
  std::vector<LayerInfo*> outputNodes;
  std::vector<Ref<Tensor>> outputs;
  Ref<Layer> firstLayer;
  // Every node of the finished graph that reads the input node.
  std::vector<LayerInfo*> inputReaders;
  // The logits-to-bytes layer of output 0 (the frame pipeline shares it)
  // and those of outputs 1, 2, ...
  Ref<Layer> logitsLayer;
  std::vector<Ref<Layer>> outputLogitsLayers;
  bool outputBuilt = false;
  int32_t timingMode = 0;
  int32_t requestedRotation = 0, appliedRotation = 0;
  BufferPool bufferPool;
  bool usesGraphPlanning = true;
  Shape preparedShape;
  TensorType preparedType = static_cast<TensorType>(0);
  bool multiChannelOutput = false;
  int32_t extraInputChannels = 0;
  int32_t frameCounter = 0;
  bool unitRangeInput = false;
  std::string info;
  std::vector<std::vector<uint8_t>> dataBlocks;
  int32_t flags = 0;
  std::string implementationName = "CPU Mode";
  // ---- frame pipeline state
  Ref<Layer> outputFilter, alphaUpdate, alphaRefine, changeDetector, backgroundConcat, backgroundFill;
  Ref<Layer> frameTransform, maskUpsample, frameUpsample, networkTransform, outputTransform;
  Ref<Tensor> backgroundInput, spareFrame, previousFrame, lastOutput, outputFrame, maskBytes, finalOutput, fullMask;
  int32_t lastWidth = 0, lastHeight = 0, lastFormat = 0;
  bool processed = false, settingsChanged = false;
  double detectionThreshold = detectionThresholdFor(90);
  double minInterval = 0, maxInterval = -1.0;
  int32_t rerunThreshold = 0, refreshThreshold = 0, partialCount = 0;
  bool alwaysDetect = false;
  int32_t skipThreshold = 0;
  double lastUpdateTime = -10.0;
  int32_t changeLevel = 0, stillThreshold = 10;
  bool upsampleToFrame = false;
  int32_t outputMode = 0, previousOutputMode = 0;
  double hardness = 1.0;
  int32_t maxOutputWidth = 0, maxOutputHeight = 0;
  // The output size the output-size layers were last made for.
  int32_t madeOutputWidth = 0, madeOutputHeight = 0;
  int32_t backgroundEpoch = 0, previousBackgroundEpoch = 0;
  int32_t imageFormat = 0;
  std::vector<FrameDetection> lastBoxes;
  // The clock of the pipeline's intervals (tests set their own).
  std::function<double()> timeSource = getTimeSeconds;
  // The pool the pipeline's image layers run their rows on (null: the
  // process-wide pool; tests and benchmarks compare worker counts).
  WorkerPool* frameWorkerPool = nullptr;
  // The objects kept by the last list-form decode, and the map of the map
  // form.
  std::vector<DetectionCandidate> previousDetections;
  Ref<Tensor> detections;
  // Number of plannings done (tests).
  int32_t planCount = 0;

 private:
  TsxModel(Accelerator* accelerator, Accelerator* imageAccelerator);
  void planAll(const Shape& inputShape, TensorType inputType);

  int32_t pass_ = 0;  // marks the nodes visited by one walk
  std::map<std::string, int32_t> nameCounters_;
};

}  // namespace tessel
