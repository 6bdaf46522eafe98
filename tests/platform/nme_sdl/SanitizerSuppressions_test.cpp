// Reports about libraries that are not ours, read by the sanitizers at start.
//
// SDL's video start connects to the session bus; libdbus keeps a block of
// that for the process's life.  fontconfig keeps a few blocks of its
// configuration parse (text fields in the window tests).

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
