// Built once into the test executable beside the *_test.cpp files.
#include "OpenCLTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>

#include "tessel/native/gpu/ClEntries.h"
#include "tessel/native/gpu/ClSources.h"
#include "tessel/native/gpu/OpenCLListing.h"

// Passed to posix_spawnp so that clang inherits the environment of the tests. POSIX leaves this
// declaration to the program.
extern char** environ;

#include "PoclTestEnvironment.h"

namespace ocltest {

std::string testFolder() { return pocltestenv::folder(); }

// The context is built on the first call and shared by all later ones. A failed attempt is
// remembered too: each later call returns null and records a failure again. Recording does not
// stop the calling test, so tests assert the pointer before using it. The caller must not release
// it.
tessel::ocl::OpenCLContext* pocl() {
  // Never released: PoCL may be gone when static objects are destroyed.
  static Ref<tessel::ocl::OpenCLContext>& context = *new Ref<tessel::ocl::OpenCLContext>([] {
    testhost::connectInProcess();
    tessel::ocl::OpenCLTestMode mode;
    mode.on = true;
    tessel::ocl::setOpenCLTestMode(mode);
    // Takes the first device of the first platform that has one; platforms without devices are
    // passed over.
    for (const auto& p : tessel::ocl::gatherOpenclPlatforms())
      for (const auto& d : p.devices) return tessel::ocl::OpenCLContext::create(p.id, d.id);
    return Ref<tessel::ocl::OpenCLContext>();
  }());
  if (!context) ADD_FAILURE() << "No OpenCL device: install PoCL with scripts/packages.sh";
  return context.get();
}

// The standard fixes the numbers mt19937 produces but not how the distributions use them, so
// values repeat within one standard library and may differ between two.
Ref<Tensor> seededTensor(TensorType type, const Shape& shape, uint32_t seed, float range) {
  Ref<Tensor> t(new Tensor(type, shape));
  std::mt19937 rng(seed);
  if (type == TensorType::u8) {
    // The distribution is over int because the standard does not allow it over uint8_t.
    std::uniform_int_distribution<int> byte(0, 255);
    uint8_t* p = t->cpuWrite<uint8_t>();
    for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<uint8_t>(byte(rng));
  } else {
    // Values lie from -range up to but not including range. This branch writes floats, so a type
    // other than u8 must have float elements.
    std::uniform_real_distribution<float> value(-range, range);
    float* p = t->cpuWrite<float>();
    for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = value(rng);
  }
  return t;
}

Ref<Tensor> cloneOf(const Tensor& t) {
  Ref<Tensor> c(new Tensor(t.type(), t.shape()));
  // Skipped for an empty tensor, because memcpy must not be given a null pointer even for zero
  // bytes.
  if (t.byteSize() > 0) std::memcpy(c->cpuWrite(), t.cpuRead(), static_cast<size_t>(t.byteSize()));
  return c;
}

std::string TwinReport::describe() const {
  std::ostringstream s;
  auto shapeText = [](const Shape& sh) {
    std::string r;
    for (int64_t d : sh) r += (r.empty() ? "" : "x") + std::to_string(d);
    return r;
  };
  if (!shapesMatch) return "shapes differ: OpenCL " + shapeText(openclShape) + ", twin " + shapeText(twinShape);
  s << mismatches << " elements differ";
  // A negative worstIndex means that no differing element was recorded.
  if (worstIndex >= 0)
    s << "; worst at " << worstIndex << ": OpenCL " << openclValue << ", twin " << twinValue << " (difference "
      << worstDifference << ")";
  return s.str();
}

TwinReport compareResults(const Tensor& opencl, const Tensor& twin, const Tolerance& tolerance) {
  TwinReport r;
  r.openclShape = opencl.shape();
  r.twinShape = twin.shape();
  // A difference in type clears this flag as well, because the loop below reads both tensors with
  // one element size and one count.
  r.shapesMatch = opencl.shape() == twin.shape() && opencl.type() == twin.type();
  if (!r.shapesMatch) return r;
  const auto* a = static_cast<const unsigned char*>(opencl.cpuRead());
  const auto* b = static_cast<const unsigned char*>(twin.cpuRead());
  const int32_t size = opencl.elementSize();
  for (int64_t i = 0; i < opencl.elementCount(); ++i) {
    const double va = opencl.getAsDouble(static_cast<uint64_t>(i)), vb = twin.getAsDouble(static_cast<uint64_t>(i));
    bool ok;
    double difference;
    // Without a bound the bytes must match, so -0 differs from +0 and NaNs agree only with the
    // same payload. The difference is then used only for ranking: NaN becomes infinity, since no
    // comparison with NaN is true.
    if (!tolerance.bound) {
      ok = std::memcmp(a + i * size, b + i * size, static_cast<size_t>(size)) == 0;
      difference = ok ? 0 : std::isnan(va - vb) ? INFINITY : std::fabs(va - vb);
    } else {
      difference = std::fabs(va - vb);
      // The bound gets the element index and the twin's value as the reference. A NaN on one side
      // only makes the comparison false and counts as a mismatch.
      ok = difference <= tolerance.bound(i, vb) || (std::isnan(va) && std::isnan(vb));
    }
    if (ok) continue;
    ++r.mismatches;
    // The first mismatch is taken even at difference 0, as for -0 against +0. Equal differences
    // keep the earlier index.
    if (r.worstIndex < 0 || difference > r.worstDifference) {
      r.worstIndex = i;
      r.worstDifference = difference;
      r.openclValue = va;
      r.twinValue = vb;
    }
  }
  return r;
}

// Takes one or two inputs and clones each of them twice, so a layer working in place can change
// neither its twin's input nor the caller's tensors.
TwinReport runTwins(tessel::Layer& opencl, tessel::Layer& twin, const std::vector<Ref<Tensor>>& inputs,
                    const Tolerance& tolerance) {
  std::vector<Ref<Tensor>> forOpenCL, forTwin;
  for (const Ref<Tensor>& t : inputs) {
    forOpenCL.push_back(cloneOf(*t));
    forTwin.push_back(cloneOf(*t));
  }
  Ref<Tensor> a = inputs.size() == 1 ? opencl.run(forOpenCL[0], nullptr) : opencl.run2(forOpenCL[0], forOpenCL[1], nullptr);
  Ref<Tensor> b = inputs.size() == 1 ? twin.run(forTwin[0], nullptr) : twin.run2(forTwin[0], forTwin[1], nullptr);
  return compareResults(*a, *b, tolerance);
}

// Writes the named program to a file, has clang check its syntax without producing code, and
// returns an empty text on success or the reason with clang's output. The source stream is closed
// at the end of its own block, so the file is complete before clang reads it.
std::string clangCheck(const std::string& name, const std::string& define, const std::string& options,
                       const std::string& extensions) {
  const std::string folder = testFolder() + "/clang-check";
  std::filesystem::create_directories(folder);
  const std::string source = folder + "/" + name + ".cl", log = folder + "/" + name + ".log";
  { std::ofstream(source) << tessel::ocl::openclProgramSource(name.c_str()); }
  std::vector<std::string> args{"clang", "-x", "cl", "-cl-std=CL1.2", "-target", "spir64", "-fsyntax-only",
                                "-Xclang", "-finclude-default-header", "-Xclang",
                                "-cl-ext=+cl_khr_fp16,+cl_khr_fp64" + (extensions.empty() ? "" : "," + extensions)};
  // Options are split at white space and no shell is involved, so a define whose value contains a
  // space would arrive as two arguments.
  std::istringstream words(options + " -D " + define);
  for (std::string w; words >> w;) args.push_back(w);
  args.push_back(source);
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  // The list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these in order: stderr goes to the log first, then stdout joins it.
  // Reversed, stdout would follow the old stderr.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "clang", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "clang is missing: install it with scripts/packages.sh";
  int status = 0;
  // A signal can interrupt the wait before clang ends, so EINTR means wait again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit code means something only after a normal exit; a clang ended by a signal counts as a
  // refusal.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return "clang refused " + name + " with" + options + " -D " + define + ":\n" + text;
}

namespace {
// The replacement entry is a plain function, so its state lives in these globals, shared by every
// ScarceDeviceMemory. The count never goes below 0, so -1 refuses nothing.
int64_t gBlocksAsked = 0, gBlockRefused = -1;
decltype(&::clCreateBuffer) gPoclCreateBuffer = nullptr;

cl_mem CL_API_CALL createBufferUntilFull(cl_context context, cl_mem_flags flags, size_t bytes, void* host,
                                         cl_int* err) {
  // Blocks count from 0 and the refused one is counted too. After refuse(2), two requests pass,
  // the third fails and later ones pass again.
  if (gBlocksAsked++ == gBlockRefused) {
    if (err) *err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  return gPoclCreateBuffer(context, flags, bytes, host, err);
}
}  // namespace

ScarceDeviceMemory::ScarceDeviceMemory() {
  tessel::ocl::ClEntryTable table;
// Copies each listed entry as it stands, so everything but buffer creation still reaches the
// device.
#define TESSEL_CL_FROM_POCL(name) table.name = tessel::ocl::Cl::name();
  TESSEL_CL_ENTRIES(TESSEL_CL_FROM_POCL)
#undef TESSEL_CL_FROM_POCL
  gPoclCreateBuffer = table.clCreateBuffer;
  // The real entry is saved just before this. In the other order, createBufferUntilFull would call
  // itself without end.
  table.clCreateBuffer = createBufferUntilFull;
  tessel::ocl::installClEntries(table);
}

ScarceDeviceMemory::~ScarceDeviceMemory() {
  gBlockRefused = -1;
  tessel::ocl::restoreClEntries();
}

// Restarts the count, so block is relative to this call and not to the object's creation.
void ScarceDeviceMemory::refuse(int64_t block) {
  gBlocksAsked = 0;
  gBlockRefused = block;
}

// Counts requests since the last refuse, including a refused one.
int64_t ScarceDeviceMemory::asked() const { return gBlocksAsked; }

}  // namespace ocltest
