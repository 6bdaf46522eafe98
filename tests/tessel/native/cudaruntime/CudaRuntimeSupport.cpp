// The NVIDIA libraries keep allocations to the end of the process: their
// reports are theirs, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcudart\nleak:libcudnn\nleak:libcublas\nleak:libcuda\n";
}
