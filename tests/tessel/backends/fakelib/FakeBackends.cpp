// The fake back ends of the library's test build: installed in place of the
// back-end table when the library loads, and watched through a few
// test-only primitives ("fake..."), which the shipped library does not have.
//
//   OpenCL  two platforms: "Fake Platform A" with a GPU and a CPU device,
//           "Fake Platform B" with none;
//   CUDA    two devices, 0 and 1;
//   clDNN   one engine, 0, whose back end builds and runs networks: it
//           records the network and runs it by evaluating the recorded
//           layers in add order on the processor.
//
// Every call that reaches a fake is written to the log; every fake back end
// counts itself while alive.  A scripted failure (fakeScript) applies once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/graph/Layer.h"

namespace fakebackends {

using namespace tessel;

// ---- shared state

struct State {
  std::mutex lock;
  std::string log;
  std::map<std::string, std::string> script;  // one-shot failures
  std::set<const Accelerator*> live;
};

State& state() {
  static State s;
  return s;
}

void note(const std::string& line) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().log += line + "\n";
}

// The scripted failure of `what`, taken once; false when none.
bool scripted(const std::string& what, std::string& message) {
  std::lock_guard<std::mutex> hold(state().lock);
  auto it = state().script.find(what);
  if (it == state().script.end()) return false;
  message = it->second;
  state().script.erase(it);
  return true;
}

std::string layerTag(const Layer* layer) {
  if (!layer) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "L%p", static_cast<const void*>(layer));
  return text;
}

// ---- back ends

// A back end that builds no networks; its buffers are processor memory.
class FakeAccelerator : public Accelerator {
 public:
  explicit FakeAccelerator(std::string name) : name_(std::move(name)) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().live.insert(this);
  }
  ~FakeAccelerator() override {
    std::lock_guard<std::mutex> hold(state().lock);
    state().live.erase(this);
  }
  const char* getName() const override { return name_.c_str(); }
  AcceleratorBuffer alloc(const Tensor*, size_t bytes) override {
    return reinterpret_cast<AcceleratorBuffer>(std::calloc(bytes ? bytes : 1, 1));
  }
  void free(AcceleratorBuffer buffer) override { std::free(reinterpret_cast<void*>(buffer)); }
  void download(void* dst, AcceleratorBuffer src, size_t bytes) override {
    std::memcpy(dst, reinterpret_cast<const void*>(src), bytes);
  }
  void upload(AcceleratorBuffer dst, const void* src, size_t bytes) override {
    std::memcpy(reinterpret_cast<void*>(dst), src, bytes);
  }

 private:
  std::string name_;
};

// The clDNN engine's back end: offers no layers of its own, so every layer
// of a network is a processor layer.
class FakeNetworkAccelerator : public FakeAccelerator {
 public:
  FakeNetworkAccelerator() : FakeAccelerator("FakeNetwork") {}

  void beginNetwork(int32_t width, int32_t height, int32_t channels) override {
    note("beginNetwork " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(channels));
    network_.clear();
    built_ = false;
  }

  void addPrimitive(Layer* layer, const std::vector<Layer*>& inputs) override {
    std::string line = "addPrimitive " + layerTag(layer) + " [";
    for (size_t i = 0; i < inputs.size(); ++i) line += (i ? "," : "") + layerTag(inputs[i]);
    note(line + "]");
    std::string message;
    if (scripted("addPrimitive", message)) throw std::runtime_error(message);
    Step step{Ref<Layer>(layer), {}};
    for (Layer* in : inputs) step.inputs.emplace_back(in);
    network_.push_back(std::move(step));
  }

  void endNetwork() override {
    note("endNetwork");
    built_ = true;
  }

  Ref<Tensor> runNetwork(Ref<Tensor> input, Layer* last, Ref<Tensor> result) override {
    // Inside the blocking region the host answers that it is entered already.
    const bool entered = host::blocking_enter();
    host::blocking_end(entered);
    note(std::string("runNetwork ") + layerTag(last) + (entered ? " outside" : " blocking"));
    std::string message;
    if (scripted("runNetwork", message)) throw std::runtime_error(message);
    if (!built_) throw std::runtime_error("fake network - not built");
    std::map<const Layer*, Ref<Tensor>> outputs;
    for (const Step& step : network_) {
      std::vector<Ref<Tensor>> in;
      for (const Ref<Layer>& l : step.inputs) {
        if (!l) {
          in.push_back(input);
          continue;
        }
        auto found = outputs.find(l.get());
        if (found == outputs.end()) throw std::runtime_error("fake network - input added after its reader");
        in.push_back(found->second);
      }
      Ref<Tensor> out;
      if (in.size() == 1)
        out = step.layer->run(in[0], nullptr);
      else if (in.size() == 2)
        out = step.layer->run2(in[0], in[1], nullptr);
      else
        out = step.layer->runMany(in, nullptr);
      outputs[step.layer.get()] = out;
    }
    auto found = outputs.find(last);
    if (found == outputs.end() || !found->second) throw std::runtime_error("fake network - no such output");
    const Ref<Tensor>& out = found->second;
    if (result && result->type() == out->type() && result->shape() == out->shape()) {
      std::memcpy(result->cpuWrite<uint8_t>(), out->cpuRead<uint8_t>(), static_cast<size_t>(out->byteSize()));
      return result;
    }
    return out;
  }

 private:
  struct Step {
    Ref<Layer> layer;
    std::vector<Ref<Layer>> inputs;
  };
  std::vector<Step> network_;
  bool built_ = false;
};

// ---- the table

char platformA, platformB, deviceGpu, deviceCpu;

std::vector<void*> listPlatforms() { return {&platformA, &platformB}; }

DescriptionPairs describePlatform(void* platform) {
  const std::string which = platform == &platformA ? "A" : "B";
  return {{"name", "Fake Platform " + which},
          {"vendor", "Fake Vendor"},
          {"version", "OpenCL 3.0 Fake" + which},
          {"profile", "FULL_PROFILE"},
          {"extensions", "cl_khr_fake cl_khr_" + which + " "}};
}

std::vector<void*> listDevices(void* platform) {
  if (platform == &platformA) return {&deviceGpu, &deviceCpu};
  return {};
}

OpenclDeviceDescription describeDevice(void* device) {
  const bool gpu = device == &deviceGpu;
  return {{{"name", gpu ? "Fake GPU" : "Fake CPU"},
           {"version", "OpenCL 3.0"},
           {"driverVersion", gpu ? "1.2.3" : "4.5.6"},
           {"deviceOpenCLCVersion", "OpenCL C 1.2"},
           {"extensions", "cl_khr_fp16"},
           {"type", gpu ? "GPU" : "CPU"}},
          gpu ? 24 : 4};
}

// A scripted create fails: true for a null answer, or raises the message.
bool createFails(const std::string& what) {
  std::string message;
  if (!scripted(what, message)) return false;
  if (!message.empty()) throw std::runtime_error(message);
  return true;
}

Ref<Accelerator> createOpencl(void* platform, void* device) {
  note(std::string("createOpencl ") + (platform == &platformA ? "A" : "B") + " " +
       (device == &deviceGpu ? "GPU" : device == &deviceCpu ? "CPU" : "?"));
  if (createFails("createOpencl")) return nullptr;
  return Ref<Accelerator>(new FakeAccelerator("FakeOpenCL"));
}

std::vector<BackendDevice> listCuda() { return {{0, "Fake CUDA 0"}, {1, "Fake CUDA 1"}}; }

Ref<Accelerator> createCuda(int32_t index) {
  note("createCuda " + std::to_string(index));
  if (createFails("createCuda")) return nullptr;
  if (index < 0 || index > 1) return nullptr;
  return Ref<Accelerator>(new FakeAccelerator("FakeCuda"));
}

std::vector<BackendDevice> listCldnn() { return {{0, "Cldnn 24x1100MHz"}}; }

Ref<Accelerator> createCldnn(int32_t index) {
  note("createCldnn " + std::to_string(index));
  if (createFails("createCldnn")) return nullptr;
  if (index != 0) return nullptr;
  return Ref<Accelerator>(new FakeNetworkAccelerator);
}

BackendEntries fakeEntries() {
  BackendEntries e;
  e.listOpenclPlatforms = listPlatforms;
  e.describeOpenclPlatform = describePlatform;
  e.listOpenclDevices = listDevices;
  e.describeOpenclDevice = describeDevice;
  e.createOpencl = createOpencl;
  e.listCudaDevices = listCuda;
  e.createCuda = createCuda;
  e.listCldnnDevices = listCldnn;
  e.createCldnn = createCldnn;
  return e;
}

// Installed when the library loads.
[[maybe_unused]] const bool installed = (replaceBackendEntries(fakeEntries()), true);

// ---- test-only primitives

HostString copyText(const std::string& s) {
  if (s.empty()) return {0, nullptr};
  return {static_cast<int32_t>(s.size()), host::copy_chars(s.data(), static_cast<int>(s.size()))};
}

// The log since the last call.
HostString takeLog() {
  std::string log;
  {
    std::lock_guard<std::mutex> hold(state().lock);
    log.swap(state().log);
  }
  return copyText(log);
}

int32_t liveBackEnds() {
  std::lock_guard<std::mutex> hold(state().lock);
  return static_cast<int32_t>(state().live.size());
}

// The references held on the live fake back ends, all together.
int32_t backEndReferences() {
  std::lock_guard<std::mutex> hold(state().lock);
  int32_t total = 0;
  for (const Accelerator* a : state().live) total += a->refCount();
  return total;
}

// The next call of `what` ("createOpencl", "createCuda", "createCldnn",
// "addPrimitive", "runNetwork") fails: a create with an empty message
// answers null, everything else raises the message.
void setScript(HostString what, HostString message) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().script[std::string(what.chars ? what.chars : "", what.length)] =
      std::string(message.chars ? message.chars : "", message.length);
}

void clearScript() {
  std::lock_guard<std::mutex> hold(state().lock);
  state().script.clear();
}

// The tag a layer has in the log.
HostString layerTagOf(hvalue layer) { return copyText(layerTag(checkHandle<Layer>(layer, Kind::Layer))); }

}  // namespace fakebackends

namespace f = fakebackends;

TESSEL_PRIMITIVE(fakeTakeLog, 0, "s", f::takeLog)
TESSEL_PRIMITIVE(fakeLiveBackEnds, 0, "i", f::liveBackEnds)
TESSEL_PRIMITIVE(fakeBackEndReferences, 0, "i", f::backEndReferences)
TESSEL_PRIMITIVE(fakeScript, 2, "ssv", f::setScript)
TESSEL_PRIMITIVE(fakeClearScript, 0, "v", f::clearScript)
TESSEL_PRIMITIVE(fakeLayerTag, 1, "os", f::layerTagOf)
