// The OpenCL program sources: every file of tessel/native/gpu/cl/ is
// embedded at build time as plain text, named by its file name without
// ".cl" ("maxpool" for cl/maxpool.cl).  A new program needs only its file.
#pragma once

#include <string>
#include <vector>

namespace tessel::ocl {

// The zero-terminated source of program `name`; std::logic_error
// "OpenCL - no program <name>" when none was embedded.
const char* openclProgramSource(const char* name);
// The embedded programs' names, sorted.
std::vector<std::string> openclProgramNames();

}  // namespace tessel::ocl
