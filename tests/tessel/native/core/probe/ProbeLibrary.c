/* A library with known entries, loaded by the runtime-loading tests. */
__attribute__((visibility("default"))) int corvaneProbeAnswer(void) { return 42; }

/* A small thread-local: each thread's copy is a block the runtime loader
   allocates on the thread's first use, as it does for a loaded OpenCL
   runtime's threads. */
static __thread int threadSlot;
__attribute__((visibility("default"))) int* corvaneProbeThreadSlot(void) { return &threadSlot; }
