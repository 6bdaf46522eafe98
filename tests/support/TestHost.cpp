/*
 * Locates the folders of the build tree and calls a library's exports by name. Both library
 * folders are derived from buildDir(), so the one environment variable moves them together; unset
 * or empty, it gives way to the parent of the running program's folder. A boxed call takes two
 * steps: the symbol itself takes no arguments and answers the entry point, and that entry is then
 * called with the raw values inside a CallScope.
 */
#include "support/TestHost.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace testhost {

std::string buildDir() {
  const char* d = std::getenv("CORVANE_BUILD_DIR");
  if (d && *d) return d;
  std::string exe = tessel::programFolder();  // <build>/tests/
  return exe + "..";
}

std::string xdllDir() { return buildDir() + "/xdll/Linux64/"; }
std::string testLibDir() { return buildDir() + "/tests/lib/"; }

tessel::LibraryLoader loaderFor(const std::string& folder) {
  tessel::LibraryLoader loader;
  loader.pushSearchFolder(folder);
  return loader;
}

hostrt::Dyn callBoxed(void* module, const std::string& exportName, std::initializer_list<hostrt::Dyn> args) {
  void* exp = dlsym(module, exportName.c_str());
  if (!exp) throw std::runtime_error("no export " + exportName);
  void* entry = reinterpret_cast<void* (*)()>(exp)();
  std::vector<hvalue> raw;
  // Raw values are taken from `args`, which still holds them when the entry runs.
  for (auto& a : args) raw.push_back(a.get());
  hostrt::CallScope scope;
  hvalue r = nullptr;
  if (exportName.size() > 6 && exportName.compare(exportName.size() - 6, 6, "__MULT") == 0) {
    r = reinterpret_cast<hvalue (*)(hvalue*, int)>(entry)(raw.data(), static_cast<int>(raw.size()));
  } else {
    // The arity comes from the number of values passed, not from the digit in the export's name,
    // so a caller of "tdGetType__1" must pass exactly one.
    switch (raw.size()) {
      case 0: r = reinterpret_cast<hvalue (*)()>(entry)(); break;
      case 1: r = reinterpret_cast<hvalue (*)(hvalue)>(entry)(raw[0]); break;
      case 2: r = reinterpret_cast<hvalue (*)(hvalue, hvalue)>(entry)(raw[0], raw[1]); break;
      case 3: r = reinterpret_cast<hvalue (*)(hvalue, hvalue, hvalue)>(entry)(raw[0], raw[1], raw[2]); break;
      case 4:
        r = reinterpret_cast<hvalue (*)(hvalue, hvalue, hvalue, hvalue)>(entry)(raw[0], raw[1], raw[2], raw[3]);
        break;
      case 5:
        r = reinterpret_cast<hvalue (*)(hvalue, hvalue, hvalue, hvalue, hvalue)>(entry)(raw[0], raw[1], raw[2],
                                                                                         raw[3], raw[4]);
        break;
      default: throw std::runtime_error("too many arguments for a numbered export");
    }
  }
  return hostrt::Dyn(r);
}

}  // namespace testhost
