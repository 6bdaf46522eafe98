// The kernel sources checked by clang's OpenCL front end for one option
// text: the program as the layer builds it (the embedded text), with the extensions the text
// needs declared (cl_khr_fp16 for half buffers or weights, Intel subgroups
// for their body) and all others absent.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessel/native/gpu/OpenCLConv2D.h"

namespace gpuconvtest {

inline std::string gpuconvReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv without a shell; answers the exit status and what it printed.
inline int gpuconvRun(const std::vector<std::string>& args, std::string& output) {
  char logName[] = "/tmp/gpuconv_clang_XXXXXX";
  int logFd = mkstemp(logName);
  if (logFd < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(logFd, 1);
    dup2(logFd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  close(logFd);
  output = gpuconvReadFile(logName);
  unlink(logName);
  return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool gpuconvClangAvailable() {
  static const bool available = [] {
    std::string out;
    return gpuconvRun({"clang", "--version"}, out) == 0;
  }();
  return available;
}

// The distinct option texts compiled so far in this process.
inline std::set<std::string>& gpuconvCompiledTexts() {
  static std::set<std::string> texts;
  return texts;
}

// Empty when the plan's program compiles with its final options, else
// clang's diagnostics.  A text already compiled is not compiled again.
inline std::string gpuconvClangCheck(const tessel::ConvPlan& plan) {
  const std::string source = tessel::ocl::convProgramText(plan.program);
  std::string options = plan.options + " -D " + plan.define;
  std::string key = std::to_string(static_cast<int>(plan.program)) + options;
  if (!gpuconvCompiledTexts().insert(key).second) return "";
  char name[] = "/tmp/gpuconv_source_XXXXXX.cl";
  int fd = mkstemps(name, 3);
  if (fd < 0) return "cannot write the source";
  if (write(fd, source.data(), source.size()) != static_cast<ssize_t>(source.size())) {
    close(fd);
    return "cannot write the source";
  }
  close(fd);
  const bool fp16 = options.find("FP16_BUFFERS") != std::string::npos ||
                    options.find("TQX_FP16_WEIGHTS") != std::string::npos;
  const bool intel = options.find("SMDNN_SUBGROUP_INTEL") != std::string::npos;
  std::vector<std::string> args{"clang", "-cl-std=CL1.2", "-fsyntax-only", "-Werror"};
  if (intel) {
    // The builtin tables lack the Intel subgroup functions: the full header.
    args.insert(args.end(), {"-Xclang", std::string("-cl-ext=") + (fp16 ? "+" : "-") +
                                            "cl_khr_fp16,+cl_intel_subgroups,+cl_intel_subgroups_short",
                             "-Dcl_intel_subgroups", "-Dcl_intel_subgroups_short", "-include", "opencl-c.h"});
  } else {
    args.insert(args.end(), {"-Xclang", "-finclude-default-header", "-Xclang", "-fdeclare-opencl-builtins",
                             "-Xclang", std::string("-cl-ext=") + (fp16 ? "+" : "-") + "cl_khr_fp16"});
  }
  std::istringstream words(options);
  for (std::string w; words >> w;) args.push_back(w);
  args.push_back(name);
  std::string output;
  int status = gpuconvRun(args, output);
  unlink(name);
  return status == 0 ? "" : "clang " + options + "\n" + output;
}

}  // namespace gpuconvtest
