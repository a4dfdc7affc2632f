#include "frontend/benchagent/filecommands.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/text/stringutils.h"
#include "frontend/benchagent/benchagent.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/process/command_runner.h"

namespace {

constexpr const char* stdoutCapture = "systemcall.stdout.txt";
constexpr const char* stderrCapture = "systemcall.stderr.txt";

// A capture file as text: line ends become single line feeds; a file that cannot be read is empty.
std::string readCapture(const std::string& path) {
  std::string content;
  platform::ReadLimits limits;
  limits.followLinks = false;  // a link planted there would put any file into the reply
  if (!platform::readFile(path, content, limits)) return {};
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    // A program's output may hold bytes XML cannot carry; the reply must stay a well-formed document.
    text += isValidXmlChar(static_cast<unsigned char>(content[i])) ? content[i] : '?';
  }
  return text;
}

bool appendToFile(const std::string& path, const std::string& text) {
  return platform::writeFile(path, text, platform::WriteOpen::append);
}

// Why a capture file cannot take a program's output (nothing is run then), or empty.
std::string unusableCapture(const platform::CommandRequest& request) {
  for (const std::string& path : {request.stdoutPath, request.stderrPath}) {
    if (platform::isSymbolicLink(path)) return "not run: the capture file " + path + " is a link, which is not followed\n";
    if (platform::directoryExists(path)) return "not run: the capture file " + path + " is a directory\n";
    if (platform::entryExists(path) && platform::regularFileSize(path) < 0)
      return "not run: the capture file " + path + " is not a regular file\n";
    // A file that cannot be made or opened there (a read-only, missing or full place): say why.
    const int descriptor = platform::openForWriting(path, platform::WriteOpen::append);
    if (descriptor < 0)
      return "not run: the capture file " + path + " cannot be written: " + platform::lastErrorText() + "\n";
    platform::closeFile(descriptor);
  }
  return {};
}

std::vector<std::string> pathSteps(const std::string& path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string step = path.substr(start, slash - start);
    if (!step.empty() && step != ".") steps.push_back(step);
    start = slash + 1;
  }
  return steps;
}

std::string joinSteps(const std::vector<std::string>& steps, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + steps[i];
  return path.empty() ? "/" : path;
}

// The place a path names, links followed as far as the path exists, so a link cannot lead out of an
// allowed directory. The path is absolute and has no ".." step.
std::string resolvedPlace(const std::string& absolute) {
  auto steps = pathSteps(absolute);
  for (std::size_t existing = steps.size() + 1; existing-- > 0;) {
    std::string real = platform::realPath(joinSteps(steps, existing));
    if (real.empty()) continue;
    for (std::size_t i = existing; i < steps.size(); ++i) real = joinPath(real, steps[i]);
    return real;
  }
  return joinSteps(steps, steps.size());
}

bool isWithin(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

bool isWithinAny(const std::string& place, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    // A place that is not known (or not absolute) allows nothing, never everything.
    if (root.empty() || root[0] != '/') continue;
    std::string lexical = joinSteps(pathSteps(root), pathSteps(root).size());
    std::string real = platform::realPath(lexical);
    if (isWithin(place, lexical) || (!real.empty() && isWithin(place, real))) return true;
  }
  return false;
}

enum class Place { File, Device, DeviceOrFile, AgentFile, MountPoint };

std::vector<std::string> fileRoots(const CommandPlaces& places) {
  return {places.agentDirectory, places.writeDirectory, "/mnt", "/media"};
}

// A directory with anything in it.
bool holdsEntries(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored) && !std::filesystem::is_empty(path, ignored);
}

// Refuses a path from the front end that could reach outside the places the command is for. An empty
// path is no operand at all and passes.
void checkPath(const std::string& commandName, const std::string& path, Place kind, const CommandPlaces& places) {
  if (path.empty()) return;
  auto refuse = [&](const std::string& why) {
    DIRECT_COMMAND_THROW(commandName + " refused the path \"" + path + "\": " + why);
  };
  // No program takes a longer one, and resolving each of its steps costs its length again.
  if (path.size() >= PATH_MAX)
    DIRECT_COMMAND_THROW(commandName + " refused a path of " + std::to_string(path.size()) +
                         " bytes: a path holds fewer than " + std::to_string(PATH_MAX));
  if (path[0] == '-') refuse("a path may not begin with \"-\"");
  for (const auto& step : pathSteps(path))
    if (step == "..") refuse("a path may not contain a \"..\" step");
  std::string absolute = path[0] == '/' ? path : joinPath(places.agentDirectory, path);
  std::string place = resolvedPlace(absolute);
  switch (kind) {
    case Place::File:
      if (!isWithinAny(place, fileRoots(places)))
        refuse("it lies outside the agent directory, the write directory, /mnt and /media");
      break;
    case Place::Device: {
      if (!isWithinAny(place, {"/dev"})) refuse("a device must lie under /dev");
      // A file or directory there (/dev/shm holds them) is no device; one not there yet may come.
      struct stat st{};
      if (::stat(place.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        refuse("it is a " + std::string(S_ISDIR(st.st_mode) ? "directory" : "regular file") + ", not a device");
      break;
    }
    case Place::MountPoint:
      if (!isWithinAny(place, fileRoots(places)))
        refuse("it lies outside the agent directory, the write directory, /mnt and /media");
      // A file system mounted over the programs' or the write directory's own files (the directory itself,
      // the machine, the locks, the records) would hide what every later run reads and writes there.
      for (const std::string& own : {places.agentDirectory, places.writeDirectory})
        if (isWithinAny(place, {own}) && (place == resolvedPlace(own) || holdsEntries(place)))
          refuse("a mount point there must be a new or empty directory, never one that holds the system's files");
      break;
    case Place::DeviceOrFile: {
      auto roots = fileRoots(places);
      roots.push_back("/dev");
      if (!isWithinAny(place, roots))
        refuse("it lies outside /dev, the agent directory, the write directory, /mnt and /media");
      break;
    }
    case Place::AgentFile:
      if (!isWithinAny(place, {places.agentDirectory})) refuse("it lies outside the agent directory");
      break;
  }
}

// A new file directly in the agent directory whose name is none the agent runs or loads: no program it
// starts, no library, script or configuration (its subdirectories hold components and the machine).
bool isPlainAgentDataName(const std::string& target, const CommandPlaces& places) {
  auto slash = target.rfind('/');
  if (slash == std::string::npos) return false;
  std::string agent = platform::realPath(places.agentDirectory);
  if (agent.empty()) agent = joinSteps(pathSteps(places.agentDirectory), pathSteps(places.agentDirectory).size());
  if (target.substr(0, slash == 0 ? 1 : slash) != agent) return false;
  std::string name = target.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Every program the agent, a job or a host starts from its directory (the survey asks the front end
  // "ostrel" for its version; a factory identification runs the location update; the power-and-cooling
  // component reaches the management processor through its configuration tool).
  static const char* const started[] = {"benchagent", "benchagent.dl", "ostreltc",     "ostrelcdm",
                                        "ostrel",     "sg_scan",       "sg_map",       "dxtranslate",
                                        "configverify", "act_cfg_locationupdate", "tulcfg"};
  for (const char* program : started)
    if (name == program) return false;
  static const std::string loaded[] = {".so", ".dll", ".exe", ".xml", ".dat", ".pl", ".bat", ".sh"};
  for (const std::string& ending : loaded)
    if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return false;
  return name.find(".so.") == std::string::npos;
}

// A FIFO, socket or device at the path (links followed, as cp follows them): a copy from or to one
// would hold the copy, and the agent's answer, for as long as nobody opens its other end.
bool isFifoOrDevice(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The file a copy writes: a destination that is a directory receives the source's name. A link there
// would send the copy wherever it points, and in the agent directory a copy may add files but never
// replace one (the agent's programs, libraries and configuration live there).
void checkCopyTarget(const std::string& source, const std::string& destination, const CommandPlaces& places) {
  if (source.empty() || destination.empty()) return;
  auto refuse = [&](const std::string& why) {
    ZUN_THROW_RUNTIME("copyFile refused the path \"" + destination + "\": " + why);
  };
  const std::string named = destination[0] == '/' ? destination : joinPath(places.agentDirectory, destination);
  std::string target = resolvedPlace(named);
  if (platform::directoryExists(target)) {
    auto steps = pathSteps(source);
    if (steps.empty()) return;
    target = joinPath(target, steps.back());
  } else {
    target = named;
  }
  if (platform::isSymbolicLink(target)) refuse("the file it would write, " + target + ", is a link");
  // A FIFO or a device there would hold the copy (and the agent's answer) for as long as nobody reads it.
  if (isFifoOrDevice(target)) refuse("the file it would write, " + target + ", is not a regular file");
  target = resolvedPlace(target);
  if (!isWithinAny(target, {places.agentDirectory})) return;
  if (platform::entryExists(target)) refuse("a copy may not replace " + target + " in the agent directory");
  if (!isPlainAgentDataName(target, places))
    refuse("a copy may not place a program, a library or configuration in the agent directory");
}

bool plainArgument(const std::string& argument) {
  if (argument.empty()) return false;
  for (char c : argument) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string("_-./:=,+@%").find(c) == std::string::npos) return false;
  }
  return true;
}

std::string reply(const std::string& commandLine, const std::vector<std::string>& argv, const CommandPlaces& places) {
  return runSystemCall(commandLine, argv, places).toString();
}

std::string reply(const std::vector<std::string>& argv, const CommandPlaces& places) {
  return reply(displayCommandLine(argv), argv, places);
}

// A path as the front end wrote it, without the white space around it (a pretty-printed command holds
// line ends and indentation there): a command line would drop those too, while blanks inside the path
// stay, as the path is one argument.
std::string operand(const std::string& text) { return trimString(text); }

// The program and one operand per non-empty path.
std::vector<std::string> withOperands(std::vector<std::string> argv, const std::vector<std::string>& operands) {
  for (const auto& operand : operands)
    if (!operand.empty()) argv.push_back(operand);
  return argv;
}

}  // namespace

CommandPlaces CommandPlaces::ofThisAgent() { return {getExecutableDirectory(), getWriteDirectory()}; }

xml::XmlElement runSystemCall(const std::string& commandLine, const std::vector<std::string>& argv,
                              const CommandPlaces& places) {
  xml::XmlElement output("systemCallOutput");
  output.appendElement(xml::XmlElement("command", commandLine));

  platform::CommandRequest request;
  request.argv = argv;
  request.stdoutPath = joinPath(places.writeDirectory, stdoutCapture);
  request.stderrPath = joinPath(places.writeDirectory, stderrCapture);
  int status = 0;
  // Said in the reply when the standard error capture cannot hold it.
  std::string unwrittenNote;
  if (argv.empty()) {
    // Nothing to run: the capture files are emptied as the redirections alone would.
    platform::writeFileAtomic(request.stdoutPath, "");
    platform::writeFileAtomic(request.stderrPath, "");
  } else {
    std::string failure;
    request.failure = &failure;
    status = platform::runCommand(request);
    // A program that could not be started, or that a signal ended, leaves no word of its own; one never
    // started for want of a capture file is not blamed for it.
    if (status == -1 && readCapture(request.stderrPath).empty()) {
      std::string note = unusableCapture(request);
      if (note.empty()) note = argv[0] + ": " + (failure.empty() ? "could not be run or did not end normally" : failure) + "\n";
      if (!appendToFile(request.stderrPath, note)) unwrittenNote = note;
    }
  }

  output.setIntAttribute("returnStatus", status, 10);
  output.appendElement(xml::XmlElement("stdout", readCapture(request.stdoutPath)));
  output.appendElement(xml::XmlElement("stderr", readCapture(request.stderrPath) + unwrittenNote));
  return output;
}

bool splitCommandLine(const std::string& text, std::vector<std::string>& argv) {
  argv.clear();
  std::string current;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) argv.push_back(current);
      current.clear();
      inWord = false;
    } else if (c == '\'') {
      auto close = text.find('\'', i + 1);
      if (close == std::string::npos) return false;
      current += text.substr(i + 1, close - i - 1);
      i = close;
      inWord = true;
    } else if (c == '"') {
      bool closed = false;
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          closed = true;
          break;
        }
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        current += text[i];
      }
      if (!closed) return false;
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      current += text[++i];
      inWord = true;
    } else {
      current += c;
      inWord = true;
    }
  }
  if (inWord) argv.push_back(current);
  return true;
}

std::string displayCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line += ' ';
    if (plainArgument(argument)) {
      line += argument;
      continue;
    }
    line += '\'';
    for (char c : argument) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string answerSystemCall(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string& text = command.getText();
  std::vector<std::string> argv;
  if (!splitCommandLine(text, argv)) {
    // A line that cannot be read runs nothing; the reply says why, as the interpreter would.
    xml::XmlElement output = runSystemCall(text, {}, places);
    std::string message = "the command line has a quote that is not closed\n";
    platform::writeFileAtomic(joinPath(places.writeDirectory, stderrCapture), message);
    output.setIntAttribute("returnStatus", -1, 10);
    if (xml::XmlElement* stderrText = output.selectFirst("stderr")) stderrText->setText(message);
    return output.toString();
  }
  return reply(text, argv, places);
}

std::string answerMakeDirectory(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string path = operand(command.getText());
  checkPath("makeDirectory", path, Place::File, places);
  return reply(withOperands({"mkdir"}, {path}), places) + "<success/>";
}

std::string answerRemoveDirectory(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string path = operand(command.getText());
  checkPath("removeDirectory", path, Place::File, places);
  return reply(withOperands({"rmdir"}, {path}), places) + "<success/>";
}

std::string answerMountDevice(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string device = operand(command.getValue("device"));
  const std::string directory = operand(command.getValue("directory"));
  checkPath("mountDevice", device, Place::Device, places);
  checkPath("mountDevice", directory, Place::MountPoint, places);
  std::vector<std::string> argv{"mount"};
  if (command.getAttribute("fat") == "1") argv.insert(argv.end(), {"-t", "vfat"});
  return reply(withOperands(argv, {device, directory}), places);
}

std::string answerUnmountDevice(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string target = operand(command.getText());
  checkPath("unmountDevice", target, Place::DeviceOrFile, places);
  return reply(withOperands({"umount"}, {target}), places);
}

std::string answerCopyFile(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string source = operand(command.getValue("source"));
  const std::string destination = operand(command.getValue("destination"));
  checkPath("copyFile", source, Place::File, places);
  checkPath("copyFile", destination, Place::File, places);
  if (isFifoOrDevice(source)) ZUN_THROW_RUNTIME("copyFile refused the path \"" + source + "\": it is not a regular file");
  checkCopyTarget(source, destination, places);
  return reply(withOperands({"cp"}, {source, destination}), places);
}

std::string answerCallSgscan(xml::XmlElement&, const CommandPlaces& places) {
  return reply({joinPath(places.agentDirectory, "sg_scan")}, places);
}

std::string answerCallSgmap(xml::XmlElement&, const CommandPlaces& places) {
  return reply({joinPath(places.agentDirectory, "sg_map")}, places);
}

std::string answerChangeComparisonPermissions(xml::XmlElement&, const CommandPlaces& places) {
  // The comparison files lie in the write directory, where compareSurveyFiles writes them. chmod would
  // follow a link named on its command line, so whoever can make a name there could have any file of
  // the machine made writable: the mode is set here, on each file itself, and answered as chmod is.
  const std::vector<std::string> files{joinPath(places.writeDirectory, "surveycompare.left.xml"),
                                       joinPath(places.writeDirectory, "surveycompare.right.xml")};
  std::string errors;
  for (const std::string& file : files) {
    std::string why;
    if (!platform::changeOwnFileMode(file, 0766, &why)) errors += "chmod: " + why + "\n";
  }
  platform::writeFileAtomic(joinPath(places.writeDirectory, stdoutCapture), "");
  platform::writeFileAtomic(joinPath(places.writeDirectory, stderrCapture), errors);
  xml::XmlElement output("systemCallOutput");
  output.appendElement(xml::XmlElement("command", displayCommandLine(withOperands({"chmod", "766"}, files))));
  output.setIntAttribute("returnStatus", errors.empty() ? 0 : 1, 10);
  output.appendElement(xml::XmlElement("stdout", ""));
  output.appendElement(xml::XmlElement("stderr", errors));
  return output.toString();
}

std::string answerCreateFactoryXml(xml::XmlElement& command, const CommandPlaces& places) {
  const std::string name = operand(command.getText());
  if (!name.empty() && name[0] == '/')
    DIRECT_COMMAND_THROW("createFactoryXML refused the path \"" + name + "\": it must name a file in the agent directory");
  const std::string file = joinPath(places.agentDirectory, name);
  if (!name.empty()) checkPath("createFactoryXML", file, Place::AgentFile, places);
  std::vector<std::string> argv{joinPath(places.agentDirectory, "dxtranslate"), file};
  if (command.getAttribute("testScriptsOnly") == "1") argv.push_back("-F");
  return reply(argv, places);
}

std::string answerStartConfigVerify(xml::XmlElement&, const CommandPlaces& places) {
  const std::string batch = joinPath(places.agentDirectory, "cfgver.bat");
  const std::string script = joinPath(places.agentDirectory, "configverify.pl");
  if (fileExists(batch)) return reply({batch}, places);
  if (fileExists(script)) return reply({"perl", script}, places);
  return reply({"./configverify", "-a", "act_cfg.xml", "-o", "cfgveroutput.xml"}, places);
}

void systemCallCommand(xml::XmlDocument& c) { writeReplyText(answerSystemCall(c, CommandPlaces::ofThisAgent())); }
void makeDirectoryCommand(xml::XmlDocument& c) { writeReplyText(answerMakeDirectory(c, CommandPlaces::ofThisAgent())); }
void removeDirectoryCommand(xml::XmlDocument& c) { writeReplyText(answerRemoveDirectory(c, CommandPlaces::ofThisAgent())); }
void mountDeviceCommand(xml::XmlDocument& c) { writeReplyText(answerMountDevice(c, CommandPlaces::ofThisAgent())); }
void unmountDeviceCommand(xml::XmlDocument& c) { writeReplyText(answerUnmountDevice(c, CommandPlaces::ofThisAgent())); }
void copyFileCommand(xml::XmlDocument& c) { writeReplyText(answerCopyFile(c, CommandPlaces::ofThisAgent())); }
void callSgscanCommand(xml::XmlDocument& c) { writeReplyText(answerCallSgscan(c, CommandPlaces::ofThisAgent())); }
void callSgmapCommand(xml::XmlDocument& c) { writeReplyText(answerCallSgmap(c, CommandPlaces::ofThisAgent())); }
void changeComparisonPermissionsCommand(xml::XmlDocument& c) {
  writeReplyText(answerChangeComparisonPermissions(c, CommandPlaces::ofThisAgent()));
}
void createFactoryXmlCommand(xml::XmlDocument& c) { writeReplyText(answerCreateFactoryXml(c, CommandPlaces::ofThisAgent())); }
void startConfigVerifyCommand(xml::XmlDocument& c) {
  writeReplyText(answerStartConfigVerify(c, CommandPlaces::ofThisAgent()));
}
