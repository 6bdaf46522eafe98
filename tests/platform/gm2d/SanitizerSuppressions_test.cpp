// Reports about libraries that are not ours, read by the sanitizers at start.
//
// fontconfig keeps (and ASan's leak check reports) a few blocks of its
// configuration parse for the process's life.  cairo is not instrumented: its
// lock-free pools (contexts, states, patterns) hand memory from one thread to
// another through atomics ThreadSanitizer cannot see.

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcairo.so.2\n"
         "race:libcairo.so.2\n"
         "race:libpixman-1.so.0\n";
}
