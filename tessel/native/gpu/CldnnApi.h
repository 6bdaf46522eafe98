// Our declarations of the clDNN runtime's C interface, as far as the clDNN
// back end uses it: status codes, handles, layout and tensor records, engine
// configuration and information, build options and the tuning record,
// profiling intervals, the primitive descriptors of input layout, data,
// convolution, deconvolution, pooling, concatenation, element-wise, crop and
// activation, and the entry points with their C signatures.
//
// Written in the form (types, field order, sizes) of the runtime's 1.0
// C interface (the 2018 releases' api/C headers), the interface the runtime
// library "clDNN64" exports by these names.  Nothing here is the runtime's
// own text.  The fake runtime of the tests is written against these same
// declarations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel::cldnn {

// ---- status
using Status = int32_t;
// Apart from getLastErrorMessage, the entry points below report through a Status pointer in the
// last parameter, and their results count only when it holds this value.
constexpr Status kSuccess = 0;
// Also used on our side: CldnnAccelerator::addPrimitive starts from it, so a layer that yields no
// descriptor is reported with -1.
constexpr Status kError = -1;

// ---- handles
using Engine = struct EngineImpl*;
using Topology = struct TopologyImpl*;
using Network = struct NetworkImpl*;
using Memory = struct MemoryImpl*;
using Event = struct EventImpl*;
using PrimitiveTypeId = const struct PrimitiveType*;
using PrimitiveId = const char*;

// ---- engines
constexpr int32_t kEngineOcl = 0;

// Read by the runtime through a pointer, so the order and width of the fields are binary contract.
// With 8-byte pointers it takes 64 bytes, with 4 bytes of padding after dumpCustomProgram and
// again after enableParallelisation. Value-initialise it, as a field left unset would be passed on
// as garbage.
struct EngineConfiguration {
  uint32_t enableProfiling;
  uint32_t meaningfulKernelsNames;
  uint32_t dumpCustomProgram;
  const char* compilerOptions;
  const char* singleKernelName;
  uint32_t enableParallelisation;
  const char* engineLog;
  const char* sourcesDumpsDir;
  int16_t priorityMode;
  int16_t throttleMode;
  uint32_t enableMemoryPool;
};

// Returned by value, so the caller reserves the space from this declaration. The fields end at
// byte 60 and 8-byte alignment rounds the record up to 64; if it were declared too small, the
// runtime would write past it.
struct EngineInfo {
  uint32_t coresCount;
  uint32_t coreFrequency;  // MHz
  uint64_t maxWorkGroupSize;
  uint64_t maxLocalMemSize;
  uint64_t maxGlobalMemSize;
  uint64_t maxAllocMemSize;
  uint64_t maxImage2dWidth;
  uint64_t maxImage2dHeight;
  uint8_t supportsFp16;
  uint8_t supportsFp16Denorms;
  uint8_t supportsSubgroupsShort;
  uint8_t supportsImage;
};

// Read in two calls: the first asks for the count with a null array, the second fills an array of
// that length.
struct ProfilingInterval {
  const char* name;
  uint64_t nanoseconds;
};

// ---- build options
enum BuildOptionType : int32_t {
  // For this option and the next, BuildOption::data is not an address: the pointer's own value, 0
  // or 1, is the setting.
  kBuildOptionFusing = 0,
  kBuildOptionOptimizeData = 1,
  kBuildOptionDebug = 2,
  kBuildOptionOutputs = 3,
  // Here data is the address of a TuningConfig, which must stay alive during the build call.
  kBuildOptionTuningConfig = 4,
};

// How data is to be read depends on type, and the compiler cannot check that the two agree.
struct BuildOption {
  int32_t type;
  const void* data;
};

// Tuning mode 0: tuning off, no cache file read or written.
struct TuningConfig {
  int32_t mode;
  const char* cacheFilePath;
};

// ---- layouts and tensors
constexpr int32_t kFormatBfyx = 2;
// The low part is the element size in bytes, 4 here and 1 for kDataU8, the same sizes that
// CldnnAccelerator::alloc demands of a tensor.
constexpr size_t kDataF32 = 4 | 0x80;  // 132
constexpr size_t kDataU8 = 1 | 0x40;   // 65

// Part of the binary interface: with an 8-byte size_t, Tensor takes 3 * 8 + 8 * 4 = 56 bytes, and
// Padding, Layout and the descriptors grow with it.
constexpr int kTensorDimMax = 8;
// Sizes in the order batch, feature, x, y (then unused dimensions, 1).
struct Tensor {
  size_t batchNum;
  size_t featureNum;
  size_t spatialNum;
  // An output 20 wide and 10 high with 5 channels is 1, 5, 20, 10, then four ones. Width comes
  // before height, the reverse of the host's [height, width, channels] shape.
  int32_t sizes[kTensorDimMax];
};

// Room around a primitive's output. The back end leaves it at zero; the padding of a convolution
// or pooling goes into the descriptor's inputOffset instead.
struct Padding {
  Tensor lowerSize;
  Tensor upperSize;
  float fillingValue;
};

// Passed by value to allocateMemory and attachMemory and returned by value from getMemoryLayout,
// so both sides must agree on its size: 192 bytes with an 8-byte size_t.
struct Layout {
  size_t dataType;
  int32_t format;
  Tensor size;
  Padding padding;
};

// Borrows both the array and the texts it points to. The layers keep them in members, so that a
// descriptor stays readable after the function that filled it has returned. A null pointer with
// size 0 means no ids.
struct PrimitiveIdArray {
  const PrimitiveId* data;
  size_t size;
};

struct FloatArray {
  const float* data;
  size_t size;
};

// ---- primitive descriptors: the common head, then each kind's fields
struct PrimitiveDesc {
  // The head must stay at offset 0 of the derived records, since addPrimitive takes a pointer to
  // it and the type tells the runtime which fields follow. A virtual function in any of these
  // records would shift them.
  PrimitiveTypeId type;
  // The name by which later primitives refer to this one, so it must be unique within a topology.
  PrimitiveId id;
  PrimitiveIdArray input;
  Padding outputPadding;
};

struct InputLayoutDesc : PrimitiveDesc {
  Layout layout;
};

// Brings constant memory into a topology. A convolution finds its weights and bias through the ids
// of two such primitives.
struct DataDesc : PrimitiveDesc {
  Memory mem;
};

struct ConvolutionDesc : PrimitiveDesc {
  // Padding appears here with its sign turned: a padding of 1 is an offset of -1, so the first
  // window starts outside the input.
  Tensor inputOffset;
  Tensor stride;
  Tensor dilation;
  uint32_t withActivation;
  float activationNegativeSlope;
  // When 0 the runtime works out the output size itself, and the layer fills outputSize with
  // zeros.
  uint32_t withOutputSize;
  Tensor outputSize;
  // With a split of 1, weights and bias name one data primitive apiece.
  uint32_t split;
  PrimitiveIdArray weights;
  PrimitiveIdArray bias;
};

// Has no dilation and ends in gradient, so it cannot stand in for ConvolutionDesc although most
// field names agree. CldnnConv2D fills the shared ones by name through one generic lambda.
struct DeconvolutionDesc : PrimitiveDesc {
  Tensor inputOffset;
  Tensor stride;
  uint32_t withActivation;
  float activationNegativeSlope;
  uint32_t withOutputSize;
  Tensor outputSize;
  uint32_t split;
  PrimitiveIdArray weights;
  PrimitiveIdArray bias;
  uint32_t gradient;
};

constexpr int32_t kPoolingMax = 0;
struct PoolingDesc : PrimitiveDesc {
  PrimitiveId argmax;
  int32_t mode;
  uint32_t globalPooling;
  Tensor inputOffset;
  Tensor stride;
  // The pooling window; the size of the result goes into outputSize.
  Tensor size;
  uint32_t withOutputSize;
  Tensor outputSize;
};

// The place of the feature dimension in Tensor::sizes, not the host's axis number, which is 2 for
// channels.
constexpr int32_t kConcatAlongFeatures = 1;
struct ConcatenationDesc : PrimitiveDesc {
  int32_t axis;
};

// These differ from the layer's operation codes: its 0, 1 and 2 are product, sum and maximum,
// which become 3, 0 and 2 here.
constexpr int32_t kEltwiseSum = 0;
constexpr int32_t kEltwiseMax = 2;
constexpr int32_t kEltwiseProd = 3;
struct EltwiseDesc : PrimitiveDesc {
  int32_t mode;
  FloatArray coefficients;
  uint32_t withActivation;
  float activationNegativeSlope;
};

struct CropDesc : PrimitiveDesc {
  // Carries the size of the result, while offsets says where in the input it begins.
  Tensor referenceInput;
  Tensor offsets;
};

constexpr int32_t kActivationLogistic = 1;
constexpr int32_t kActivationHyperbolicTan = 2;
constexpr int32_t kActivationReluNegativeSlope = 4;
struct ActivationAdditionalParams {
  // The slope for negative values with kActivationReluNegativeSlope: at 0.1 an input of -2 gives
  // -0.2.
  float a;
  float b;
};
struct ActivationDesc : PrimitiveDesc {
  PrimitiveId additionalParamsInput;
  int32_t activationFunc;
  ActivationAdditionalParams additionalParams;
};

// ---- entry points: X(member, "exported name", result, (parameters))
#define TESSEL_CLDNN_ENTRIES(X)                                                                                    \
  X(getLastErrorMessage, "cldnn_get_last_error_message", const char*, ())                                         \
  X(getEngineCount, "cldnn_get_engine_count", uint32_t, (int32_t type, Status* status))                           \
  X(createEngine, "cldnn_create_engine", Engine,                                                                 \
    (int32_t type, uint32_t index, const EngineConfiguration* configuration, Status* status))                     \
  X(getEngineInfo, "cldnn_get_engine_info", EngineInfo, (Engine engine, Status* status))                          \
  X(releaseEngine, "cldnn_release_engine", void, (Engine engine, Status* status))                                 \
  X(createTopology, "cldnn_create_topology", Topology, (Status* status))                                          \
  X(addPrimitive, "cldnn_add_primitive", void, (Topology topology, const PrimitiveDesc* desc, Status* status))    \
  X(releaseTopology, "cldnn_release_topology", void, (Topology topology, Status* status))                         \
  X(buildNetwork, "cldnn_build_network", Network,                                                                \
    (Engine engine, Topology topology, BuildOption* options, size_t optionCount, Status* status))                 \
  X(releaseNetwork, "cldnn_release_network", void, (Network network, Status* status))                             \
  X(setNetworkInput, "cldnn_set_network_input", void,                                                            \
    (Network network, PrimitiveId id, Memory memory, Status* status))                                             \
  X(executeNetwork, "cldnn_execute_network", void,                                                               \
    (Network network, Event* dependencies, size_t dependencyCount, Status* status))                               \
  X(getNetworkOutputMemory, "cldnn_get_network_output_memory", Memory,                                           \
    (Network network, PrimitiveId id, Status* status))                                                            \
  X(getNetworkOutputEvent, "cldnn_get_network_output_event", Event, (Network network, PrimitiveId id, Status* status)) \
  X(getEventProfilingInfo, "cldnn_get_event_profiling_info", void,                                               \
    (Event event, ProfilingInterval* intervals, size_t size, size_t* sizeRet, Status* status))                    \
  X(releaseEvent, "cldnn_release_event", void, (Event event, Status* status))                                     \
  X(allocateMemory, "cldnn_allocate_memory", Memory, (Engine engine, Layout layout, Status* status))              \
  X(attachMemory, "cldnn_attach_memory", Memory, (Layout layout, void* pointer, size_t size, Status* status))     \
  X(lockMemory, "cldnn_lock_memory", void*, (Memory memory, Status* status))                                      \
  X(unlockMemory, "cldnn_unlock_memory", void, (Memory memory, Status* status))                                   \
  X(getMemoryLayout, "cldnn_get_memory_layout", Layout, (Memory memory, Status* status))                          \
  X(releaseMemory, "cldnn_release_memory", void, (Memory memory, Status* status))                                 \
  X(inputLayoutTypeId, "cldnn_input_layout_type_id", PrimitiveTypeId, (Status* status))                           \
  X(dataTypeId, "cldnn_data_type_id", PrimitiveTypeId, (Status* status))                                          \
  X(convolutionTypeId, "cldnn_convolution_type_id", PrimitiveTypeId, (Status* status))                            \
  X(deconvolutionTypeId, "cldnn_deconvolution_type_id", PrimitiveTypeId, (Status* status))                        \
  X(poolingTypeId, "cldnn_pooling_type_id", PrimitiveTypeId, (Status* status))                                    \
  X(concatenationTypeId, "cldnn_concatenation_type_id", PrimitiveTypeId, (Status* status))                        \
  X(eltwiseTypeId, "cldnn_eltwise_type_id", PrimitiveTypeId, (Status* status))                                    \
  X(cropTypeId, "cldnn_crop_type_id", PrimitiveTypeId, (Status* status))                                          \
  X(activationTypeId, "cldnn_activation_type_id", PrimitiveTypeId, (Status* status))

// The entry points in use: resolved by name from the runtime, or a test's.
struct Runtime {
// Makes one null function pointer per entry, such as uint32_t (*getEngineCount)(int32_t type,
// Status* status). The exported name is not used in this expansion, but adding a line to the list
// is enough to add a slot.
#define TESSEL_CLDNN_SLOT(member, name, result, params) result(*member) params = nullptr;
  TESSEL_CLDNN_ENTRIES(TESSEL_CLDNN_SLOT)
#undef TESSEL_CLDNN_SLOT
};

}  // namespace tessel::cldnn
