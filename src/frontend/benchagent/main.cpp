#include "common/diagprocessmain.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails and the error reply answers, instead of a silent death.
  platform::letOversizedWritesFail();
  return diagProcessMain(argc, argv);
}
