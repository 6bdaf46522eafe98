/*
 * Plays the part of the clDNN runtime for tests with plain functions, whose opaque handles are
 * pointers to small heap objects cast back and forth. Descriptors added to a topology are copied
 * into a list, buildNetwork copies that list and checks its order, and executeNetwork walks it
 * with float loops, keeping each result by primitive id until the output entries copy it out. The
 * entries share the one State behind state(), which holds failure countdowns, live counts and the
 * log. Missing entries must be named in State before table() fills the function table, and a
 * network needs its input set before it runs.
 */
#include "FakeCldnnRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "tessel/native/gpu/CldnnRuntime.h"

namespace fakecldnn {

namespace {

// ---- objects behind the handles

struct FakeMemory {
  cl::Layout layout{};
  std::vector<uint8_t> own;
  // Set only by attachMemory; these bytes belong to the caller and are not freed with the object.
  uint8_t* attached = nullptr;
  // In bytes: computed from the layout for owned memory, taken from the caller for attached
  // memory.
  size_t size = 0;
  uint8_t* bytes() { return attached ? attached : own.data(); }
};

// Keeps an index instead of a copy of the engine's figures, so getEngineInfo reports what State
// holds at the time of the call.
struct FakeEngine {
  bool profiling = false;
  uint32_t index = 0;
};

// The network takes its own copy of this list at build, so the topology may be released as soon as
// buildNetwork returns.
struct FakeTopology {
  std::vector<Added> added;
};

// A planar image of batch 1: features, x, y.
struct Planes {
  int f = 0, x = 0, y = 0;
  std::vector<float> v;
  // Rows lie inside features, pixels inside rows: with x = 3 and y = 2, at(1, 0, 2) is element (1
  // * 2 + 0) * 3 + 2 = 8. There is no range check, so callers test coordinates first.
  float& at(int c, int yy, int xx) { return v[static_cast<size_t>((c * y + yy) * x + xx)]; }
};

// The engine and the memories are borrowed: they must stay alive until the last run, and releasing
// the network does not release them.
struct FakeNetwork {
  FakeEngine* engine = nullptr;
  std::vector<Added> added;
  std::map<std::string, FakeMemory*> data;  // data primitives
  FakeMemory* input = nullptr;
  std::map<std::string, Planes> outputs;
};

// Only the addresses matter, one distinct pointer per primitive kind; the characters are never
// read.
char typeTags[9];
// The order is shared with the typeIdOf<0> to typeIdOf<8> assignments in table(); changing one
// without the other would give primitives the wrong kind.
const char* const kTypeNames[] = {"input_layout", "data",   "convolution", "deconvolution", "pooling",
                                  "concatenation", "eltwise", "crop",        "activation"};
cl::PrimitiveTypeId typeTag(int i) { return reinterpret_cast<cl::PrimitiveTypeId>(&typeTags[i]); }
std::string typeName(cl::PrimitiveTypeId t) {
  for (int i = 0; i < 9; ++i)
    if (t == typeTag(i)) return kTypeNames[i];
  return "?";
}

// Its address is the event handed out by profiling engines, which is how getEventProfilingInfo
// tells them from the others.
char eventTag;

// True (and the status failed) when the entry is to fail now.
bool fails(const char* entry, cl::Status* status) {
  auto& failing = state().failing;
  auto it = failing.find(entry);
  if (it != failing.end()) {
    // The count is tested before it is lowered: with 2 the first two calls pass, leaving 1 and
    // then 0, and the third fails. Erasing the entry lets later calls succeed again.
    if (it->second-- <= 0) {
      failing.erase(it);
      if (status) *status = cl::kError;
      return true;
    }
  }
  // Entries rely on this: after fails() returns false they write the status only to report an
  // error of their own.
  if (status) *status = cl::kSuccess;
  return false;
}

void note(const std::string& line) { state().log.push_back(line); }

std::vector<std::string> ids(const cl::PrimitiveIdArray& a) {
  std::vector<std::string> out;
  // A std::string cannot be built from a null pointer, so a null id is recorded as an empty one.
  for (size_t i = 0; i < a.size; ++i) out.emplace_back(a.data[i] ? a.data[i] : "");
  return out;
}

// Takes the low six bits of the data type code as the bytes per element and ignores the bits
// above.
size_t elementSize(size_t dataType) { return dataType & 0x3f; }
size_t elementCount(const cl::Tensor& t) {
  size_t n = 1;
  // A negative size counts as 0, as the cast to size_t would otherwise make it huge. Sizes 1, 3,
  // 4, 5 give 60 elements; one zero or negative size gives none.
  for (int i = 0; i < 4; ++i) n *= static_cast<size_t>(std::max(t.sizes[i], 0));
  return n;
}

// ---- entries

const char* getLastErrorMessage() { return state().lastError.c_str(); }

uint32_t getEngineCount(int32_t, cl::Status* status) {
  if (fails("getEngineCount", status)) return 0;
  return static_cast<uint32_t>(state().engines.size());
}

cl::Engine createEngine(int32_t, uint32_t index, const cl::EngineConfiguration* configuration, cl::Status* status) {
  if (fails("createEngine", status)) return nullptr;
  // Refusal is decided before anything is allocated, so a refused engine leaves the live count
  // unchanged.
  if (index >= state().engines.size() || state().engines[index].refused) {
    *status = cl::kError;
    return nullptr;
  }
  auto* e = new FakeEngine{configuration && configuration->enableProfiling != 0, index};
  state().lastEngineProfiling = e->profiling;
  ++state().liveEngines;
  return reinterpret_cast<cl::Engine>(e);
}

cl::EngineInfo getEngineInfo(cl::Engine engine, cl::Status* status) {
  cl::EngineInfo info{};
  if (fails("getEngineInfo", status)) return info;
  // The index was checked when the engine was created and stays valid as long as the test does not
  // shorten the engine list.
  const Engine& e = state().engines[reinterpret_cast<FakeEngine*>(engine)->index];
  info.coresCount = e.cores;
  info.coreFrequency = e.mhz;
  return info;
}

void releaseEngine(cl::Engine engine, cl::Status* status) {
  // The result is ignored on purpose of the count: a release set to fail reports the error but
  // still frees the object and lowers the live count. The other release entries for handles do the
  // same.
  fails("releaseEngine", status);
  delete reinterpret_cast<FakeEngine*>(engine);
  --state().liveEngines;
}

cl::Topology createTopology(cl::Status* status) {
  if (fails("createTopology", status)) return nullptr;
  ++state().liveTopologies;
  // Keeps State's record to the primitives of the newest topology.
  state().topology.clear();
  return reinterpret_cast<cl::Topology>(new FakeTopology);
}

void addPrimitive(cl::Topology topology, const cl::PrimitiveDesc* desc, cl::Status* status) {
  if (fails("addPrimitive", status)) return;
  Added a;
  a.type = typeName(desc->type);
  a.id = desc->id ? desc->id : "";
  a.inputs = ids(desc->input);
  // The type tag tells which larger struct the base descriptor begins, which is what makes each of
  // these downcasts valid. The copies are shallow, so id arrays inside them still point at the
  // caller's storage; the strings made by ids() are what later steps use.
  if (a.type == "input_layout") a.inputLayout = *static_cast<const cl::InputLayoutDesc*>(desc);
  if (a.type == "data") a.data = *static_cast<const cl::DataDesc*>(desc);
  if (a.type == "convolution") {
    a.convolution = *static_cast<const cl::ConvolutionDesc*>(desc);
    a.weights = ids(a.convolution.weights);
    a.bias = ids(a.convolution.bias);
  }
  if (a.type == "deconvolution") {
    a.deconvolution = *static_cast<const cl::DeconvolutionDesc*>(desc);
    a.weights = ids(a.deconvolution.weights);
    a.bias = ids(a.deconvolution.bias);
  }
  if (a.type == "pooling") a.pooling = *static_cast<const cl::PoolingDesc*>(desc);
  if (a.type == "concatenation") a.concatenation = *static_cast<const cl::ConcatenationDesc*>(desc);
  if (a.type == "eltwise") a.eltwise = *static_cast<const cl::EltwiseDesc*>(desc);
  if (a.type == "crop") a.crop = *static_cast<const cl::CropDesc*>(desc);
  if (a.type == "activation") a.activation = *static_cast<const cl::ActivationDesc*>(desc);
  // An unknown type tag is refused before either list or the log is touched.
  if (a.type == "?") {
    *status = cl::kError;
    return;
  }
  reinterpret_cast<FakeTopology*>(topology)->added.push_back(a);
  // This second copy is for the tests to read and outlives the topology object.
  state().topology.push_back(a);
  note("add " + a.type + " " + a.id);
}

void releaseTopology(cl::Topology topology, cl::Status* status) {
  fails("releaseTopology", status);
  delete reinterpret_cast<FakeTopology*>(topology);
  --state().liveTopologies;
}

cl::Network buildNetwork(cl::Engine engine, cl::Topology topology, cl::BuildOption* options, size_t count,
                         cl::Status* status) {
  if (fails("buildNetwork", status)) return nullptr;
  state().buildOptions.clear();
  for (size_t i = 0; i < count; ++i) {
    std::string value;
    // A tuning option's data points at a record, which is read here while it is still alive. For
    // the other options the pointer value itself is recorded as a number, so data holding 1
    // becomes "1".
    if (options[i].type == cl::kBuildOptionTuningConfig) {
      const auto* tuning = static_cast<const cl::TuningConfig*>(options[i].data);
      value = std::to_string(tuning->mode) + " " + (tuning->cacheFilePath ? tuning->cacheFilePath : "(none)");
    } else {
      value = std::to_string(reinterpret_cast<uintptr_t>(options[i].data));
    }
    state().buildOptions.emplace_back(options[i].type, value);
  }
  auto* net = new FakeNetwork;
  net->engine = reinterpret_cast<FakeEngine*>(engine);
  net->added = reinterpret_cast<FakeTopology*>(topology)->added;
  // Holds the ids that come earlier in the list. An id is inserted only after its own inputs are
  // checked, so a primitive cannot feed itself, and executeNetwork can run the list front to back
  // without sorting.
  std::set<std::string> known;
  for (const Added& a : net->added) {
    for (const std::string& in : a.inputs)
      if (!known.count(in)) {
        state().lastError = "input " + in + " of " + a.id + " not added before";
        delete net;
        *status = cl::kError;
        return nullptr;
      }
    for (const std::string& w : a.weights)
      if (!known.count(w)) *status = cl::kError;
    // Stores the handle, not the contents, so the weights are read from the memory as it stands at
    // each run.
    if (a.type == "data") net->data[a.id] = reinterpret_cast<FakeMemory*>(a.data.mem);
    known.insert(a.id);
  }
  // fails() left the status at success, so an error here comes from the weights check above. The
  // counts and the log change only after this point.
  if (*status != cl::kSuccess) {
    delete net;
    return nullptr;
  }
  ++state().builds;
  ++state().liveNetworks;
  note("build");
  return reinterpret_cast<cl::Network>(net);
}

void releaseNetwork(cl::Network network, cl::Status* status) {
  fails("releaseNetwork", status);
  delete reinterpret_cast<FakeNetwork*>(network);
  --state().liveNetworks;
}

void setNetworkInput(cl::Network network, cl::PrimitiveId id, cl::Memory memory, cl::Status* status) {
  if (fails("setNetworkInput", status)) return;
  if (std::string(id) != "_input") *status = cl::kError;
  // Only the pointer is remembered; the pixels are read at each executeNetwork, so what is written
  // to the memory before then counts.
  reinterpret_cast<FakeNetwork*>(network)->input = reinterpret_cast<FakeMemory*>(memory);
}

Planes planesOf(FakeMemory& m) {
  // Sizes are read in the order batch, features, x, y, and the batch is ignored. The memory must
  // hold at least f * x * y floats.
  Planes p{m.layout.size.sizes[1], m.layout.size.sizes[2], m.layout.size.sizes[3], {}};
  const auto* f = reinterpret_cast<const float*>(m.bytes());
  p.v.assign(f, f + static_cast<size_t>(p.f * p.x * p.y));
  return p;
}

Planes sized(int f, int x, int y) { return {f, x, y, std::vector<float>(static_cast<size_t>(f * x * y), 0.0f)}; }

float activate(float v, uint32_t with, float slope) {
  if (!with) return v;
  // A slope of 0 gives a plain rectifier; a slope of 0.1 turns -2 into -0.2.
  return v > 0 ? v : v * slope;
}

// A convolution reads input (y * stride + offset + k); a deconvolution
// spreads each input pixel through the kernel, so output y takes input
// (y - offset - k) / stride where that divides.  Both descriptors name
// their shared fields alike.
template <class Desc>
Planes convolve(FakeNetwork& net, const Added& a, const Desc& d, Planes& in, bool transposed) {
  // Weights and bias must be data primitives of this network; at() throws for an id that is not.
  FakeMemory& wm = *net.data.at(a.weights[0]);
  FakeMemory& bm = *net.data.at(a.bias[0]);
  // The weight sizes are read as output features, input features, kernel width and kernel height.
  const int o = wm.layout.size.sizes[0], i = wm.layout.size.sizes[1], kw = wm.layout.size.sizes[2],
            kh = wm.layout.size.sizes[3];
  const int sx = d.stride.sizes[2], sy = d.stride.sizes[3], ox = d.inputOffset.sizes[2], oy = d.inputOffset.sizes[3];
  // The offset is negative for padding. A convolution of width 5 with kernel 3, stride 1 and
  // offset -1 gives (5 + 2 - 3) / 1 + 1 = 5; a deconvolution of width 3 with kernel 4, stride 2
  // and offset -1 gives 2 * 2 + 4 - 2 = 6.
  const int outW = d.withOutputSize ? d.outputSize.sizes[2]
                   : transposed     ? sx * (in.x - 1) + kw + 2 * ox
                                    : (in.x - 2 * ox - kw) / sx + 1;
  const int outH = d.withOutputSize ? d.outputSize.sizes[3]
                   : transposed     ? sy * (in.y - 1) + kh + 2 * oy
                                    : (in.y - 2 * oy - kh) / sy + 1;
  const auto* w = reinterpret_cast<const float*>(wm.bytes());
  const auto* b = reinterpret_cast<const float*>(bm.bytes());
  Planes out = sized(o, outW, outH);
  for (int oc = 0; oc < o; ++oc)
    for (int y = 0; y < outH; ++y)
      for (int x = 0; x < outW; ++x) {
        float sum = 0;
        for (int ic = 0; ic < i; ++ic)
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              int iy = y * sy + oy + ky, ix = x * sx + ox + kx;
              if (transposed) {
                const int ty = y - oy - ky, tx = x - ox - kx;
                // With stride 2 and offset -1, output row 0 gets nothing from kernel row 0, as 0 +
                // 1 - 0 = 1 does not divide, and takes input row 0 through kernel row 1.
                if (ty < 0 || tx < 0 || ty % sy || tx % sx) continue;
                iy = ty / sy;
                ix = tx / sx;
              }
              // Positions outside the input add nothing, which equals padding with zeros.
              if (iy < 0 || ix < 0 || iy >= in.y || ix >= in.x) continue;
              // Weights run by output feature, input feature, row, column: with 2 input features
              // and a 3 by 3 kernel, oc = 1, ic = 0, ky = 1, kx = 2 is element ((1 * 2 + 0) * 3 +
              // 1) * 3 + 2 = 23.
              sum += in.at(ic, iy, ix) * w[((oc * i + ic) * kh + ky) * kw + kx];
            }
        out.at(oc, y, x) = activate(sum + b[oc], d.withActivation, d.activationNegativeSlope);
      }
  return out;
}

Planes pool(const Added& a, Planes& in) {
  const cl::PoolingDesc& d = a.pooling;
  const int sx = d.stride.sizes[2], sy = d.stride.sizes[3], ox = d.inputOffset.sizes[2], oy = d.inputOffset.sizes[3];
  const int pw = d.size.sizes[2], ph = d.size.sizes[3];
  // Without an explicit output size the window plays no part: width 5 at stride 2 gives 2.
  const int outW = d.withOutputSize ? d.outputSize.sizes[2] : in.x / sx;
  const int outH = d.withOutputSize ? d.outputSize.sizes[3] : in.y / sy;
  Planes out = sized(in.f, outW, outH);
  for (int c = 0; c < in.f; ++c)
    for (int y = 0; y < outH; ++y)
      for (int x = 0; x < outW; ++x) {
        // Lets negative pixels win. Positions outside the input are skipped, not taken as 0, so
        // padding cannot raise a maximum; a window wholly outside stays at minus infinity.
        float m = -INFINITY;
        for (int ky = 0; ky < ph; ++ky)
          for (int kx = 0; kx < pw; ++kx) {
            const int iy = y * sy + oy + ky, ix = x * sx + ox + kx;
            if (iy < 0 || ix < 0 || iy >= in.y || ix >= in.x) continue;
            m = std::max(m, in.at(c, iy, ix));
          }
        out.at(c, y, x) = m;
      }
  return out;
}

Planes evaluate(FakeNetwork& net, const Added& a) {
  // Pointers into the map stay valid because std::map does not move its elements. at() throws for
  // an input without a result, such as a data primitive.
  std::vector<Planes*> in;
  for (const std::string& id : a.inputs) in.push_back(&net.outputs.at(id));
  if (a.type == "convolution") return convolve(net, a, a.convolution, *in[0], false);
  if (a.type == "deconvolution") return convolve(net, a, a.deconvolution, *in[0], true);
  if (a.type == "pooling") return pool(a, *in[0]);
  if (a.type == "concatenation") {
    // With batch 1 the features are the outermost axis, so joining along them is one block after
    // the other: 2 and 3 features of 4 by 4 put 32 floats first and 48 from element 32 on. Both
    // inputs must share x and y.
    Planes out = sized(in[0]->f + in[1]->f, in[1]->x, in[1]->y);
    std::copy(in[0]->v.begin(), in[0]->v.end(), out.v.begin());
    std::copy(in[1]->v.begin(), in[1]->v.end(), out.v.begin() + static_cast<std::ptrdiff_t>(in[0]->v.size()));
    return out;
  }
  if (a.type == "eltwise") {
    Planes out = *in[1];
    for (size_t k = 0; k < out.v.size(); ++k) {
      const float p = in[0]->v[k], q = in[1]->v[k];
      // Modes other than sum and max fall through to the product. The first input must hold at
      // least as many values as the second.
      out.v[k] = a.eltwise.mode == cl::kEltwiseSum ? p + q : a.eltwise.mode == cl::kEltwiseMax ? std::max(p, q) : p * q;
    }
    return out;
  }
  if (a.type == "crop") {
    // The reference tensor gives the output's shape, and the offsets move the window in x and y
    // only; features are taken from 0 on.
    const cl::Tensor& r = a.crop.referenceInput;
    Planes out = sized(r.sizes[1], r.sizes[2], r.sizes[3]);
    for (int c = 0; c < out.f; ++c)
      for (int y = 0; y < out.y; ++y)
        for (int x = 0; x < out.x; ++x) out.at(c, y, x) = in[0]->at(c, y + a.crop.offsets.sizes[3], x + a.crop.offsets.sizes[2]);
    return out;
  }
  if (a.type == "activation") {
    Planes out = *in[0];
    for (float& v : out.v) {
      switch (a.activation.activationFunc) {
        case cl::kActivationLogistic: v = 1.0f / (1.0f + std::exp(-v)); break;
        case cl::kActivationHyperbolicTan: v = std::tanh(v); break;
        default: v = v > 0 ? v : v * a.activation.additionalParams.a;
      }
    }
    return out;
  }
  return {};
}

void executeNetwork(cl::Network network, cl::Event*, size_t, cl::Status* status) {
  if (fails("executeNetwork", status)) return;
  auto& net = *reinterpret_cast<FakeNetwork*>(network);
  // Drops the previous run's results, so an output read later cannot be a stale one.
  net.outputs.clear();
  for (const Added& a : net.added) {
    // Data primitives get no entry in outputs; convolve reads them through net.data.
    if (a.type == "data") continue;
    if (a.type == "input_layout") {
      net.outputs[a.id] = planesOf(*net.input);
      continue;
    }
    net.outputs[a.id] = evaluate(net, a);
  }
  note("execute");
}

cl::Memory newMemory(const cl::Layout& layout) {
  auto* m = new FakeMemory;
  m->layout = layout;
  m->size = elementCount(layout.size) * elementSize(layout.dataType);
  m->own.assign(m->size, 0);
  ++state().liveMemories;
  return reinterpret_cast<cl::Memory>(m);
}

cl::Memory getNetworkOutputMemory(cl::Network network, cl::PrimitiveId id, cl::Status* status) {
  if (fails("getNetworkOutputMemory", status)) return nullptr;
  auto& net = *reinterpret_cast<FakeNetwork*>(network);
  auto it = net.outputs.find(id);
  if (it == net.outputs.end()) {
    *status = cl::kError;
    return nullptr;
  }
  const Planes& p = it->second;
  // Each call makes a new memory with a copy of the result, which the caller must release. An
  // overriding layout may be larger or smaller: the copy stops at the shorter of the two, and the
  // remainder of a larger one stays zero.
  cl::Layout layout = state().overrideOutput ? state().outputLayoutOverride : cl::layout(1, p.f, p.x, p.y);
  cl::Memory m = newMemory(layout);
  auto* fm = reinterpret_cast<FakeMemory*>(m);
  std::memcpy(fm->own.data(), p.v.data(), std::min(fm->size, p.v.size() * sizeof(float)));
  return m;
}

cl::Event getNetworkOutputEvent(cl::Network network, cl::PrimitiveId id, cl::Status* status) {
  if (fails("getNetworkOutputEvent", status)) return nullptr;
  auto& net = *reinterpret_cast<FakeNetwork*>(network);
  if (!net.outputs.count(id)) {
    *status = cl::kError;
    return nullptr;
  }
  // Without profiling the event is still non-null, just a different address. Neither owns
  // anything, so releaseEvent has nothing to free.
  return net.engine->profiling ? reinterpret_cast<cl::Event>(&eventTag) : reinterpret_cast<cl::Event>(&typeTags[0]);
}

// Two intervals with profiling: the last one, 2.5 ms, is the run.
void getEventProfilingInfo(cl::Event event, cl::ProfilingInterval* intervals, size_t size, size_t* sizeRet,
                           cl::Status* status) {
  if (fails("getEventProfilingInfo", status)) return;
  const bool profiled = event == reinterpret_cast<cl::Event>(&eventTag);
  const cl::ProfilingInterval all[] = {{"submission", 1000}, {"executing", 2500000}};
  *sizeRet = profiled ? 2 : 0;
  // The full count goes to sizeRet whatever the buffer size, so a call with size 0 can ask how
  // many intervals there are.
  for (size_t i = 0; profiled && i < size && i < 2; ++i) intervals[i] = all[i];
}

void releaseEvent(cl::Event, cl::Status* status) { fails("releaseEvent", status); }

cl::Memory allocateMemory(cl::Engine, cl::Layout layout, cl::Status* status) {
  if (fails("allocateMemory", status)) return nullptr;
  note("allocate");
  return newMemory(layout);
}

cl::Memory attachMemory(cl::Layout layout, void* pointer, size_t size, cl::Status* status) {
  if (fails("attachMemory", status)) return nullptr;
  auto* m = new FakeMemory;
  m->layout = layout;
  m->attached = static_cast<uint8_t*>(pointer);
  m->size = size;
  ++state().liveMemories;
  note("attach");
  return reinterpret_cast<cl::Memory>(m);
}

void* lockMemory(cl::Memory memory, cl::Status* status) {
  if (fails("lockMemory", status)) return nullptr;
  note("lock");
  // Hands out the stored bytes themselves, so writes take effect at once and unlocking copies
  // nothing back.
  return reinterpret_cast<FakeMemory*>(memory)->bytes();
}

void unlockMemory(cl::Memory, cl::Status* status) {
  if (fails("unlockMemory", status)) return;
  note("unlock");
}

cl::Layout getMemoryLayout(cl::Memory memory, cl::Status* status) {
  if (fails("getMemoryLayout", status)) return {};
  return reinterpret_cast<FakeMemory*>(memory)->layout;
}

void releaseMemory(cl::Memory memory, cl::Status* status) {
  fails("releaseMemory", status);
  delete reinterpret_cast<FakeMemory*>(memory);
  --state().liveMemories;
  note("release memory");
}

// The type id entries receive nothing but a status, so the index has to be part of the function
// itself. They do not consult the failure countdowns.
template <int I>
cl::PrimitiveTypeId typeIdOf(cl::Status* status) {
  *status = cl::kSuccess;
  return typeTag(I);
}

cl::Runtime storage;

}  // namespace

std::vector<float> memoryFloats(cl::Memory memory) {
  auto* m = reinterpret_cast<FakeMemory*>(memory);
  const auto* f = reinterpret_cast<const float*>(m->bytes());
  return std::vector<float>(f, f + m->size / sizeof(float));
}

State& state() {
  static State s;
  return s;
}

// Zeroes the live counts without freeing objects still held; release handles first, or their later
// release takes the counts below zero.
void reset() { state() = State{}; }

const cl::Runtime& table() {
  // There is one table, rewritten in place by each call, so a pointer from an earlier call sees
  // the new entries too.
  cl::Runtime& r = storage;
  r.getLastErrorMessage = getLastErrorMessage;
  r.getEngineCount = getEngineCount;
  r.createEngine = createEngine;
  r.getEngineInfo = getEngineInfo;
  r.releaseEngine = releaseEngine;
  r.createTopology = createTopology;
  r.addPrimitive = addPrimitive;
  r.releaseTopology = releaseTopology;
  r.buildNetwork = buildNetwork;
  r.releaseNetwork = releaseNetwork;
  r.setNetworkInput = setNetworkInput;
  r.executeNetwork = executeNetwork;
  r.getNetworkOutputMemory = getNetworkOutputMemory;
  r.getNetworkOutputEvent = getNetworkOutputEvent;
  r.getEventProfilingInfo = getEventProfilingInfo;
  r.releaseEvent = releaseEvent;
  r.allocateMemory = allocateMemory;
  r.attachMemory = attachMemory;
  r.lockMemory = lockMemory;
  r.unlockMemory = unlockMemory;
  r.getMemoryLayout = getMemoryLayout;
  r.releaseMemory = releaseMemory;
  r.inputLayoutTypeId = typeIdOf<0>;
  r.dataTypeId = typeIdOf<1>;
  r.convolutionTypeId = typeIdOf<2>;
  r.deconvolutionTypeId = typeIdOf<3>;
  r.poolingTypeId = typeIdOf<4>;
  r.concatenationTypeId = typeIdOf<5>;
  r.eltwiseTypeId = typeIdOf<6>;
  r.cropTypeId = typeIdOf<7>;
  r.activationTypeId = typeIdOf<8>;
  // Missing entries, by the names the runtime exports.
#define FAKECLDNN_DROP(member, name, result, params) \
  if (state().missing.count(name)) r.member = nullptr;
  // Runs after all entries are assigned, so a name taken out of State's missing set is back at the
  // next call.
  TESSEL_CLDNN_ENTRIES(FAKECLDNN_DROP)
#undef FAKECLDNN_DROP
  return r;
}

// The table is built here, so missing entries must be chosen before construction. Nested objects
// must end in reverse order for the right table to return.
Installed::Installed() : previous_(tessel::cldnn::replaceRuntime(&table())) {}
Installed::~Installed() { tessel::cldnn::replaceRuntime(previous_); }

}  // namespace fakecldnn
