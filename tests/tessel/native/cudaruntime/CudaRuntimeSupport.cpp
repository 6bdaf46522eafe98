// The NVIDIA libraries keep allocations to the end of the process: their
// reports are theirs, not ours.
// Visible to the sanitizer runtime: the library's objects are compiled with
// hidden visibility, and this executable with them.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libcudart\nleak:libcudnn\nleak:libcublas\nleak:libcuda\n";
}
