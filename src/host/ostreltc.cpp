// The test-component host program: `ostreltc -runprimary [debug]`, and the same program as
// `ostrelcdm` for the component "cdm". It runs the one command of its process record and finishes as a
// controlled process: state, result, and the wait for the parent's acknowledgment.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <exception>
#include <string>

#include "common/config/buildversion.h"
#include "common/text/debugoutput.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "common/config/fileutils.h"
#include "host/hostsession.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  platform::keepFreedMemoryForReuse();
  const std::uint32_t job = platform::parentProcessId();
  bool runPrimary = false;
  bool debug = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-runprimary") == 0) runPrimary = true;
    else if (std::strcmp(argv[i], "debug") == 0) debug = true;
  }
  // The survey's version information asks every program of the installation.
  if (argc == 2 && std::strcmp(argv[1], "-diagversion") == 0) {
    // A version that never reached the caller is no answer (a full disk, a closed pipe).
    if (std::printf("<diagVersion>%s</diagVersion>\n", getBuildVersionText().c_str()) < 0 || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "%s: the version cannot be written to standard output: %s\n", argv[0], std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (!runPrimary) {
    std::fprintf(stderr, "usage: %s -runprimary [debug]\n", argc > 0 ? argv[0] : "ostreltc");
    return 1;
  }
  if (debug) setDebugOutputEnabled(true);
  // Like the agent, the host works in its own directory: the component state files named by the
  // command ("<component>.dat") lie there.
  changeDir(getExecutableDirectory());
  try {
    DiagnosticsControlledProcess& process = getDiagnosticsControlledProcess();
    process.openOwnRecord();
    // Only a job starts the host, with the command in a record under the host's own id: started by hand
    // it has none, and would wait for ever for a command and a parent that never come.
    if (!process.getChannel().isOpen()) {
      std::fprintf(stderr,
                   "%s: no process record for process %u: the host runs a command a job gives it "
                   "(startProcess to benchagent), not one started by hand\n",
                   argc > 0 ? argv[0] : "ostreltc", static_cast<unsigned>(getCurrentProcessId()));
      return 1;
    }
    // The job that made the record, which may have died before this host first ran.
    const std::uint32_t starter = process.getStarter();
    process.giveUpWhenParentEnds(starter != 0 ? starter : job);
    xml::XmlElement command = process.getCommand();
    host::runHostCommand(command, getExecutableDirectory(), debug, [&](host::HostResult& result) {
      try {
        // A text passed on was checked to parse strictly and whole, with no declaration, comment or
        // processing instruction, each line markup from end to end (the lead adds an escaped attribute):
        // indented inside the record's result element it still parses so, and the job need not check
        // tens of megabytes again.
        if (result.passesText())
          process.setResultText({std::string_view(result.lead), result.passedText()}, ResultVouch{.parsesWhole = true});
        else if (!result.element.getName().empty())
          process.setResult(std::move(result.element));
      } catch (const std::exception& error) {
        // The record could not grow to take the result (a file-size limit, no room for shared memory):
        // the record as it was is whole, and the failure, which fits in it, is the answer. A host that
        // ended without one would leave its job a crash without a reason.
        process.setResult(host::failedResult(
            command, "Abnormal termination",
            "The result of " + command.getName() + " could not be left in the host's process record: " + error.what(),
            "903001"));
      }
    });
    process.finish();
  } catch (const std::exception& error) {
    // Only the record itself failing gets here; there is no one left to tell but the debug log.
    debugPrint("ostreltc: %s\n", error.what());
    return 1;
  }
  return 0;
}
