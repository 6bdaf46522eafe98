/*
 * Picks a compute back end from the command line and gives each native context a number for its
 * text form. fromArgs scans the options in order, takes the ones it recognises out of the argument
 * list, asks the Source for device lists and has it make the chosen context. CUDA and clDNN share
 * chooseDevice, since both take a single device number, while OpenCL needs a platform and a
 * device. Bad numbers throw, and a request for a list may end the process.
 */
#include "tessel/host/Accelerator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

#include "tessel/host/Backends.h"
#include "tessel/host/ModelText.h"

namespace tessel {

namespace {

// Starts at 1 because serial 0 stands for no context. Atomic, so contexts made on different
// threads still get different numbers.
std::atomic<int> nextSerial{1};

// compare cuts the range to the length of s, so a string shorter than the prefix simply compares
// unequal.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Keeps empty parts: "0." gives "0" and "". Even an empty string yields one part, so fromArgs can
// read numbers[0] without a size check.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The string must not be an element of args itself, since erasing shifts the elements; fromArgs
// passes strings from its snapshot.
void removeFirst(std::vector<std::string>& args, const std::string& a) {
  auto it = std::find(args.begin(), args.end(), a);
  if (it != args.end()) args.erase(it);
}

// Anything that is not an array counts as empty, so the loops over it do not run and validIndex
// refuses each number.
int listLength(const hostrt::Dyn& list) {
  auto* a = hostrt::as<hostrt::ArrayValue>(list);
  return a ? a->length() : 0;
}

// Follows the cast without a check: call it only with an index below listLength(list).
hostrt::Dyn listAt(const hostrt::Dyn& list, int i) { return hostrt::as<hostrt::ArrayValue>(list)->at(i); }

std::string fieldText(const hostrt::Dyn& record, std::string_view name) {
  return hostrt::toText(hostrt::getField(record, name));
}

// Tests for a value first, so an absent number is refused and never read.
bool validIndex(const std::optional<int32_t>& n, int count) { return n && *n >= 0 && *n < count; }

void printOpenClList(const hostrt::Dyn& platforms) {
  std::cout << "use -opencl=#.#, choose # from:\n";
  for (int p = 0; p < listLength(platforms); ++p) {
    const hostrt::Dyn platform = listAt(platforms, p);
    std::cout << " " << p << "] " << fieldText(platform, "name") << "\n";
    const hostrt::Dyn devices = hostrt::getField(platform, "devices");
    for (int d = 0; d < listLength(devices); ++d) {
      const hostrt::Dyn device = listAt(devices, d);
      std::cout << "    " << p << "." << d << "] " << fieldText(device, "name") << "(" << fieldText(device, "type")
                << "x" << fieldText(device, "computeUnits") << ")\n";
    }
  }
}

void printDeviceList(const char* option, const hostrt::Dyn& devices) {
  std::cout << "use " << option << "=#, choose # from:\n";
  for (int d = 0; d < listLength(devices); ++d)
    std::cout << " " << d << "] " << fieldText(listAt(devices, d), "name") << "\n";
}

// Leaves through std::exit, so destructors of the callers' local objects do not run.
[[noreturn]] void endAfterList() {
  std::cout.flush();
  std::exit(0);
}

// The CUDA and clDNN checks: one device number after "=".
std::shared_ptr<Accelerator> chooseDevice(const std::string& a, const char* option, const hostrt::Dyn& devices,
                                          const std::function<std::shared_ptr<Accelerator>(const hostrt::Dyn&)>& make,
                                          bool verbose) {
  // "-cuda=1" splits into two parts and chooses device 1; a bare "-cuda" gives one part and asks
  // for the list.
  const auto parts = split(a, '=');
  if (parts.size() == 2) {
    const auto d = modeltext::readNumber(parts[1]);
    if (!validIndex(d, listLength(devices)))
      throw Error("Invalid device id " + modeltext::optionalInt(d) + ".  Use " + option + " to get list.");
    return make(listAt(devices, *d));
  }
  if (verbose) {
    printDeviceList(option, devices);
    endAfterList();
  }
  // A bare option without verbose chooses nothing. The caller has already removed it from the
  // arguments and goes on to the next one.
  return nullptr;
}

}  // namespace

Tensor Accelerator::runModel(Model&) { return {}; }

void Accelerator::setHandle(Dyn handle) {
  handle_ = std::move(handle);
  // Tests the member, because the parameter has been moved from. A null handle uses up no number.
  serial_ = handle_.isNull() ? 0 : nextSerial.fetch_add(1);
}

std::string Accelerator::handleText() const {
  return handle_.isNull() ? std::string() : "Accelerator#" + std::to_string(serial_);
}

// Built on the first call and kept until the program ends. The lambdas put off the library calls,
// so a device list is asked for only when its option turns up.
const Accelerator::Source& Accelerator::Source::library() {
  static const Source source{
      [] { return ClCtx::get_platforms(); },
      [] { return CudaCtx::get_devices(); },
      [] { return CldnnCtx::get_devices(); },
      [](const Dyn& platform, const Dyn& device) { return std::make_shared<ClCtx>(platform, device); },
      [](const Dyn& device) { return std::make_shared<CudaCtx>(device); },
      [](const Dyn& device) { return std::make_shared<CldnnCtx>(device); },
  };
  return source;
}

std::shared_ptr<Accelerator> Accelerator::fromArgs(std::vector<std::string>& args, bool verbose,
                                                   const Source& source) {
  std::shared_ptr<Accelerator> result;
  // The loop runs over a copy because removeFirst erases from args, which would invalidate the
  // iterators and the reference a.
  const std::vector<std::string> snapshot = args;
  for (const std::string& a : snapshot) {
    // Stops at the first back end made, so later options stay in the list: from "-cuda=0 -opencl"
    // only "-cuda=0" is removed.
    if (result) break;
    if (startsWith(a, "-opencl")) {
      removeFirst(args, a);
      const Dyn platforms = source.oclPlatforms();
      // "-opencl=0.1" splits at "=" and then at ".", giving platform 0 and device 1.
      const auto parts = split(a, '=');
      if (parts.size() == 2) {
        const auto numbers = split(parts[1], '.');
        const auto p = modeltext::readNumber(numbers[0]);
        if (!validIndex(p, listLength(platforms)))
          throw Error("Invalid platform id " + modeltext::optionalInt(p) + ".  Use -opencl to get list.");
        const Dyn platform = listAt(platforms, *p);
        if (verbose) {
          std::cout << "Using opencl platform " << fieldText(platform, "name") << "\n";
          std::cout.flush();
        }
        const Dyn devices = hostrt::getField(platform, "devices");
        // Both numbers are needed: "-opencl=0" leaves the device absent, which fails the check
        // below and throws.
        const auto d = numbers.size() > 1 ? modeltext::readNumber(numbers[1]) : std::nullopt;
        if (!validIndex(d, listLength(devices)))
          throw Error("Invalid device id " + modeltext::optionalInt(d) + " (" + modeltext::value(devices) +
                      ").  Use -opencl to get list.");
        result = source.makeCl(platform, listAt(devices, *d));
      } else if (verbose) {
        printOpenClList(platforms);
        endAfterList();
      }
      continue;
    }
    if (startsWith(a, "-cuda")) {
      removeFirst(args, a);
      result = chooseDevice(a, "-cuda", source.cudaDevices(), source.makeCuda, verbose);
      continue;
    }
    if (startsWith(a, "-cldnn")) {
      removeFirst(args, a);
      result = chooseDevice(a, "-cldnn", source.cldnnDevices(), source.makeCldnn, verbose);
      continue;
    }
    if (startsWith(a, "-coreml")) {
      removeFirst(args, a);
      // Takes no device number and asks for no list, so the option alone is enough to choose it.
      result = std::make_shared<Coreml>();
    }
  }
  return result;
}

}  // namespace tessel
