#include "frontend/benchagent/diagprocessmain.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <sstream>
#include <string>
#include <stdexcept>

#include "common/config/buildversion.h"
#include "common/config/configfile.h"
#include "common/text/debugoutput.h"
#include "common/process/diagnosticscontrolledprocess.h"
#include "common/config/fileutils.h"
#include "vm/hardware/kernelmodulelist.h"
#include "common/text/sourceposition.h"
#include "vm/smbios/supportedsystems.h"
#include "common/text/translator.h"
#include "common/windows/windowsdiagprocesscontroller.h"
#include "common/windows/windowsipcinterface.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "frontend/benchagent/benchagent.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "platform/process/process.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machine.h"

namespace {

struct ProgramNames {
  std::string hostProgramName;
  std::string ownFileName;
  std::string ownProgramPath;
  std::string hostProgramPath;
};

ProgramNames programNames;
DirectCommands directCommands;

// The command as the statically linked agent read it before it chose to answer it itself.
const std::string* readAhead = nullptr;

// A command comes from outside: it keeps the fixed limit a process record had, and the rest is never read.
constexpr std::size_t longestCommand = 16000000;

// Some shells hand the command over in one pair of double quotes, the closing one followed by the line
// end that ends their input.
std::string withoutQuotes(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  if (last != std::string::npos && text[last] == '"') text.erase(last, 1);
  return text;
}

// The input up to one byte beyond the longest command. Input that cannot be read (a directory, a failed
// read) is refused with the system's reason, never taken for an empty command.
std::string readInputBytes() {
  // Read straight into the text, in steps that grow to 64 KB: a buffer that size on the stack would end a
  // run under a small stack limit before it reads a byte, and most commands are a line or two.
  constexpr std::size_t firstStep = 4096, step = 65536;
  std::string text;
  std::size_t filled = 0, wanted = 0, count = 0;
  do {  // a short count is the end of the input or a failed read, and both stay so
    wanted = std::min(std::clamp(filled, firstStep, step), longestCommand + 1 - filled);
    text.resize(filled + wanted);
    filled += count = std::fread(text.data() + filled, 1, wanted, stdin);
    text.resize(filled);
  } while (count == wanted && filled <= longestCommand);
  if (std::ferror(stdin)) {
    const int code = errno;
    ZUN_THROW_RUNTIME("the standard input cannot be read: " + platform::errorText(code));
  }
  return text;
}

std::map<std::string, JobRunner>& jobRunners() {
  static std::map<std::string, JobRunner> runners;
  return runners;
}

void writeDocumentLine(const xml::XmlDocument& document) {
  std::string text = document.toString();
  text += '\n';
  writeReplyText(text);
}


int answerError(const std::string& failure) {
  xml::XmlElement reply("error", failure);
  try {
    writeReplyText(reply.toString() + "\n");
  } catch (const std::exception&) {
    // Standard output takes nothing (the failure may be that): standard error still tells.
  }
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 1;
}

// A process number in decimal, blanks allowed around it; 0 when the attribute is absent or empty. A
// value that is no such number is refused with why: read to its first bad digit, "-1" would name the
// process 4294967295 and a 40-digit number a process nobody meant.
std::uint32_t readProcessId(const xml::XmlElement& command) {
  const std::string value = command.getAttribute("processID", "");
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const std::size_t last = value.find_last_not_of(' ');
  const std::string digits = value.substr(first, last - first + 1);
  auto refuse = [&](const char* why) {
    ZUN_THROW_RUNTIME("Invalid processID attribute \"" + value + "\": " + why);
  };
  if (digits.find_first_not_of("0123456789") != std::string::npos) refuse("a process ID is a decimal number");
  std::uint64_t id = 0;
  for (char c : digits) {
    id = id * 10 + static_cast<unsigned>(c - '0');
    if (id > 0xFFFFFFFFu) refuse("larger than any process ID");
  }
  return static_cast<std::uint32_t>(id);
}

std::uint32_t requireProcessId(const xml::XmlElement& command) {
  std::uint32_t id = readProcessId(command);
  if (id == 0) ZUN_THROW_RUNTIME("Missing processID attribute");
  return id;
}

xml::XmlElement* firstChildElement(xml::XmlElement& element) {
  for (xml::XmlElement* child : element.childElements()) return child;
  return nullptr;
}

const xml::XmlElement placeholderCommand("dummyCommand");

// The programs whose records this installation keeps: the agent's jobs and the hosts they start.
std::vector<std::string> hostProgramPaths() {
  return {programNames.hostProgramPath, joinPath(getExecutableDirectory(), "ostrelcdm")};
}

// Records that no process holds any more go; a job's that never finished is answered "crashed" once.
void sweepStaleRecords() {
  SharedMemoryIPCInterface::sweepStaleRecords(programNames.ownProgramPath, true);
  for (const std::string& host : hostProgramPaths()) SharedMemoryIPCInterface::sweepStaleRecords(host, false);
}

int startProcessCommand(xml::XmlDocument& command) {
  xml::XmlElement* job = firstChildElement(command);
  if (job == nullptr) ZUN_THROW_RUNTIME("missing process command");
  sweepStaleRecords();
  DiagnosticsProcessController controller(programNames.ownProgramPath, *job);
  // Front ends that ask at the same moment must not all find no job and each start one: for the starts
  // that ask, the look and the start (until the job marks itself initialised) are one turn at a time.
  std::optional<WindowsNamedSemaphore> startTurn;
  if (command.getAttribute("blockIfBusy") == "1") {
    startTurn.emplace(programNames.ownProgramPath + "_blockIfBusy", 0, true);
    if (!controller.listOtherProcessIds().empty()) {
      writeReplyText("<processStatus state=\"busy\"/>\n");
      return 0;
    }
  }
  writeDocumentLine(controller.startAndWaitInitialized());
  return 0;
}

// The file records of the program whose processes are gone, also where another program has taken
// over the id since.
void removeOrphanedFileRecords(const std::string& programPath) {
  FileIPCInterface any(programPath, 0);
  for (std::uint32_t id : any.listOtherProcessIds()) {
    if (recordProcessRuns(id, any.getProgramPath())) continue;
    FileIPCInterface orphan(programPath, id);
    orphan.closeRecord();
  }
}

int cleanUpProcessCommand() {
  for (const std::string& host : hostProgramPaths()) {
    DiagnosticsProcessController hosts(host, placeholderCommand);
    for (std::uint32_t id : hosts.listOtherProcessIds()) {
      terminateProcessById(id);
      for (int i = 0; i < 50 && processExists(id); ++i) sleepMilliseconds(20);
    }
  }
  DiagnosticsProcessController jobs(programNames.ownProgramPath, placeholderCommand);
  for (std::uint32_t id : jobs.listOtherProcessIds()) {
    // Fetching the result acknowledges it, which lets the job process leave.
    DiagnosticsProcessController attached(programNames.ownProgramPath, id);
    attached.getProcessResult();
    sleepMilliseconds(2000);
  }
  // Record files of processes that are gone go first; then the records that killed hosts, and jobs
  // killed from outside, could not remove themselves (a job that died under way still answers
  // "crashed" once from its file, until the next clean-up).
  removeOrphanedFileRecords(programNames.ownProgramPath);
  for (const std::string& host : hostProgramPaths()) removeOrphanedFileRecords(host);
  sweepStaleRecords();
  writeReplyText(jobs.listOtherProcessIds().empty() ? "<processStatus cleanup=\"passed\"/>"
                                                    : "<processStatus cleanup=\"failed\"/>");
  return 0;
}

int getProcessStatusCommand(xml::XmlDocument& command) {
  std::uint32_t id = 0;
  if (command.hasAttribute("processID")) {
    id = readProcessId(command);
    if (id == 0) ZUN_THROW_RUNTIME("Invalid processID attribute");
  } else {
    DiagnosticsProcessController own(programNames.ownProgramPath, placeholderCommand);
    std::set<std::uint32_t> ids = own.listOtherProcessIds();
    if (ids.empty()) {
      writeReplyText("<processStatus/>\n");
      return 0;
    }
    id = *ids.begin();
  }
  DiagnosticsProcessController attached(programNames.ownProgramPath, id);
  writeDocumentLine(attached.getProcessStatus());
  return 0;
}

int sendProcessReplyCommand(xml::XmlDocument& command) {
  std::uint32_t id = requireProcessId(command);
  std::string value = command.getValue("promptResponse/@value", "");
  std::string promptId = command.getAttribute("promptID", "");
  DiagnosticsProcessController attached(programNames.ownProgramPath, id);
  attached.sendPromptResponse(value, promptId);
  writeDocumentLine(attached.getProcessStatus());
  return 0;
}

}  // namespace

// The failure text of whatever escaped, by kind.
std::string describeCurrentException() {
  try {
    throw;
  } catch (const xml::XmlParsingError& error) {
    // The printed form whole, its last line end included.
    std::ostringstream printed;
    xml::printParsingError(printed, error);
    return printed.str();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown exception";
  }
}

unsigned int readCancelTimeout(const xml::XmlElement& command) {
  const std::string text = command.getAttribute("timeout", "");
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  // strtoull itself saturates past 64 bits.
  const unsigned long long seconds = std::strtoull(text.c_str(), nullptr, 10);
  return seconds > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                            : static_cast<unsigned int>(seconds);
}

namespace {

int cancelProcessCommand(xml::XmlDocument& command) {
  std::uint32_t id = requireProcessId(command);
  const unsigned int timeout = readCancelTimeout(command);
  DiagnosticsProcessController attached(programNames.ownProgramPath, id);
  attached.cancelProcess(timeout);
  writeDocumentLine(attached.getProcessStatus());
  return 0;
}

int getProcessResultCommand(xml::XmlDocument& command) {
  std::uint32_t id = requireProcessId(command);
  DiagnosticsProcessController attached(programNames.ownProgramPath, id);
  // Written before the result is acknowledged: a reply that does not get through leaves the result.
  bool replied = false;
  try {
    // A result of tens of megabytes goes out as it is read from the record, never held whole.
    attached.deliverProcessResultInParts([&replied](std::string_view part, bool last) {
      writeReplyPart(part, last);
      replied = last;
    });
  } catch (...) {
    if (!replied) throw;
    // The acknowledgment failed after the whole reply went out: standard output keeps that one document,
    // the failure goes to standard error and the exit code, and the result stays for the next query.
    std::fprintf(stderr, "%s\n", describeCurrentException().c_str());
    return 1;
  }
  return 0;
}

int answerOneCommand() {
  xml::XmlDocument command;
  // A command cut off on its way must never pass for the part of it that arrived.
  command.parseCompleteString(readStandardInput());
  const std::string name = command.getName();
  // The parser takes empty input (or only blanks and comments) for a document without root.
  if (name.empty()) ZUN_THROW_RUNTIME("missing command: the input holds no XML element");
  if (name == "startProcess") return startProcessCommand(command);
  if (name == "cleanUpProcess") return cleanUpProcessCommand();
  if (name == "getProcessStatus") return getProcessStatusCommand(command);
  if (name == "sendProcessReply") return sendProcessReplyCommand(command);
  if (name == "cancelProcess") return cancelProcessCommand(command);
  if (name == "getProcessResult") return getProcessResultCommand(command);
  // The direct commands answer about this machine, checked or not: a description that cannot be read is
  // an error that names the file, never an empty machine. (A job checks it in its own process.)
  vm::MachineDescription::current();
  if (!directCommands.execute || !directCommands.execute(command)) ZUN_THROW_RUNTIME("Invalid command");
  return 0;
}

}  // namespace

void checkSupportedSystem() {
  if (programNames.ownFileName.find("ostreltc") != std::string::npos || dvmIsFactory()) return;
  std::string anySystem;
  xml::XmlDocument config;
  if (loadConfigDocument(config, "diagconfig.xml")) anySystem = config.getAttribute("anySystem", "");
  if (anySystem == "1") return;
  std::string detail;
  if (!isSupportedSystem(detail))
    throw std::runtime_error(getLocalizedString("Pellix Diagnostics is not supported on this product.") + " " +
                             detail);
}

void registerJobRunner(const std::string& rootTag, JobRunner runner) { jobRunners()[rootTag] = runner; }

std::string readStandardInput() {
  std::string text = readAhead ? *readAhead : readInputBytes();
  if (text.size() > longestCommand)
    ZUN_THROW_RUNTIME(formatString("the command is larger than %zu bytes", longestCommand));
  return withoutQuotes(std::move(text));
}

void writeAbnormalTermination(const std::string& failure) {
  DiagnosticsControlledProcess& controlled = getDiagnosticsControlledProcess();
  controlled.setResult(makeAbnormalTerminationResult(controlled.getCommand().getName(), failure));
  std::fprintf(stderr, "%s\n", failure.c_str());
  controlled.setStatusAttribute("state", "crashed");
}

int runJobCommand() {
  changeDir(getExecutableDirectory());
  xml::XmlElement command = getDiagnosticsControlledProcess().getCommand();

  bool debug = false;
  if (command.getAttribute("debugging") == "1") {
    debug = true;
  } else {
    xml::XmlDocument config;
    if (loadConfigDocument(config, "diagconfig.xml")) debug = config.getValue("frontend/@debug", "") == "1";
  }
  setDebugOutputEnabled(debug);
  debugPrint("benchagent debug enabled\n");

  const std::string* language = command.findAttributeValue("language");
  initLocalization(language != nullptr ? *language : getSystemLanguage("en"));
  for (const char* module : {"common", "sdl", "dranex", "vmosi"}) loadMessageCatalog(module);

  // A command that names no job this agent runs is a failed job, not an empty success.
  const std::string& name = command.getName();
  auto runner = jobRunners().find(name);
  if (runner == jobRunners().end()) {
    if (name == "diagID" || name == "diagCatalog" || name == "diagRun" || name == "diagRunDiagnosis")
      ZUN_THROW_RUNTIME(name + " jobs are not available in this version of the agent");
    ZUN_THROW_RUNTIME("Unknown job command: " + (name.empty() ? std::string("(none)") : name));
  }
  runner->second(command);
  return 0;
}

int runChildMode() {
  DiagnosticsControlledProcess& controlled = getDiagnosticsControlledProcess();
  controlled.openOwnRecord();
  // Started by hand there is no record: no command to run and no parent to collect a result, which
  // would be waited for in vain until the acknowledgment time ran out.
  if (!controlled.getChannel().isOpen())
    ZUN_THROW_RUNTIME("no process record for process " + std::to_string(getCurrentProcessId()) +
                      ": -runprimary runs the job that a startProcess command gives it, not one started by hand");
  // The parent waits for this mark before it answers the start.
  controlled.setStatusAttribute("childInitialized", "1");
  int exitCode = 0;
  try {
    runJobCommand();
  } catch (...) {
    writeAbnormalTermination(describeCurrentException());
    exitCode = 1;
  }
  controlled.finish();
  return exitCode;
}

void setDirectCommands(const DirectCommands& commands) { directCommands = commands; }

int diagProcessMain(int argc, char** argv) {
  programNames.hostProgramName = "ostreltc";
  SemaphoreCleaner semaphoreCleaner;
  programNames.ownFileName = getExecutableFileName();
  programNames.ownProgramPath = findExecutablePath("");
  programNames.hostProgramPath = getHostProgramPath();

  try {
    // First: a relative write directory is fixed against the caller's directory before anything
    // resolves it, and before the move to the program's directory below.
    const std::string unusable = platform::prepareWriteDirectory();
    if (directCommands.initLogPaths) directCommands.initLogPaths();
    allowSetForegroundWindow();
    if (argc == 2 && std::string(argv[1]) == "-diagversion") {
      writeReplyText("<diagVersion>" + getBuildVersionText() + "</diagVersion>\n");
      return 0;
    }
    // Nothing goes beside the programs: a write directory that cannot be used is the answer.
    if (!unusable.empty()) ZUN_THROW_RUNTIME(unusable);

    changeDir(getExecutableDirectory());
    // Built only now: it asks the configuration, which must be the one beside the program, not one in
    // whatever directory the caller ran us from (the answer is kept for the process).
    KernelModuleList kernelModules;
    checkSupportedSystem();

    bool runPrimary = false;
    bool ideDebug = false;
    for (int i = 0; i < argc; ++i) {
      std::string argument = argv[i];
      if (argument == "-runprimary") {
        runPrimary = true;
      } else if (argument == "-idedebug") {
        semaphoreCleaner.clean();
        ideDebug = true;
        setDebugOutputEnabled(true);
      } else if (argument == "debug") {
        setDebugOutputEnabled(true);
      }
    }

    if (kernelModules.needsLoading()) kernelModules.load();
    struct Unload {
      KernelModuleList& list;
      ~Unload() { list.unload(); }
    } unloadAtExit{kernelModules};

    if (ideDebug) {
      xml::XmlDocument input;
      input.parseCompleteString(readStandardInput());
      xml::XmlElement* job = firstChildElement(input);
      if (job == nullptr) ZUN_THROW_RUNTIME("missing command");
      getDiagnosticsControlledProcess().setIdeDebugCommand(*job);
    }
    if (runPrimary || ideDebug) return runChildMode();
    return answerOneCommand();
  } catch (...) {
    return answerError(describeCurrentException());
  }
}

int diagProcessFrontMain(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-diagversion") == 0) return diagProcessMain(argc, argv);
  // A status query (a front end's poll) is what is answered here; anything else may load a library.
  std::string input;
  bool inputRead = false;
  if (argc == 1) {
    try {
      input = readInputBytes();
    } catch (...) {
      return answerError(describeCurrentException());
    }
    inputRead = true;
    std::string name;
    if (input.size() <= longestCommand) {
      try {
        xml::XmlDocument command;
        command.parseCompleteString(withoutQuotes(input));
        name = command.getName();
      } catch (const std::exception&) {
        // The twin answers with the parse error.
      }
    }
    if (name == "getProcessStatus") {
      platform::refuseLoadingLibraryFiles();
      readAhead = &input;
      return diagProcessMain(argc, argv);
    }
  }
  const std::string twin = platform::currentExecutableFile() + platform::libraryLoadingTwinSuffix;
  platform::handOverProcess(twin, argv, inputRead ? &input : nullptr);
  return answerError(twin + " cannot be run: " + platform::errorText(errno));
}
