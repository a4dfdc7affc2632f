// The management processor's configuration tool "tulcfg": "-f <script file> -l <answer file>" runs the
// script on the simulated processor of the machine description the process uses and writes the answer's
// body (the RESPONSE element, what the script asked for, comments) to the answer file. Its caller holds
// the channel lock for the whole run, so the tool takes none. As the tool it stands for, it reaches the
// processor through the channel library: a machine without one has no processor to answer, and nothing
// is written.
// Exit status: 0 once the answer is written, 2 for a wrong command line, 3 for a script that cannot be
// read, 4 for an answer that cannot be written, 5 when no management processor can be reached, 6 for a
// write directory that cannot be used.
#include <cstdio>
#include <string>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "vm/hardware/machinehardware.h"
#include "vm/mp/kvncibinding.h"
#include "vm/mp/managementprocessor.h"

namespace {

// The tool takes no script longer than its packet's text field.
constexpr std::size_t maxScriptBytes = 2048;

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "-f") in = argv[i + 1];
    else if (option == "-l") out = argv[i + 1];
    else in.clear(), out.clear(), i = argc;
  }
  if (in.empty() || out.empty() || argc != 5) {
    std::fprintf(stderr, "usage: tulcfg -f <script file> -l <answer file>\n");
    return 2;
  }
  // The processor's state lies in the write directory: one that names no directory is refused, not
  // made, as the agent refuses it.
  const std::string unusable = platform::prepareWriteDirectory();
  if (!unusable.empty()) {
    std::fprintf(stderr, "tulcfg: %s\n", unusable.c_str());
    return 6;
  }
  std::string script;
  platform::ReadLimits limits;
  limits.maxBytes = maxScriptBytes;
  limits.followLinks = false;
  if (!platform::readFile(in, script, limits)) {
    std::fprintf(stderr, "tulcfg: the script %s cannot be read\n", in.c_str());
    return 3;
  }
  vm::installMachineHardware();
  vm::installManagementProcessor();
  if (!KvnciBinding().load()) {
    std::fprintf(stderr, "tulcfg: no management processor: the channel library %s cannot be loaded\n",
                 dwek::channelLibraryName);
    return 5;
  }
  if (!platform::writeFile(out, platform::sim::scriptAnswerBody(script), platform::WriteOpen::replace, 0600)) {
    std::fprintf(stderr, "tulcfg: the answer %s cannot be written\n", out.c_str());
    return 4;
  }
  return 0;
}
