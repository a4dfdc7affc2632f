#include "platform/machine/machine.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/files/directory_watch.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/keyed_state.h"
#include "platform/os/env.h"
#include "platform/process/named_lock.h"
#include "platform/process/process.h"

namespace platform {

namespace {

// The running program's directory (the current one when the program path has no directory part).
std::string programDirectory() {
  std::string program = currentExecutablePath();
  auto slash = program.rfind(pathSeparator);
  return slash == std::string::npos ? currentDirectory() : program.substr(0, slash);
}

std::string resolveMachineDirectory() {
  auto named = getEnvironmentVariable("OSTRELMACHINE");
  if (named && !named->empty()) {
    // The children (job processes, hosts) start in the program's directory: they get the name made
    // absolute here, where a relative one still means what its giver meant.
    std::string absolute = absolutePath(*named);
    if (absolute != *named) setEnvironmentVariable("OSTRELMACHINE", absolute);
    return absolute;
  }
  return joinPath(programDirectory(), "machine");
}

// A relative name that stays inside its directory.
bool isContainedName(const std::string& name) {
  return !name.empty() && name.front() != pathSeparator && !hasParentStep(name);
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name.find(pathSeparator) == std::string::npos && name != "." && name != "..";
}

// Fixes the directory while the current directory is still the one the program was started in.
[[maybe_unused]] const bool directoryFixedAtStart = (machineDirectory(), true);

}  // namespace

std::string machineDirectory() {
  static const std::string directory = resolveMachineDirectory();
  return directory;
}

std::string machineFilePath(const std::string& name) {
  if (!isContainedName(name)) return {};
  return joinPath(machineDirectory(), name);
}

bool readMachineFile(const std::string& name, std::string& content) {
  std::string path = machineFilePath(name);
  return !path.empty() && readFile(path, content);
}

std::string currentWriteDirectory() {
  auto value = getEnvironmentVariable("OSTRELWRITEDIR");
  if (!value || value->empty()) return defaultWriteDirectory;
  // Asked on every command of a disk: an absolute setting is resolved once (a relative one means what
  // the current directory makes of it).
  static std::mutex mutex;
  static std::string setting;
  static std::string known;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!setting.empty() && setting == *value) return known;
  }
  std::string directory = absolutePath(*value);
  if (directory.size() > 1 && directory.back() == pathSeparator) directory.pop_back();
  if ((*value)[0] != pathSeparator) return directory;
  std::lock_guard<std::mutex> guard(mutex);
  setting = *value;
  known = directory;
  return known;
}

std::string prepareWriteDirectory() {
  // A relative setting means the caller's current directory: fixed here, before the program moves to
  // its own directory, and handed on so every later look and every child means the same place.
  const auto setting = getEnvironmentVariable("OSTRELWRITEDIR");
  if (setting && !setting->empty() && (*setting)[0] != pathSeparator)
    setEnvironmentVariable("OSTRELWRITEDIR", currentWriteDirectory());
  // So do the other settings that name a place (the machine's is fixed as it is first read).
  for (const char* name : {"OSTRELRECORDCOMMANDS", "OSTRELUTILSDIR"}) {
    const auto named = getEnvironmentVariable(name);
    if (named && !named->empty() && (*named)[0] != pathSeparator) setEnvironmentVariable(name, absolutePath(*named));
  }
  const std::string directory = currentWriteDirectory();
  if (directory == defaultWriteDirectory) {
    std::string error;
    if (makeOwnDirectory(directory, &error)) return {};
    return "The write directory cannot be used: " + error + "; OSTRELWRITEDIR may name another";
  }
  struct stat st{};
  const bool reached = ::stat(directory.c_str(), &st) == 0;
  if (reached && S_ISDIR(st.st_mode)) return {};
  // A name the system cannot follow (too long, a parent not searchable, a loop of links) is not one
  // that is missing: the reason is named.
  const int reason = errno;
  const std::string what = reached || (reason == ENOENT && entryExists(directory)) ? "is not a directory"
                           : reason == ENOENT || reason == ENOTDIR ? "does not exist"
                                                                    : "cannot be reached: " + errorText(reason);
  return "The write directory " + directory + ", which OSTRELWRITEDIR names, " + what;
}

std::string machineStateDirectory(const std::string& writeDirectory) {
  return joinPath(writeDirectory, "machine-state");
}

std::string machineStateDirectoryRefusal(const std::string& writeDirectory) {
  const std::string directory = machineStateDirectory(writeDirectory);
  struct stat st{};
  if (::lstat(directory.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return "the machine state directory " + directory + " is a link, which is not followed";
  // A file or FIFO there would pass for no state at all: every change lost, the description read.
  return "the machine state directory " + directory + " is not a directory";
}

namespace {

// A write directory's state generation, mapped from its file beside the state lock. The file cut short
// under the mapping (truncated in place) loses it: it is then `lost`, and the next look maps it again.
struct Generation {
  PositionedFile file;
  std::uint64_t* counter = nullptr;
  std::atomic<bool> lost{false};
  // Runs `use` on the counter; false, the generation lost, when its page was cut off.
  template <typename Use>
  bool touch(Use use) {
    if (!lost && touchMapping([&] { use(std::atomic_ref<std::uint64_t>(*counter)); })) return true;
    lost = true;
    return false;
  }
  bool load(std::uint64_t& value) {
    return touch([&](std::atomic_ref<std::uint64_t> c) { value = c.load(std::memory_order_acquire); });
  }
  bool bump() {
    return touch([](std::atomic_ref<std::uint64_t> c) { c.fetch_add(1, std::memory_order_acq_rel); });
  }
};

// The counters of the last few write directories; a batch or a writer holds its own while it uses it.
struct Generations {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Generation>> byDirectory;
};
constexpr std::size_t generationsKept = 8;
Generations* currentGenerations = nullptr;

// Freed when the program or the library that holds this copy of the platform ends; a later look asks
// the system every time.
struct ReleaseGenerations {
  ReleaseGenerations() { currentGenerations = new Generations; }
  ~ReleaseGenerations() {
    delete currentGenerations;
    currentGenerations = nullptr;
  }
};

// The counter the write directory's lock directory holds now (made when missing, never through a
// link); null when it cannot be mapped.
std::shared_ptr<Generation> generationOf(const std::string& writeDirectory) {
  static ReleaseGenerations release;
  Generations* all = currentGenerations;
  if (!all) return nullptr;
  const std::string locks = joinPath(writeDirectory, "locks");
  const std::string path = joinPath(locks, "machine-state.generation");
  std::lock_guard<std::mutex> guard(all->mutex);
  auto found = all->byDirectory.find(writeDirectory);
  if (found != all->byDirectory.end()) {
    if (!found->second->lost && found->second->file.sameAs(path)) return found->second;
    all->byDirectory.erase(found);
  }
  if (!makeDirectories(locks) || !makeOwnDirectory(locks)) return nullptr;
  auto made = std::make_shared<Generation>();
  using Open = PositionedFile::Open;
  if (!made->file.open(path, Open::update) &&
      !(errno == ENOENT && (made->file.open(path, Open::create) || (errno == EEXIST && made->file.open(path, Open::update)))))
    return nullptr;
  made->counter = static_cast<std::uint64_t*>(made->file.mapForUpdate(sizeof(std::uint64_t)));
  if (!made->counter) return nullptr;
  if (all->byDirectory.size() >= generationsKept) all->byDirectory.erase(all->byDirectory.begin());
  all->byDirectory[writeDirectory] = made;
  return made;
}

struct ScopedVersion {
  int depth = 0;
  bool known = false;
  std::string writeDirectory;
  std::uint64_t version = 0;
  // The state directory of the write directory asked about last: each command of a disk asks.
  std::string stateOf, stateDirectory;
  // The batch: the generation of the write directory it looked at last (null: every look asks), the
  // generation at its last look and the version that look gave.
  int batchDepth = 0;
  bool batchLooked = false;
  std::string batchOf;
  std::shared_ptr<Generation> generation;
  std::uint64_t generationSeen = 0, batchVersion = 0;
  void endBatch() {
    batchLooked = false;
    batchOf.clear();
    generation.reset();
  }
};
thread_local ScopedVersion scopedVersion;

}  // namespace

StateVersionScope::StateVersionScope() : outer_(scopedVersion.depth++ == 0) {}

StateVersionScope::~StateVersionScope() {
  --scopedVersion.depth;
  if (outer_) scopedVersion.known = false;
}

StateBatchScope::StateBatchScope() : outer_(scopedVersion.batchDepth++ == 0) {
  if (outer_) scopedVersion.endBatch();
}

StateBatchScope::~StateBatchScope() {
  --scopedVersion.batchDepth;
  if (outer_) scopedVersion.endBatch();
}

void forgetStateVersion() {
  scopedVersion.known = false;
  scopedVersion.batchLooked = false;
}

void bumpStateGeneration(const std::string& writeDirectory) {
  // A counter lost under its mapping is mapped again: the change is still told.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Generation> generation = generationOf(writeDirectory);
    if (!generation || generation->bump()) return;
  }
}

std::uint64_t machineStateVersion(const std::string& writeDirectory) {
  ScopedVersion& scoped = scopedVersion;
  if (scoped.depth && scoped.known && scoped.writeDirectory == writeDirectory) return scoped.version;
  if (scoped.stateDirectory.empty() || scoped.stateOf != writeDirectory) {
    scoped.stateOf = writeDirectory;
    scoped.stateDirectory = machineStateDirectory(writeDirectory);
  }
  if (scoped.batchDepth && scoped.batchOf != writeDirectory) {
    scoped.endBatch();
    scoped.batchOf = writeDirectory;
    scoped.generation = generationOf(writeDirectory);
  }
  std::uint64_t version = 0;
  std::uint64_t now = 0;
  if (scoped.batchDepth && scoped.generation && !scoped.generation->load(now)) scoped.generation.reset();
  if (scoped.batchDepth && scoped.generation) {
    // A writer bumps the generation after its change: read first, the look that follows finds the change.
    if (!scoped.batchLooked || now != scoped.generationSeen) {
      scoped.batchVersion = directoryVersion(scoped.stateDirectory);
      scoped.generationSeen = now;
      scoped.batchLooked = true;
    }
    version = scoped.batchVersion;
  } else {
    version = directoryVersion(scoped.stateDirectory);
  }
  if (scoped.depth) {
    scoped.known = true;
    scoped.writeDirectory = writeDirectory;
    scoped.version = version;
  }
  return version;
}

namespace {

ReadLimits stateLimits() {
  ReadLimits limits;
  limits.followLinks = false;
  limits.maxBytes = maxStateItemBytes;
  return limits;
}

// The item's path, or empty when the name is refused or the state directory is refused (why, then, in
// `directoryRefusal`).
std::string stateItemPath(const std::string& writeDirectory, const std::string& item,
                          std::string* directoryRefusal = nullptr) {
  if (!isPlainName(item)) return {};
  // State planted through a link (the directory or the item) is no state of this machine.
  const std::string directory = machineStateDirectory(writeDirectory);
  const std::string why = machineStateDirectoryRefusal(writeDirectory);
  if (!why.empty()) {
    if (directoryRefusal) *directoryRefusal = why;
    return {};
  }
  return joinPath(directory, item);
}

// Why an item that is there could not be read; false (nothing to tell) when it is simply missing.
// Every such item is noted for the verdict of the run that read it (keyed_state.h), whatever its reader
// makes of it.
bool stateRefused(const std::string& path, std::string* refusal, const std::string& directoryRefusal = {}) {
  if (!path.empty() && !entryExists(path)) return false;
  const std::string why =
      !directoryRefusal.empty()
          ? directoryRefusal
          : "the machine state " + (path.empty() ? std::string("item") : path) + " cannot be read: " +
                (path.empty() ? std::string("a link, which is not followed") : readRefusalText());
  sim::noteStateRefusal(why);
  if (refusal) *refusal = why;
  return true;
}

}  // namespace

bool readMachineState(const std::string& writeDirectory, const std::string& item, std::string& content,
                      std::string* refusal) {
  std::string directoryRefusal;
  const std::string path = stateItemPath(writeDirectory, item, &directoryRefusal);
  if (!path.empty() && readFile(path, content, stateLimits())) return true;
  stateRefused(path, refusal, directoryRefusal);
  return false;
}

StateRead readMachineStateAgain(const std::string& writeDirectory, const std::string& item, HeldFile& held,
                                std::string& content, std::string* refusal) {
  std::string directoryRefusal;
  const std::string path = stateItemPath(writeDirectory, item, &directoryRefusal);
  // Asked once per request of a long walk: a missing item costs one look.
  if (!path.empty() && !entryExists(path)) {
    held.release();
    return StateRead::Missing;
  }
  if (!path.empty() && held.sameAs(path, false)) return StateRead::Unchanged;
  if (!path.empty() && held.read(path, content, stateLimits())) return StateRead::Read;
  return stateRefused(path, refusal, directoryRefusal) ? StateRead::Refused : StateRead::Missing;
}

namespace {

// A state directory this process made sure of is looked at once per write (still a directory, no link
// planted since), not made again.
bool stateDirectoryReady(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> known;
  {
    std::lock_guard<std::mutex> guard(mutex);
    struct stat st{};
    if (known.count(directory) && ::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    known.erase(directory);
  }
  if (!makeDirectories(directory) || !makeOwnDirectory(directory)) return false;
  std::lock_guard<std::mutex> guard(mutex);
  known.insert(directory);
  return true;
}

}  // namespace

bool updateMachineState(const std::string& writeDirectory, const std::string& item,
                        const std::function<bool(std::string& content, bool exists)>& change, bool sync) {
  return updateMachineState(writeDirectory, item, change, [sync](const std::string&) { return sync; });
}

bool updateMachineState(const std::string& writeDirectory, const std::string& item,
                        const std::function<bool(std::string& content, bool exists)>& change,
                        const std::function<bool(const std::string& content)>& durable) {
  if (!isPlainName(item)) return false;
  std::string directory = machineStateDirectory(writeDirectory);
  if (!stateDirectoryReady(directory)) {
    // A refused change is named for the run's verdict as a refused read is.
    const std::string why = machineStateDirectoryRefusal(writeDirectory);
    if (!why.empty()) stateRefused({}, nullptr, why);
    return false;
  }
  NamedLock lock(joinPath(writeDirectory, "locks"), "machine-state");
  if (!lock.ok() || lock.lock(0) != NamedLock::Result::Obtained) return false;
  // The item is about to change: later looks of this request must not take the version from before.
  forgetStateVersion();
  std::string path = joinPath(directory, item);
  std::string content;
  bool exists = readFile(path, content, stateLimits());
  // An item that is there but cannot be read (too large, not a regular file) is never taken for a new
  // one and written over; a planted link is replaced, never followed.
  if (!exists && entryExists(path) && !isSymbolicLink(path)) {
    stateRefused(path, nullptr);
    return false;
  }
  if (!exists) content.clear();
  bool ok = true;
  if (change(content, exists)) {
    ok = writeFileAtomic(path, content, 0600, durable(content));
    bumpStateGeneration(writeDirectory);
  }
  forgetStateVersion();
  lock.unlock();
  return ok;
}

std::string escapeStateText(const std::string& text, bool tabs) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t' && tabs) out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string stateHexText(const std::uint8_t* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

bool parseStateHexText(const std::string& text, std::vector<std::uint8_t>& bytes) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (text.size() % 2) return false;
  std::vector<std::uint8_t> parsed;
  parsed.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    parsed.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  bytes = std::move(parsed);
  return true;
}

std::string unescapeStateText(const std::string& text, bool tabs) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out += n == 't' && tabs ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> machineStateLines(const std::string& item) {
  std::string content;
  std::vector<std::string> lines;
  if (!readMachineState(currentWriteDirectory(), item, content)) return lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace platform
