// Accelerator primitives: device listings and contexts of the GPU back ends
// (through the back-end table), and the whole-network build and run of a
// back end that runs networks itself.  Platform and device handles carry the
// runtime's identifiers and hold nothing; an "Accelerator" handle holds one
// reference, dropped by its finaliser.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/prims/LayerSupport.h"
#include "tessel/native/prims/PrimSupport.h"
#include "tessel/native/prims/ResultBuffer.h"

namespace tessel::prims::backend {

namespace {

// ---- field identifiers

// The description keys beyond the registered fields, looked up by name on
// first use.
#define TESSEL_LATE_FIELDS(X) \
  X(vendor) X(version) X(profile) X(extensions) X(devices) X(driverVersion) X(deviceOpenCLCVersion) X(computeUnits)

struct LateField {
  const char* name;
  std::atomic<int> id{-1};
};
#define TESSEL_LATE_FIELD_ENTRY(NAME) {#NAME},
LateField lateFields[] = {TESSEL_LATE_FIELDS(TESSEL_LATE_FIELD_ENTRY)};
#undef TESSEL_LATE_FIELD_ENTRY

int lateFieldId(LateField& field) {
  int id = field.id.load(std::memory_order_acquire);
  if (id < 0) {
    id = host::field_id(field.name);
    field.id.store(id, std::memory_order_release);
  }
  return id;
}

// The identifier of a field named `key`: a registered field, a late one, or
// (a key no back end gives today) asked of the host each time.
int fieldIdFor(std::string_view key) {
  for (Field f : {Field::name, Field::type, Field::id})
    if (key == fieldName(f)) return fieldId(f);
  for (LateField& field : lateFields)
    if (key == field.name) return lateFieldId(field);
  return host::field_id(std::string(key).c_str());
}

hvalue hostString(const std::string& s) { return host::make_string(s.data(), static_cast<int>(s.size())); }

void setPairs(hvalue object, const DescriptionPairs& pairs) {
  for (const auto& [key, text] : pairs) host::set_field(object, fieldIdFor(key), hostString(text));
}

// ---- listings

hvalue deviceObject(const OpenclDeviceDescription& description, void* device) {
  hvalue object = host::make_object();
  setPairs(object, description.pairs);
  host::set_field(object, fieldIdFor("computeUnits"), host::make_int(description.computeUnits));
  host::set_field(object, fieldId(Field::id), wrapAddress(Kind::OclDevice, device));
  return object;
}

hvalue platformObject(const BackendEntries& entries, void* platform) {
  hvalue object = host::make_object();
  host::set_field(object, fieldId(Field::id), wrapAddress(Kind::OclPlatform, platform));
  if (entries.describeOpenclPlatform) setPairs(object, entries.describeOpenclPlatform(platform));
  const std::vector<void*> devices =
      entries.listOpenclDevices ? entries.listOpenclDevices(platform) : std::vector<void*>{};
  hvalue list = host::make_array(static_cast<int>(devices.size()));
  for (size_t i = 0; i < devices.size(); ++i) {
    const OpenclDeviceDescription description =
        entries.describeOpenclDevice ? entries.describeOpenclDevice(devices[i]) : OpenclDeviceDescription{};
    host::array_set(list, static_cast<int>(i), deviceObject(description, devices[i]));
  }
  host::set_field(object, fieldIdFor("devices"), list);
  return object;
}

hvalue deviceList(const std::vector<BackendDevice>& devices) {
  hvalue list = host::make_array(static_cast<int>(devices.size()));
  for (size_t i = 0; i < devices.size(); ++i) {
    hvalue object = host::make_object();
    host::set_field(object, fieldId(Field::id), host::make_int(devices[i].index));
    host::set_field(object, fieldId(Field::name), hostString(devices[i].name));
    host::array_set(list, static_cast<int>(i), object);
  }
  return list;
}

// ---- creation

// The new back end as a handle holding one reference; null fails `failure`.
hvalue acceleratorHandle(const Ref<Accelerator>& accelerator, const char* failure) {
  if (!accelerator) throwToHost(failure);
  return wrap(Kind::Accelerator, accelerator);
}

// The device index of a create primitive's options: a record whose "id" is
// a number (an integer, or a float converted toward zero).
int32_t optionsIndex(hvalue options, const char* primitive) {
  const std::string bad = std::string(primitive) + " - bad options";
  if (isHostNull(options) || host::type_of(options) != htObject) throwToHost(bad);
  const hvalue id = host::get_field(options, fieldId(Field::id));
  const int type = isHostNull(id) ? htNull : host::type_of(id);
  if (type == htInt) return host::get_int(id);
  if (type == htFloat) {
    const double d = host::get_float(id);
    if (std::isfinite(d) && d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
  }
  throwToHost(bad);
}

// The back ends whose devices are numbered (CUDA, clDNN): their entries and
// texts.
struct IndexedBackEnd {
  std::vector<BackendDevice> (*BackendEntries::*list)();
  Ref<Accelerator> (*BackendEntries::*create)(int32_t);
  const char* primitive;
  const char* failure;
};
constexpr IndexedBackEnd kCuda{&BackendEntries::listCudaDevices, &BackendEntries::createCuda, "cudaCreateContext",
                               "Could not create Cuda accelerator"};
constexpr IndexedBackEnd kCldnn{&BackendEntries::listCldnnDevices, &BackendEntries::createCldnn,
                                "cldnnCreateContext", "Could not create Cldnn accelerator"};

hvalue indexedDevices(const IndexedBackEnd& kind) {
  const auto list = backendEntries().*kind.list;
  return deviceList(list ? list() : std::vector<BackendDevice>{});
}

hvalue indexedContext(const IndexedBackEnd& kind, hvalue options) {
  const int32_t index = optionsIndex(options, kind.primitive);
  const auto create = backendEntries().*kind.create;
  return acceleratorHandle(create ? create(index) : nullptr, kind.failure);
}

// ---- network arguments

// A back end is required: null fails like any other kind.
Accelerator& networkAccelerator(hvalue v) { return *checkHandle<Accelerator>(v, Kind::Accelerator); }

// The inputs of a primitive: layers in order, null elements as empty
// entries; a null list is empty.
std::vector<Layer*> inputLayers(hvalue inputs) {
  std::vector<Layer*> layers;
  if (isHostNull(inputs)) return layers;
  if (host::type_of(inputs) != htArray) throwToHost("cldnnAddPrimitive - inputs must be an array");
  const int n = host::array_length(inputs);
  layers.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const hvalue element = host::array_at(inputs, i);
    layers.push_back(isHostNull(element) ? nullptr : &layerArg(element));
  }
  return layers;
}

}  // namespace

hvalue oclGetPlatforms() {
  const BackendEntries entries = backendEntries();
  const std::vector<void*> platforms =
      entries.listOpenclPlatforms ? entries.listOpenclPlatforms() : std::vector<void*>{};
  hvalue list = host::make_array(static_cast<int>(platforms.size()));
  for (size_t i = 0; i < platforms.size(); ++i)
    host::array_set(list, static_cast<int>(i), platformObject(entries, platforms[i]));
  return list;
}

hvalue oclCreateContext(hvalue platform, hvalue device) {
  void* platformId = checkKind(platform, Kind::OclPlatform);
  void* deviceId = checkKind(device, Kind::OclDevice);
  const BackendEntries entries = backendEntries();
  Ref<Accelerator> accelerator = entries.createOpencl ? entries.createOpencl(platformId, deviceId) : nullptr;
  return acceleratorHandle(accelerator, "Could not create OpenCL accelerator");
}

hvalue cudaGetDevices() { return indexedDevices(kCuda); }
hvalue cudaCreateContext(hvalue options) { return indexedContext(kCuda, options); }
hvalue cldnnGetDevices() { return indexedDevices(kCldnn); }
hvalue cldnnCreateContext(hvalue options) { return indexedContext(kCldnn, options); }

void cldnnBeginNetwork(hvalue accelerator, int32_t width, int32_t height, int32_t channels) {
  networkAccelerator(accelerator).beginNetwork(width, height, channels);
}

void cldnnAddPrimitive(hvalue accelerator, hvalue layer, hvalue inputs) {
  Accelerator& acc = networkAccelerator(accelerator);
  Ref<Layer> added(&layerArg(layer));
  const std::vector<Layer*> list = inputLayers(inputs);
  acc.addPrimitive(added.get(), list);
}

void cldnnEndNetwork(hvalue accelerator) { networkAccelerator(accelerator).endNetwork(); }

// The network runs inside the blocking region; the host values are read
// before and written after it.
hvalue cldnnRunModel(hvalue accelerator, hvalue input, hvalue options, hvalue layer) {
  Ref<Accelerator> acc(&networkAccelerator(accelerator));
  Ref<Tensor> in(optionalTensor(input));
  Ref<Layer> last(&layerArg(layer));
  const ResultBuffer buffer(options);
  Ref<Tensor> current = buffer.current();
  Ref<Tensor> result = runBlocking([&] { return acc->runNetwork(std::move(in), last.get(), std::move(current)); });
  return buffer.answer(result);
}

}  // namespace tessel::prims::backend

namespace p = tessel::prims::backend;

TESSEL_PRIMITIVE(oclGetPlatforms, 0, "o", p::oclGetPlatforms)
TESSEL_PRIMITIVE(oclCreateContext, 2, "ooo", p::oclCreateContext)
TESSEL_PRIMITIVE(cudaGetDevices, 0, "o", p::cudaGetDevices)
TESSEL_PRIMITIVE(cudaCreateContext, 1, "oo", p::cudaCreateContext)
TESSEL_PRIMITIVE(cldnnGetDevices, 0, "o", p::cldnnGetDevices)
TESSEL_PRIMITIVE(cldnnCreateContext, 1, "oo", p::cldnnCreateContext)
TESSEL_PRIMITIVE(cldnnBeginNetwork, 4, "oiiiv", p::cldnnBeginNetwork)
TESSEL_PRIMITIVE(cldnnAddPrimitive, 3, "ooov", p::cldnnAddPrimitive)
TESSEL_PRIMITIVE(cldnnEndNetwork, 1, "ov", p::cldnnEndNetwork)
TESSEL_PRIMITIVE(cldnnRunModel, 4, "ooooo", p::cldnnRunModel)
