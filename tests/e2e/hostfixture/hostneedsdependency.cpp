// A component library that cannot be loaded: the library it needs lies where the loader does not look.
extern "C" int hostDependencyAnswer();
extern "C" __attribute__((visibility("default"))) int Initialize() { return hostDependencyAnswer(); }
