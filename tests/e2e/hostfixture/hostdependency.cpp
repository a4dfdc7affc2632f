// The library another fixture library needs, built where the loader does not look for it.
extern "C" __attribute__((visibility("default"))) int hostDependencyAnswer() { return 42; }
