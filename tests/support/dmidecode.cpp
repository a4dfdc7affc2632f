/*
 * Runs a command-line decoder as a child process, collects what it prints and sorts that text into
 * records that can be looked up by type or handle. Dump decoding passes the tool's text from
 * runTool straight to parse, while skdumpLoad first packs its bytes into a temporary file and
 * returns the printed text unparsed. parse is a line-driven state machine: a line's leading tabs
 * and the section opened before it decide where its content goes. Failures to find or start a
 * program are thrown as exceptions, but a program's own failure is seen only through runTool's
 * status argument.
 */
#include "dmidecode.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dmidecode {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::uint8_t> hexLine(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(line);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
  return bytes;
}

}  // namespace

// Returns the earliest match in print order. The pointer reaches into `records`, so it holds only
// while this Output lives and its vector is unchanged.
const Record* Output::first(int type) const {
  for (const Record& r : records)
    if (r.type == type) return &r;
  return nullptr;
}

const Record* Output::byHandle(std::uint16_t handle) const {
  for (const Record& r : records)
    if (r.handle == handle) return &r;
  return nullptr;
}

namespace {
// The decoders live in sbin, which a user's PATH may leave out.
std::string programPath(const std::string& program) {
  // A name with a slash is taken as it stands, unchecked, so a wrong path shows only later, as
  // exit status 127 from runTool.
  if (program.find('/') != std::string::npos) return program;
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return dir + program;
  return {};
}
}  // namespace

bool installed(const std::string& program) { return !programPath(program).empty(); }

std::string runTool(const std::vector<std::string>& arguments, int* status) {
  if (arguments.empty()) throw std::invalid_argument("no program to run");
  // Built before the fork: the child makes only async-signal-safe calls.
  const std::string path = programPath(arguments[0]);
  if (path.empty()) throw std::runtime_error(arguments[0] + " is not installed");
  // The pointers borrow from `arguments`, which outlives the fork, and execv needs the closing
  // null.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both. The loop ends only when every write end is closed, the parent's
  // own copy included.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int result = 0;
  ::waitpid(child, &result, 0);
  // A child ended by a signal gives -1, and one whose exec failed gives 127.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Output parse(const std::string& text) {
  Output output;
  output.text = text;
  std::istringstream in(text);
  std::string line, listKey, pending;
  bool textFollows = false;
  Record* current = nullptr;
  enum class Section { None, Data, Strings } section = Section::None;
  while (std::getline(in, line)) {
    unsigned handle = 0, type = 0, length = 0;
    char version[16];
    // The width 15 leaves room for the terminating NUL in `version`.
    if (std::sscanf(line.c_str(), "SMBIOS %15s present.", version) == 1) output.version = version;
    if (std::sscanf(line.c_str(), "Handle 0x%x, DMI type %u, %u bytes", &handle, &type, &length) == 3) {
      output.records.emplace_back();
      // Taken afresh for each header, because growing the vector may move the records. "Handle
      // 0x0100, DMI type 1, 27 bytes" gives handle 256, type 1, length 27.
      current = &output.records.back();
      current->handle = static_cast<std::uint16_t>(handle);
      current->type = static_cast<int>(type);
      current->length = static_cast<int>(length);
      section = Section::None;
      listKey.clear();
      continue;
    }
    if (!current || line.empty()) continue;
    if (line[0] != '\t') {
      if (current->title.empty()) current->title = line;
      continue;
    }
    if (startsWith(line, "\t\t")) {
      const std::string item = line.substr(2);
      if (section == Section::Data) {
        for (std::uint8_t b : hexLine(item)) current->data.push_back(b);
      } else if (section == Section::Strings) {
        // Each string is printed as lines of hex bytes ending in its NUL, then as text, which is skipped.
        if (textFollows) {
          // Read as hex, a text such as "System" would become a 0 byte and count as the end of
          // another string.
          textFollows = false;
          continue;
        }
        for (std::uint8_t b : hexLine(item)) {
          if (b == 0) {
            current->strings.push_back(pending);
            pending.clear();
            textFollows = true;
          } else {
            // `pending` is kept from line to line, so a string whose hex covers several lines is
            // joined until its NUL.
            pending += static_cast<char>(b);
          }
        }
      } else if (!listKey.empty()) {
        current->lists[listKey].push_back(item);
      }
      continue;
    }
    // A line with a single tab closes whatever section or list was open, and drops a string still
    // without its NUL.
    const std::string entry = line.substr(1);
    section = Section::None;
    pending.clear();
    textFollows = false;
    listKey.clear();
    if (entry == "Header and Data:") {
      section = Section::Data;
    } else if (entry == "Strings:") {
      section = Section::Strings;
    } else if (entry.back() == ':') {
      listKey = entry.substr(0, entry.size() - 1);
    } else {
      // Splits at the first ": ", so later ones stay in the value; a repeated key keeps its last
      // value.
      const std::size_t colon = entry.find(": ");
      if (colon != std::string::npos) current->fields[entry.substr(0, colon)] = entry.substr(colon + 2);
    }
  }
  return output;
}

Output decodeDump(const std::string& dumpFile, bool raw) {
  std::vector<std::string> arguments = {"dmidecode", "--from-dump", dumpFile};
  if (raw) arguments.push_back("-u");
  return parse(runTool(arguments));
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string skdumpLoad(const std::vector<std::uint8_t>& identify, const std::vector<std::uint8_t>& smartData,
                       const std::vector<std::uint8_t>& thresholds, bool thresholdsHold) {
  std::vector<std::uint8_t> blob;
  auto section = [&blob](const char* tag, const std::vector<std::uint8_t>& bytes) {
    blob.insert(blob.end(), tag, tag + 4);
    // Highest byte first: a size of 512 is written as 00 02 00 preceded by another 00, four bytes
    // in all.
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<std::uint8_t>(bytes.size() >> shift));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
  };
  section("IDFY", identify);
  section("SMDT", smartData);
  section("SMTH", thresholds);
  section("SMST", {0, 0, 0, static_cast<std::uint8_t>(thresholdsHold ? 1 : 0)});
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/skdumpXXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("cannot make a directory for skdump");
  const std::string path = std::string(dir) + "/drive.blob";
  writeBytes(path, blob);
  std::string out = runTool({"skdump", "--load=" + path});
  // The file goes first, as rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
  return out;
}

std::vector<std::string> quotedFields(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t open = line.find('"'); open != std::string::npos; open = line.find('"', open)) {
    std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    fields.push_back(line.substr(open + 1, close - open - 1));
    // Resumes past the closing quote, which would otherwise open the next field. In `x "ab" "c"`
    // the quotes at 2 and 5 give "ab", and the search goes on from 6.
    open = close + 1;
  }
  return fields;
}

}  // namespace dmidecode
