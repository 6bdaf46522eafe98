// The checked build's AddressSanitizer defaults, linked into every program
// and test executable of that build; ASAN_OPTIONS still overrides each one.
//
// intercept_tls_get_addr=0: the runtime of GCC up to 13 takes a thread's
// dynamically allocated TLS block for one carrying the old glibc header
// whenever the block happens to start 16 bytes into a page, and reads the
// two words before it as the block's bounds.  The leak check at exit then
// scans that made-up range and dies ("Tracer caught signal 11 ... LeakSanitizer
// has encountered a fatal error"), failing a run whose tests all passed.  The
// OpenCL runtime's threads allocate such blocks.  Without the interception
// the blocks are still found through the thread's own TLS, so no leak
// reports are lost.

const char* __asan_default_options(void);

const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
