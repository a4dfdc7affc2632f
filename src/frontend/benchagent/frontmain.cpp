// The agent as callers start it, statically linked: it answers the status queries itself and hands
// every other run to its dynamically linked twin (main.cpp) beside it.
#include "frontend/benchagent/diagprocessmain.h"
#include "frontend/benchagent/benchagent.h"
#include "platform/files/fs.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::holdClosedStandardStreams();
  platform::letOversizedWritesFail();
  platform::keepFreedMemoryForReuse();
  setDirectCommands({&initLogPaths, &executeDirectCommand});
  return diagProcessFrontMain(argc, argv);
}
