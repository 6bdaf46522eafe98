/* A library with one known entry, loaded by the runtime-loading tests. */
__attribute__((visibility("default"))) int corvaneProbeAnswer(void) { return 42; }
