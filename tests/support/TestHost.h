// The test host: the program's runtime and loader, pointed at libraries in
// the build tree.
#pragma once

#include <string>

#include "hostrt/Value.h"
#include "tessel/host/Loader.h"

namespace testhost {

// The build folder (CORVANE_BUILD_DIR, set by CTest).
std::string buildDir();
// The folder holding the built tessel library.
std::string xdllDir();
// The folder holding test libraries.
std::string testLibDir();

// A loader whose only search folder is `folder`.
tessel::LibraryLoader loaderFor(const std::string& folder);

// Calls a boxed export: `exportName` (e.g. "tdGetType__1") answers the boxed
// entry, which is called with the values.
hostrt::Dyn callBoxed(void* module, const std::string& exportName, std::initializer_list<hostrt::Dyn> args);

}  // namespace testhost
