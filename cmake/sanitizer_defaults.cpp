// The sanitizer build's defaults for its runtimes (the environment's options still come after them).
// The leak checker walks the thread-local blocks it saw handed out. In a forked child that had loaded a
// library at run time it once recorded a block at a bogus address, and its tracer crashed on it at exit
// ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error"); whether it did depended on
// how the program happened to be laid out. Those blocks are not walked; everything else still is.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
