// A clDNN runtime of our own for the tests, written against the back end's
// declarations (tessel/native/gpu/CldnnApi.h): it lists engines, allocates,
// attaches, locks and unlocks memory (counting each), records every
// primitive added with its descriptor, checks at build that every input was
// added before, runs the network with plain float loops in bfyx (input,
// data, convolution, pooling, concatenation, element-wise, crop,
// activation), hands out output memory with its layout and answers
// profiling intervals when the engine was made with profiling.  Any entry
// can be made to fail once, or be missing.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tessel/native/gpu/CldnnApi.h"

namespace fakecldnn {

namespace cl = tessel::cldnn;

// One primitive as added: its kind, ids and a copy of its descriptor.
struct Added {
  std::string type;  // "input_layout", "data", "convolution", ...
  std::string id;
  std::vector<std::string> inputs;
  std::vector<std::string> weights, bias;  // convolutions
  cl::InputLayoutDesc inputLayout{};
  cl::DataDesc data{};
  cl::ConvolutionDesc convolution{};
  cl::DeconvolutionDesc deconvolution{};
  cl::PoolingDesc pooling{};
  cl::ConcatenationDesc concatenation{};
  cl::EltwiseDesc eltwise{};
  cl::CropDesc crop{};
  cl::ActivationDesc activation{};
};

struct Engine {
  uint32_t cores = 24;
  uint32_t mhz = 1100;
  bool refused = false;
};

// The fake's state; tests set the engines and failures and read the rest.
struct State {
  std::vector<Engine> engines{Engine{}};
  std::set<std::string> missing;      // entries the runtime lacks
  std::map<std::string, int> failing;  // entry -> calls left before it fails once
  std::string lastError = "fake runtime error";
  cl::Layout outputLayoutOverride{};  // dataType 0: none
  bool overrideOutput = false;

  // What happened, in order: "allocate", "attach", "lock", "unlock",
  // "release memory", "build", "execute", ...
  std::vector<std::string> log;
  std::vector<Added> topology;  // of the last topology made
  int builds = 0;
  std::vector<std::pair<int32_t, std::string>> buildOptions;  // of the last build: type, value (the tuning record as "<mode> <file>")
  int liveMemories = 0;
  int liveEngines = 0;
  int liveTopologies = 0;
  int liveNetworks = 0;
  bool lastEngineProfiling = false;
};

State& state();
// Clears the state and puts the fake in place of the runtime; the
// destructor of Installed puts the library's back.
void reset();

class Installed {
 public:
  Installed();
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  const cl::Runtime* previous_;
};

// The floats a memory holds.
std::vector<float> memoryFloats(cl::Memory memory);

// The entries as the back end sees them (missing ones null).
const cl::Runtime& table();

}  // namespace fakecldnn
