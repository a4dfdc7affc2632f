// Run-environment queries. Every module that carries them exports them by name with C linkage, so a
// host can ask any of them. Each answers 1 or 0; those that ask diagconfig.xml throw its refusal (naming
// the file) when it is there but cannot be read.
#pragma once

#include <cstdint>

class XmlObject;

extern "C" {
__attribute__((visibility("default"))) std::int32_t dvmIsEmberlin();
__attribute__((visibility("default"))) std::int32_t dvmIsDiagsCD();
__attribute__((visibility("default"))) std::int32_t dvmIsOnline();
__attribute__((visibility("default"))) std::int32_t dvmIsFactory();
__attribute__((visibility("default"))) std::int32_t dvmIsTrebuk();
__attribute__((visibility("default"))) std::int32_t dvmIsSurveyOnly();
__attribute__((visibility("default"))) std::int32_t dvmUseHealthDriver();
__attribute__((visibility("default"))) std::int32_t dvmIsWinPE();

// Processor affinity of the current process.
__attribute__((visibility("default"))) std::uint32_t dvmGetCurrentCPU();
__attribute__((visibility("default"))) std::uint64_t dvmGetCpuAvailMask();
__attribute__((visibility("default"))) void dvmSetTaskAffinity(std::uint64_t mask);
}

// The process-wide copy of diagconfig.xml (its root element) behind the queries, loaded on first need
// from the current directory and then kept for the life of the process.
XmlObject& dvmDiagConfig();
void dvmLoadDiagConfig();

namespace vm::detail {
// Forgets the loaded configuration, as a fresh process starts without one.
void resetDiagConfigForTests();
}  // namespace vm::detail
