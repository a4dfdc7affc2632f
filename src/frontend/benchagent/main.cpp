#include "frontend/benchagent/diagprocessmain.h"
#include "frontend/benchagent/benchagent.h"
#include "platform/files/fs.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::holdClosedStandardStreams();
  // Past a file-size limit a write fails and the error reply answers, instead of a silent death.
  platform::letOversizedWritesFail();
  platform::keepFreedMemoryForReuse();
  setDirectCommands({&initLogPaths, &executeDirectCommand});
  return diagProcessMain(argc, argv);
}
