#include "common/windows/windowsipcinterface.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "common/text/sourceposition.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/named_lock.h"
#include "platform/process/process.h"
#include "platform/process/shared_memory.h"
#include "platform/process/wake.h"

// ---- process functions ----

void allowSetForegroundWindow() {
  // Windows gate foreground changes between processes; nothing here needs permission to show itself.
}

std::uint32_t getCurrentProcessId() { return platform::currentProcessId(); }

bool processExists(std::uint32_t processId) { return processId != 0 && platform::processExists(processId); }

void terminateProcessById(std::uint32_t processId) {
  if (processId != 0) platform::killProcess(processId);
}

std::string findProcessImagePath(std::uint32_t processId) { return platform::processExecutablePath(processId); }

std::string getLastErrorText() { return platform::lastErrorText(); }

xml::XmlElement makeAbnormalTerminationResult(const std::string& commandName, const std::string& failure) {
  xml::XmlElement error("error", failure);
  error.setAttribute("caption", getLocalizedString("Abnormal termination"));
  error.setAttribute("errorCode", "903001");
  error.setAttribute("time", formatDateTime(platform::secondsSinceEpoch()));
  const char* wrapper = commandName == "id"             ? "idResult"
                        : commandName == "runTest"      ? "testResult"
                        : commandName == "runDiagnosis" ? "diagnosisResult"
                                                        : nullptr;
  if (wrapper == nullptr) return error;
  xml::XmlElement result(wrapper);
  result.setAttribute("currentState", "failed");
  result.appendElement(error);
  return result;
}

// ---- IPCInterface ----

namespace {

// Program paths are compared canonically on both sides of a record.
std::string resolveProgramPath(const std::string& programName) {
  // The running program's own path, as the kernel gives it, is an existing file's path resolved
  // already; every command asks for it several times, so the look-up and the resolution are skipped.
  constexpr std::string_view deleted = " (deleted)";
  const std::string own = platform::currentExecutablePath();
  if (!programName.empty() && programName == own &&
      (own.size() < deleted.size() || std::string_view(own).substr(own.size() - deleted.size()) != deleted))
    return own;
  std::string path = findExecutablePath(programName);
  if (path.empty()) return path;
  std::string canonical = platform::realPath(path);
  return canonical.empty() ? path : canonical;
}

std::uint32_t readSizeWord(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void writeSizeWord(unsigned char* bytes, std::uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value >> 16);
  bytes[3] = static_cast<unsigned char>(value >> 24);
}

bool isFinalState(const std::string& state) {
  return state == "completed" || state == "canceled" || state == "crashed";
}

// The writer's own form: every raw '<' is markup and every raw line end a break between tags (text and
// attribute values carry both escaped). Comments, CDATA and processing instructions carry raw text of
// their own, so a text holding any is not taken for that form.
bool isPlainWriterText(std::string_view text) { return !xml::holdsMarkupDeclaration(text); }

// Stands in a record for the result that was cut out of its text.
constexpr const char* resultPlaceholder = "\n  <processResult/>\n";

// The result's place at the end of the committed bytes: a mark (its first byte never one of a text,
// nor its end), the text's length, the result's begin and end, and a check of the text around the
// result and of the numbers.
constexpr unsigned char placeMark[8] = {0xFF, 'r', 'e', 's', 'u', 'l', 't', 0xFF};
constexpr std::size_t placeSize = 32;
// The place's last word, when its writer vouched for the result: this mark with the vouch's bits in its
// lowest two, mixed with the place's check, so that neither a stray word nor one left from an earlier
// place passes for it.
constexpr std::uint32_t vouchMark = 0x6c6f6874;
constexpr std::uint32_t parsesWholeBit = 1, tagPerLineBit = 2;
constexpr std::string_view resultStart = "  <processResult";

// The journal of a write beside the result lies just before the place: a mark (first byte as the
// place's), where its body lies, the new text's length and its result's begin and end, where the result
// began before, the piece of the result moved at a time (0: it stays), a check of these and of the body,
// and how far the move has come. The body is the new text before and after the result, then room for
// the piece being moved: a piece is kept there before it is written over its old bytes, so a move cut
// short is carried on rather than begun again over bytes it already overwrote.
constexpr unsigned char journalMark[8] = {0xFF, 'u', 'p', 'd', 'a', 't', 'e', 0xFF};
constexpr std::size_t journalSize = 64;
constexpr std::size_t progressAt = 48;
constexpr std::uint32_t movePiece = 1u << 20;

// FNV-1a: of a result's place, over the text around the result, then the numbers; of a write
// directory, over its path.
class Fnv1a {
 public:
  void add(std::string_view piece) {
    for (char c : piece) mix(static_cast<unsigned char>(c));
  }
  std::uint64_t finish(std::uint32_t length, std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t value : {length, begin, end}) number(value);
    return hash_;
  }
  void number(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(value >> shift));
  }
  std::uint64_t value() const { return hash_; }

 private:
  void mix(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ULL; }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The lines of a record text that hold its result element, the root's child: from the line end before
// its indentation (excluded) to the line end after its last line (included). In the writer's form a
// line indented by exactly two blanks starts or ends a child of the root: the result is its first line
// alone, or runs to the next such line when that is its end tag.
bool findResultLines(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!isPlainWriterText(text)) return false;
  constexpr std::string_view start = "\n  <processResult";
  std::size_t at = text.find(start);
  while (at != std::string_view::npos) {
    const std::size_t next = at + start.size();
    if (next < text.size() && (text[next] == ' ' || text[next] == '>' || text[next] == '/')) break;
    at = text.find(start, next);
  }
  if (at == std::string_view::npos) return false;
  const std::size_t lineEnd = text.find('\n', at + 1);
  if (lineEnd == std::string_view::npos) return false;
  std::size_t last = lineEnd;
  const std::size_t following = text.find("\n  <", lineEnd);
  constexpr std::string_view endTag = "\n  </processResult>\n";
  if (following != std::string_view::npos && text.compare(following, endTag.size(), endTag) == 0)
    last = following + endTag.size() - 1;
  begin = at + 1;
  end = last + 1;
  return true;
}

// The text of a claimed record, empty when it holds none that can be read.
std::string staleRecordText(platform::SharedMemory& memory) {
  const std::uint64_t size = memory.size();
  if (size < 5 || size > SharedMemoryIPCInterface::reservedSize()) return {};
  void* view = memory.map(size);
  if (!view) return {};
  const auto* bytes = static_cast<const unsigned char*>(view);
  const std::uint64_t committed = static_cast<std::uint64_t>(readSizeWord(bytes)) + 5;
  std::string text;
  if (committed <= size) {
    const char* begin = reinterpret_cast<const char*>(bytes) + 4;
    if (const void* end = std::memchr(begin, '\0', static_cast<std::size_t>(committed - 4)))
      text.assign(begin, static_cast<const char*>(end));
  }
  platform::SharedMemory::unmap(view, size);
  return text;
}

// The file record of a process that is gone.
void writeRecordFile(const std::string& programPath, std::uint32_t processId, const xml::XmlElement& record) {
  FileIPCInterface(programPath, processId).writeWholeRecord(record);
}

// A claimed record whose job had not finished becomes the file record of its process, with the
// abnormal-termination result, in the state the status query gives a job that is gone: "canceled" when it
// was asked to cancel (acknowledged or not), else "crashed"; `abandoned` keeps it for the result query
// after the status query. One whose job had finished and was killed while it waited for its result to
// be taken becomes the file record as it stands, as the job would have left it once its wait ran out.
void keepStale(platform::SharedMemory& memory, const std::string& programPath, std::uint32_t processId) {
  xml::XmlElement record;
  try {
    const std::string text = staleRecordText(memory);
    if (text.empty()) return;
    record.parseText(text.c_str());
  } catch (const std::exception&) {
    return;  // a damaged record has nothing to tell
  }
  xml::XmlElement* status = record.selectFirst("processStatus");
  // A record without a status was never more than made: nothing ran.
  if (status == nullptr) return;
  const std::string state = status->getAttribute("state");
  if (isFinalState(state)) {
    // Taken already, the result has nobody left to wait for it.
    if (record.getAttribute("resultAcknowledged") == "1") return;
    if (record.getAttribute("resultAcknowledgmentRequested") == "1") {
      writeRecordFile(programPath, processId, record);
      return;
    }
    // A final state that the job did not ask to be taken was written for it: the status query that
    // killed it at its cancel time-out wrote "canceled". It never finished.
  }
  const bool canceling = state == "canceling" || state == "canceled" || record.selectFirst("cancelRequest");
  status->setAttribute("state", canceling ? "canceled" : "crashed");
  // Nobody is left to take an answer: the job's own questions and those of its hosts, which its status
  // carries one level down, are closed.
  status->removeElements("diagPrompt");
  status->removeElements("processStatus/diagPrompt");
  xml::XmlElement* command = record.selectFirst("processCommand/*");
  xml::XmlElement result("processResult");
  result.setIntAttribute("processID", processId);
  result.appendElement(makeAbnormalTerminationResult(
      command ? command->getName() : std::string(),
      formatString("Process %u ended before its job finished (killed or crashed)", processId)));
  record.removeElements("processResult");
  record.removeElements("cancelRequest");
  record.appendElement(result);
  record.setAttribute("abandoned", "1");
  writeRecordFile(programPath, processId, record);
}

}  // namespace

std::string writeDirectoryKeyOf(const std::string& directory) {
  const std::string canonical = platform::realPath(directory);
  Fnv1a digest;
  digest.add(canonical.empty() ? directory : canonical);
  return formatString("w%016llx", static_cast<unsigned long long>(digest.value()));
}

namespace {

// The start of the record names of a program's processes. One installation may run with several write
// directories at once (each its own locks, files and jobs): the records carry the write directory's key,
// so a status query, a sweep or a clean-up of one never sees, nor acts on, the jobs of another.
std::string recordPrefix(const std::string& programPath) {
  static const std::string writeDirectoryKey = writeDirectoryKeyOf(getWriteDirectory());
  // An installation deep in the tree has a path longer than a record's name, and its lock's, may be: the
  // path part is bounded, room left for the key, any process id and the lock's suffix.
  constexpr std::size_t longestProgramPart = 200;
  return boundedObjectName(makeValidObjectName(programPath), longestProgramPart) + "_" + writeDirectoryKey + "_";
}

// The process id that a record name of the prefix ends in; 0 for any other name.
std::uint32_t recordProcessId(const std::string& name, const std::string& prefix) {
  const std::string digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  return value > 0xFFFFFFFFULL ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

bool recordProcessRuns(std::uint32_t processId, const std::string& programPath) {
  return processId != 0 && platform::processRunsProgram(processId, programPath);
}

bool recordHolderRuns(std::uint32_t processId, const std::string& programPath, const std::string& mappingName) {
  return recordProcessRuns(processId, programPath) ||
         (processExists(processId) && platform::SharedMemory::heldByProcess(mappingName, processId));
}

namespace {

// Claims the named record when nobody holds it and handles it as the sweep says.
void takeStale(const std::string& name, const std::string& programPath, std::uint32_t processId,
               bool keepUnfinished) {
  // A child that runs but has not opened its record yet (its parent has already let go of it) holds
  // nothing: only the record of a process that is gone is stale.
  if (recordProcessRuns(processId, programPath)) return;
  platform::SharedMemory memory;
  if (!memory.claimStale(name, SharedMemoryIPCInterface::reservedSize())) return;
  if (keepUnfinished && !programPath.empty()) keepStale(memory, programPath, processId);
  memory.discard();
}

// The lock files of the program's processes that are gone and whose records are gone too: the record
// lock "<mapping name>_semaphore" and the file record's lock, both named with the process id. A lock
// someone still holds stays.
void removeDeadProcessLocks(const std::string& programPath) {
  const std::string locks = joinPath(getWriteDirectory(), "locks");
  const std::string records = recordPrefix(programPath);
  const std::string recordSuffix = "_semaphore";
  auto slash = programPath.rfind(platform::pathSeparator);
  const std::string base = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  const std::string processInfo = joinPath(getWriteDirectory(), "processinfo");
  const std::string filePrefix = makeValidObjectName(joinPath(processInfo, base + "."));
  const std::string fileSuffix = ".xml";
  for (const platform::DirectoryEntry& entry : platform::listDirectory(locks)) {
    if (entry.isDirectory) continue;
    const std::string& name = entry.name;
    auto idBetween = [&name](const std::string& prefix, const std::string& suffix) -> std::uint32_t {
      if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
      return recordProcessId(name.substr(0, name.size() - suffix.size()), prefix);
    };
    std::uint32_t id = idBetween(records, recordSuffix);
    if (id == 0) id = idBetween(filePrefix, fileSuffix);
    if (id == 0 && name.size() > fileSuffix.size() &&
        name.compare(name.size() - fileSuffix.size(), fileSuffix.size(), fileSuffix) == 0) {
      // The lock of a record file deep in the write directory has a shortened name: its id is read from
      // its end, and the name it would have is made again to tell that it is this program's.
      const std::size_t dot = name.rfind('.', name.size() - fileSuffix.size() - 1);
      const std::uint32_t tail =
          dot == std::string::npos ? 0 : recordProcessId(name.substr(0, name.size() - fileSuffix.size()), name.substr(0, dot + 1));
      if (tail != 0 && name == lockFileName(joinPath(processInfo, base + formatString(".%u.xml", tail)))) id = tail;
    }
    if (id == 0 || recordProcessRuns(id, programPath)) continue;
    const std::string mapping = SharedMemoryIPCInterface::makeMappingName(programPath, id);
    if (platform::SharedMemory::exists(mapping, platform::SharedMemory::Unheld::keep) ||
        platform::entryExists(joinPath(processInfo, base + formatString(".%u.xml", id))))
      continue;
    platform::NamedLock lock(locks, name);
    if (lock.ok() && lock.tryLock()) platform::removeFile(joinPath(locks, name));
  }
}

// A record is read and written back on every change. Beside an element's text, a comment, CDATA
// section or processing instruction is read back as part of the text, and a later run of text with the
// layout around it, so each rewrite would add them to the text again and the record would grow without
// end. The command keeps its elements, their attributes and their texts.
void keepWhatRereadsAlike(xml::XmlElement& element) {
  const bool hasText = !element.getText().empty();
  for (auto child = element.childBegin(); child != element.childEnd();) {
    xml::XmlElement* nested = (*child)->asElement();
    if ((nested == nullptr && hasText) || (nested != nullptr && nested->getName().empty())) {
      child = element.eraseChild(child);
      continue;
    }
    if (nested != nullptr) keepWhatRereadsAlike(*nested);
    ++child;
  }
}

xml::XmlElement emptyRecord(std::uint32_t processId) {
  xml::XmlElement record("processInfo");
  record.setIntAttribute("processID", processId);
  return record;
}

}  // namespace

IPCInterface::IPCInterface(const std::string& programName, std::uint32_t id)
    : programName(programName), programPath(resolveProgramPath(programName)), processId(id) {}

IPCInterface::~IPCInterface() = default;

bool IPCInterface::isProcessAlive() { return processExists(processId); }

void IPCInterface::initRecord(const xml::XmlElement& command, std::uint32_t id) {
  processId = id;
  createRecord();
  WindowsNamedSemaphore lock(semaphoreName(), 0, true);
  xml::XmlElement record;
  readRecord(record);
  xml::XmlElement processCommand("processCommand");
  // A child that first runs after its starter died would take the process it was handed to for its
  // starter: the record names the real one.
  processCommand.setIntAttribute("startedBy", platform::currentProcessId());
  keepWhatRereadsAlike(*processCommand.appendElement(command));
  record.appendElement(processCommand);
  xml::XmlElement status("processStatus");
  status.setIntAttribute("processID", id);
  status.setAttribute("percentComplete", "0");
  status.setAttribute("state", "running");
  record.appendElement(status);
  writeRecord(record);
}

// ---- SharedMemoryIPCInterface ----

std::uint32_t SharedMemoryIPCInterface::reservedSize() {
  // The size word tells at most 4 GB; the top step stays clear of its wrap.
  constexpr std::uint64_t least = 16000000;
  constexpr std::uint64_t most = 0xFFFF0000u;
  const std::uint64_t limit = platform::ownFileLimit();
  return static_cast<std::uint32_t>(limit < least ? least : limit > most ? most : limit);
}

std::string SharedMemoryIPCInterface::makeMappingName(const std::string& path, std::uint32_t id) {
  return recordPrefix(path) + formatString("%lu", static_cast<unsigned long>(id));
}

SharedMemoryIPCInterface::SharedMemoryIPCInterface() = default;

SharedMemoryIPCInterface::SharedMemoryIPCInterface(const std::string& programName, std::uint32_t id)
    : IPCInterface(programName, id) {
  mappingName = makeMappingName(programPath, processId);
  openExisting();
}

void SharedMemoryIPCInterface::sweepStaleRecords(const std::string& programName, bool keepUnfinished) {
  const std::string path = resolveProgramPath(programName);
  if (path.empty()) return;
  const std::string prefix = recordPrefix(path);
  for (const std::string& name : platform::SharedMemory::list(prefix))
    if (const std::uint32_t id = recordProcessId(name, prefix)) takeStale(name, path, id, keepUnfinished);
  removeDeadProcessLocks(path);
}

void SharedMemoryIPCInterface::takeStaleRecord() { takeStale(mappingName, programPath, processId, true); }

void SharedMemoryIPCInterface::openExisting() {
  auto memory = std::make_unique<platform::SharedMemory>();
  bool unheld = false;
  if (!memory->open(mappingName, reservedSize(), platform::SharedMemory::Unheld::keep, &unheld)) return;
  // A record that someone holds is live. One that nobody held is either left for its process, which
  // runs and is still to take it up, or stale: that one is handled as the sweep does, and is gone.
  if (unheld && !recordProcessRuns(processId, programPath)) {
    memory->close(false);
    takeStaleRecord();
    if (!memory->open(mappingName, reservedSize(), platform::SharedMemory::Unheld::keep)) return;
  }
  mapping = std::move(memory);
}

SharedMemoryIPCInterface::SharedMemoryIPCInterface(const SharedMemoryIPCInterface& other)
    : IPCInterface(other), mappingName(other.mappingName), committedSize(other.committedSize) {
  if (other.mapping) {
    auto memory = std::make_unique<platform::SharedMemory>();
    if (!memory->open(mappingName, reservedSize())) {
      std::string reason = memory->lastError().empty() ? platform::errorText(ENOENT) : memory->lastError();
      ZUN_THROW_RUNTIME("OpenFileMapping() failed: " + reason);
    }
    mapping = std::move(memory);
  }
  if (other.semaphore) semaphore = std::make_unique<WindowsNamedSemaphore>(semaphoreName(), 0, false);
}

SharedMemoryIPCInterface& SharedMemoryIPCInterface::operator=(const SharedMemoryIPCInterface& other) {
  if (this == &other) return *this;
  SharedMemoryIPCInterface copy(other);
  closeRecord();
  IPCInterface::operator=(copy);
  mappingName = copy.mappingName;
  committedSize = copy.committedSize;
  hasLeftResult = false;
  mapping = std::move(copy.mapping);
  semaphore = std::move(copy.semaphore);
  return *this;
}

SharedMemoryIPCInterface::~SharedMemoryIPCInterface() { closeRecord(); }

bool SharedMemoryIPCInterface::isOpen() const { return mapping != nullptr; }

struct SharedMemoryIPCInterface::UpdateJournal {
  std::uint64_t at = 0;
  std::uint32_t bodyAt = 0;
  ResultPlace place;
  std::uint32_t from = 0;
  std::uint32_t piece = 0;
  std::uint64_t check(std::string_view head, std::string_view tail) const {
    Fnv1a digest;
    digest.add(head);
    digest.add(tail);
    for (std::uint32_t value : {bodyAt, from, piece}) digest.number(value);
    return digest.finish(place.textLength, place.begin, place.end);
  }
};

void SharedMemoryIPCInterface::put(std::uint64_t at, const void* bytes, std::size_t length) {
  if (beforeUpdateWriteForTests) beforeUpdateWriteForTests();
  if (!mapping->write(at, bytes, length)) ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
}

bool SharedMemoryIPCInterface::writeJournaled(const ResultPlace& place, std::string_view head, std::string_view tail) {
  const std::uint32_t length = place.end - place.begin;
  UpdateJournal journal;
  journal.place = place;
  journal.from = leftResult.begin;
  // Beyond the old text and the new: a move reads the one and the writes make the other.
  const std::uint64_t textEnd = 4 + static_cast<std::uint64_t>(std::max(leftResult.textLength, place.textLength)) + 1;
  const std::uint64_t least = textEnd + head.size() + tail.size() + journalSize + placeSize;
  const std::uint64_t limit = reservedSize() / commitStep * commitStep;
  if (least > limit) return false;
  if (place.begin != leftResult.begin) {
    // A record near its limit moves its result in smaller pieces.
    journal.piece = static_cast<std::uint32_t>(std::min<std::uint64_t>({length, movePiece, limit - least}));
    if (journal.piece < std::min<std::uint32_t>(length, 4096)) return false;
  }
  const std::uint64_t needed = least + journal.piece;
  if (!platform::fileSizeAllowed(std::max<std::uint64_t>((needed + commitStep - 1) / commitStep * commitStep, committedSize)))
    return false;
  ensureCommitted(needed - 5);
  journal.at = committedSize - placeSize - journalSize;
  journal.bodyAt = static_cast<std::uint32_t>(journal.at - head.size() - tail.size() - journal.piece);
  put(journal.bodyAt, head.data(), head.size());
  put(journal.bodyAt + head.size(), tail.data(), tail.size());
  unsigned char bytes[journalSize] = {};
  std::memcpy(bytes, journalMark, sizeof journalMark);
  writeSizeWord(bytes + 8, journal.bodyAt);
  writeSizeWord(bytes + 12, place.textLength);
  writeSizeWord(bytes + 16, place.begin);
  writeSizeWord(bytes + 20, place.end);
  writeSizeWord(bytes + 24, journal.from);
  writeSizeWord(bytes + 28, journal.piece);
  const std::uint64_t check = journal.check(head, tail);
  writeSizeWord(bytes + 32, static_cast<std::uint32_t>(check));
  writeSizeWord(bytes + 36, static_cast<std::uint32_t>(check >> 32));
  writeSizeWord(bytes + progressAt + 4, ~0u);
  // Once this is written the update counts as made: a reader finishes it.
  put(journal.at, bytes, journalSize);
  applyJournal(journal, head, tail, 0);
  return true;
}

void SharedMemoryIPCInterface::applyJournal(const UpdateJournal& journal, std::string_view head, std::string_view tail,
                                            std::uint32_t progress) {
  const ResultPlace& place = journal.place;
  if (journal.piece != 0) {
    // In pieces, down front to back and up back to front, so none lands on bytes not yet moved. Each is
    // kept in the body first (progress 2n+1) and marked moved once written (2n+2): a move carried on
    // takes the kept piece, then reads the rest where it still stands.
    const std::uint32_t length = place.end - place.begin;
    const std::uint32_t steps = (length + journal.piece - 1) / journal.piece;
    const bool down = place.begin < journal.from;
    const std::uint64_t keptAt = journal.bodyAt + head.size() + tail.size();
    std::vector<char> piece(journal.piece);
    bool kept = progress % 2 == 1;
    for (std::uint32_t step = progress == 0 ? 0 : (progress - 1) / 2 + (kept ? 0 : 1); step < steps; ++step) {
      const std::uint32_t index = down ? step : steps - 1 - step;
      const std::uint64_t offset = static_cast<std::uint64_t>(index) * journal.piece;
      const std::size_t size = std::min<std::uint64_t>(journal.piece, length - offset);
      if (kept) {
        if (mapping->read(keptAt, piece.data(), size) != size)
          ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
      } else {
        if (mapping->read(4 + journal.from + offset, piece.data(), size) != size)
          ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
        put(keptAt, piece.data(), size);
        unsigned char mark[8];
        writeSizeWord(mark, 2 * step + 1);
        writeSizeWord(mark + 4, ~(2 * step + 1));
        put(journal.at + progressAt, mark, sizeof mark);
      }
      put(4 + place.begin + offset, piece.data(), size);
      unsigned char mark[8];
      writeSizeWord(mark, 2 * step + 2);
      writeSizeWord(mark + 4, ~(2 * step + 2));
      put(journal.at + progressAt, mark, sizeof mark);
      kept = false;
    }
  }
  put(4, head.data(), head.size());
  put(4 + place.end, tail.data(), tail.size());
  put(4 + static_cast<std::uint64_t>(place.textLength), "", 1);
  writeResultPlace(place, head, tail);
  const unsigned char cleared[sizeof journalMark] = {};
  put(journal.at, cleared, sizeof cleared);
}

bool SharedMemoryIPCInterface::interruptedWritePending() {
  refreshCommittedSize();
  if (committedSize < placeSize + journalSize + 5) return false;
  unsigned char mark[sizeof journalMark];
  return mapping->read(committedSize - placeSize - journalSize, mark, sizeof mark) == sizeof mark &&
         std::memcmp(mark, journalMark, sizeof mark) == 0;
}

void SharedMemoryIPCInterface::finishInterruptedWrite() {
  if (!mapping || !interruptedWritePending()) return;
  UpdateJournal journal;
  journal.at = committedSize - placeSize - journalSize;
  unsigned char bytes[journalSize];
  if (mapping->read(journal.at, bytes, journalSize) != journalSize) return;
  journal.bodyAt = readSizeWord(bytes + 8);
  // A write finished here does not know what the result's writer vouched for: a reader checks again.
  journal.place = {readSizeWord(bytes + 12), readSizeWord(bytes + 16), readSizeWord(bytes + 20), {}};
  journal.from = readSizeWord(bytes + 24);
  journal.piece = readSizeWord(bytes + 28);
  const std::uint64_t check = readSizeWord(bytes + 32) | static_cast<std::uint64_t>(readSizeWord(bytes + 36)) << 32;
  const std::uint32_t progress = readSizeWord(bytes + progressAt);
  const ResultPlace& place = journal.place;
  const std::uint64_t length = place.end - place.begin;
  const std::uint64_t headSize = place.begin;
  const std::uint64_t tailSize = place.textLength - static_cast<std::uint64_t>(place.end);
  // A journal that does not hold together was never finished being written: the text is untouched.
  const bool whole =
      place.begin <= place.end && place.end <= place.textLength && journal.piece <= movePiece &&
      (journal.piece != 0 || journal.from == place.begin) &&
      4 + static_cast<std::uint64_t>(place.textLength) + 1 <= journal.bodyAt &&
      4 + journal.from + length < journal.bodyAt &&
      static_cast<std::uint64_t>(journal.bodyAt) + headSize + tailSize + journal.piece <= journal.at;
  std::string head;
  std::string tail;
  if (whole) {
    head.resize(headSize);
    tail.resize(tailSize);
  }
  if (!whole || mapping->read(journal.bodyAt, head.data(), head.size()) != head.size() ||
      mapping->read(journal.bodyAt + headSize, tail.data(), tail.size()) != tail.size() ||
      journal.check(head, tail) != check) {
    const unsigned char cleared[sizeof journalMark] = {};
    put(journal.at, cleared, sizeof cleared);
    return;
  }
  if (readSizeWord(bytes + progressAt + 4) != ~progress)
    ZUN_THROW_RUNTIME("Damaged process record " + mappingName + ": the move of its result cannot be carried on");
  applyJournal(journal, head, tail, progress);
  wakeWaiters();
}

void SharedMemoryIPCInterface::createRecord() {
  closeRecord();
  mappingName = makeMappingName(programPath, processId);
  auto memory = std::make_unique<platform::SharedMemory>();
  if (!memory->create(mappingName, reservedSize(), commitStep))
    ZUN_THROW_RUNTIME("CreateFileMapping() failed: " + memory->lastError());
  mapping = std::move(memory);
  semaphore = std::make_unique<WindowsNamedSemaphore>(semaphoreName(), 0, false);
  committedSize = commitStep;
  writeCommittedSize(committedSize);
  writeRecord(emptyRecord(processId));
}

void SharedMemoryIPCInterface::closeRecord() {
  if (mapping) {
    // A child that runs but has not taken up its record yet (a slow start) still needs it, so its parent
    // lets go without removing it; otherwise the last holder removes the record. A child whose record
    // shows it finished has had it and may already have let go: it awaits nothing more.
    // Asked only of the last holder, which nobody can join while it decides.
    mapping->closeChoosing([this] {
      if (processId == platform::currentProcessId()) return true;
      if (!recordProcessRuns(processId, programPath)) {
        // A job of this program that died while a query held its record: the query is the last holder and
        // keeps what the job left as a sweep would, so the next query still tells how it ended.
        if (programPath == platform::currentExecutablePath()) {
          try {
            keepStale(*mapping, programPath, processId);
          } catch (const std::exception&) {
            // Nothing can be kept; the record goes as before.
          }
        }
        return true;
      }
      try {
        xml::XmlElement record;
        readRecordBesideResult(record);
        return record.getValue("processStatus/@childInitialized") == "1" ||
               isFinalState(record.getValue("processStatus/@state"));
      } catch (const std::exception&) {
        return true;
      }
    });
    mapping.reset();
  }
  semaphore.reset();
}

void SharedMemoryIPCInterface::refreshCommittedSize() {
  const std::uint64_t objectSize = mapping->size();
  unsigned char word[4];
  if (objectSize < 4 || mapping->read(0, word, sizeof word) != sizeof word) {
    committedSize = 0;
    return;
  }
  const std::uint64_t committed = static_cast<std::uint64_t>(readSizeWord(word)) + 5;
  // The size word comes from another process: it must describe bytes that really exist, or reading the
  // text would run past the mapping.
  if (committed > objectSize) {
    committedSize = 0;
    ZUN_THROW_RUNTIME(formatString("Damaged process record %s: its size word promises %llu bytes, the mapping has %llu",
                                   mappingName.c_str(), static_cast<unsigned long long>(committed),
                                   static_cast<unsigned long long>(objectSize)));
  }
  // A whole record written under a larger setting: refused as an own file beyond the limit is, and kept.
  if (committed > reservedSize()) {
    committedSize = 0;
    ZUN_THROW_RUNTIME(formatString("The process record %s cannot be read: %llu bytes, larger than its size limit of %u "
                                   "bytes (the setting %s, in megabytes)",
                                   mappingName.c_str(), static_cast<unsigned long long>(committed), reservedSize(),
                                   platform::ownFileLimitSetting));
  }
  committedSize = static_cast<std::uint32_t>(committed);
}

void SharedMemoryIPCInterface::ensureCommitted(std::size_t textLength) {
  // A write left unfinished is finished first: its journal would otherwise outlive the text written now.
  finishInterruptedWrite();
  refreshCommittedSize();
  if (committedSize < 5 || committedSize - 5 < textLength) {
    const std::uint64_t needed = static_cast<std::uint64_t>(textLength) + 5;
    const std::uint64_t newSize = (needed + commitStep - 1) / commitStep * commitStep;
    // Windows refuses a view larger than the reserved section; the same limit holds here.
    if (newSize > reservedSize()) ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + platform::errorText(ENOMEM));
    if (!mapping->grow(newSize)) ZUN_THROW_RUNTIME("VirtualAlloc() failed: " + mapping->lastError());
    writeCommittedSize(static_cast<std::uint32_t>(newSize));
    committedSize = static_cast<std::uint32_t>(newSize);
  }
  // A write reaches up to the committed end (the result's place lies there). A process whose file-size
  // limit is below it (one grown by a process without that limit) would write only the part of the
  // text that lies below the limit, and leave the record torn: it writes nothing.
  if (!platform::fileSizeAllowed(committedSize))
    ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + platform::errorText(EFBIG));
}

void SharedMemoryIPCInterface::writeCommittedSize(std::uint32_t size) {
  unsigned char word[4];
  writeSizeWord(word, size - 5);
  if (!mapping->write(0, word, sizeof word)) ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
}

void SharedMemoryIPCInterface::writeRecord(const xml::XmlElement& record) {
  if (!mapping) return;
  writeRecordText(record.toString());
}

void SharedMemoryIPCInterface::writeRecordText(const std::string& text) { writeRecordPieces({text}); }

void SharedMemoryIPCInterface::writeRecordPieces(std::initializer_list<std::string_view> pieces, int resultPiece) {
  hasLeftResult = false;
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  refuseTooLarge(size);
  ensureCommitted(size);
  wakeBeforeWrite();
  std::uint64_t at = 4;
  for (std::string_view piece : pieces) {
    if (!mapping->write(at, piece.data(), piece.size()))
      ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
    at += piece.size();
  }
  if (!mapping->write(at, "", 1)) ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
  if (resultPiece >= 0 && static_cast<std::size_t>(resultPiece) < pieces.size()) {
    ResultPlace place;
    place.textLength = static_cast<std::uint32_t>(size);
    Fnv1a check;
    int index = 0;
    for (std::string_view piece : pieces) {
      if (index < resultPiece) place.begin += static_cast<std::uint32_t>(piece.size());
      if (index == resultPiece) place.end = place.begin + static_cast<std::uint32_t>(piece.size());
      if (index++ != resultPiece) check.add(piece);
    }
    writeResultPlace(place.textLength, &place, check.finish(place.textLength, place.begin, place.end));
  } else {
    writeResultPlace(static_cast<std::uint32_t>(size), nullptr, 0);
  }
  wakeWaiters();
}

void SharedMemoryIPCInterface::refuseTooLarge(std::size_t size) const {
  if (size >= reservedSize())
    ZUN_THROW_RUNTIME(formatString("String too large to write to shared memory: the record %s would hold %zu bytes, "
                                   "its limit is %u bytes (the setting %s, in megabytes)",
                                   mappingName.c_str(), size, reservedSize(), platform::ownFileLimitSetting));
}

void SharedMemoryIPCInterface::wakeWaiters() {
  if (processId != platform::currentProcessId()) platform::sendWake(wakeName(mappingName, Waiter::own));
  platform::sendWake(wakeName(mappingName, Waiter::starter));
}

// A writer holds the record's lock, so a waiter woken before the write looks once the lock is let go: a
// writer killed between its write and its wake after it still has the waiters look, where one told only
// after would leave them waiting for good (a host at its prompt, the answer in its record). The record's
// own process needs no such wake: its end is heard.
void SharedMemoryIPCInterface::wakeBeforeWrite() {
  if (processId != platform::currentProcessId()) wakeWaiters();
}

std::string SharedMemoryIPCInterface::wakeName(const std::string& mappingName, Waiter waiter) {
  return mappingName + (waiter == Waiter::own ? "_own" : "_starter");
}

void SharedMemoryIPCInterface::readRecord(xml::XmlElement& record) {
  if (!mapping) return;
  finishInterruptedWrite();
  const std::string text = readRecordText();
  record.parseText(text.c_str());
}

bool SharedMemoryIPCInterface::cutResult(xml::XmlElement& record, std::string* keptText) {
  hasLeftResult = false;
  finishInterruptedWrite();
  std::string head;
  std::string tail;
  std::string text;
  ResultPlace place;
  if (readResultPlace(place, head, tail)) {
    if (keptText) {
      leftResult = place;
      hasLeftResult = true;
      *keptText = leftResultText();
    }
  } else {
    text = readRecordText();
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!findResultLines(text, begin, end)) {
      record.parseText(text.c_str());
      return false;
    }
    place = {static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
             {}};
    head.assign(text, 0, begin);
    tail.assign(text, end, std::string::npos);
    if (keptText) {
      // The result keeps the text's buffer rather than being copied out of it.
      text.resize(end);
      text.erase(0, begin);
      *keptText = std::move(text);
    }
  }
  // The rest of the record is small: it is put together anew.
  head.append(resultPlaceholder + 1).append(tail);
  record.parseText(head.c_str());
  leftResult = place;
  hasLeftResult = true;
  return true;
}

void SharedMemoryIPCInterface::readRecordKeepingResult(xml::XmlElement& record, std::string& keptResult) {
  keptResult.clear();
  if (!mapping) return;
  cutResult(record, &keptResult);
}

void SharedMemoryIPCInterface::readRecordBesideResult(xml::XmlElement& record) {
  hasLeftResult = false;
  if (!mapping) return;
  cutResult(record, nullptr);
}

std::size_t SharedMemoryIPCInterface::leftResultSize() const {
  return hasLeftResult ? leftResult.end - leftResult.begin : 0;
}

std::string SharedMemoryIPCInterface::leftResultText() {
  std::string text;
  if (!mapping || !hasLeftResult) return text;
  text.resize(leftResult.end - leftResult.begin);
  if (mapping->read(4 + leftResult.begin, text.data(), text.size()) != text.size())
    ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
  // The place's check covers the text around the result: a text that ends within it is damaged, as a
  // whole read would have found.
  if (std::memchr(text.data(), '\0', text.size()))
    ZUN_THROW_RUNTIME("Damaged process record " + mappingName + ": its text ends within its result");
  return text;
}

namespace {

// A view of a record's first bytes and the handle that holds the record while it is read.
struct RecordView {
  platform::SharedMemory memory;
  void* address = nullptr;
  std::uint64_t length = 0;
  ~RecordView() {
    if (address) platform::SharedMemory::unmap(address, length);
  }
};

}  // namespace

void SharedMemoryIPCInterface::removeRecordName() {
  if (mapping) mapping->removeName();
}

xml::TextPassed HeldText::passedHook() const {
  if (!pageable || text.empty()) return {};
  // The view's last page holds the NUL this process wrote after the text: it is never let go.
  return [begin = text.data(), end = text.data() + text.size()](const char* upTo) {
    platform::SharedMemory::releaseUnwrittenPages(begin, std::clamp(upTo, begin, end));
  };
}

HeldText SharedMemoryIPCInterface::viewLeftResult() {
  if (!mapping || !hasLeftResult) return {};
  auto view = std::make_shared<RecordView>();
  // Held while this channel holds it, so the object opened is this record.
  if (!view->memory.open(mappingName, reservedSize(), platform::SharedMemory::Unheld::keep)) return {};
  // One byte past the result, which this process's copy of its page makes a NUL: the text is read as a
  // string's is (the parser stops at a NUL, not at a length), never past the view, and the record as
  // others read it keeps the byte.
  view->length = 4 + static_cast<std::uint64_t>(leftResult.end) + 1;
  view->address = view->memory.mapCopy(view->length);
  if (!view->address) return {};
  char* const text = static_cast<char*>(view->address) + 4 + leftResult.begin;
  const std::size_t size = leftResult.end - leftResult.begin;
  // Searched a part at a time, each let go once searched: its reader reads it the same way.
  for (std::size_t at = 0; at < size; at += xml::textPassedStride) {
    const std::size_t part = std::min(xml::textPassedStride, size - at);
    if (std::memchr(text + at, '\0', part))
      ZUN_THROW_RUNTIME("Damaged process record " + mappingName + ": its text ends within its result");
    platform::SharedMemory::releaseUnwrittenPages(text + at, text + at + part);
  }
  text[size] = '\0';
  return {std::move(view), std::string_view(text, size), true, leftResult.vouch.parsesWhole};
}

void SharedMemoryIPCInterface::readLeftResultInParts(std::size_t partSize,
                                                     const std::function<void(std::string_view part)>& piece) {
  if (!mapping || !hasLeftResult) return;
  const std::size_t length = leftResult.end - leftResult.begin;
  partSize = std::max<std::size_t>(partSize, 1);
  std::string buffer;
  buffer.reserve(partSize);
  // Bytes of the buffer that belong to a line still to be ended by the next read.
  std::size_t carried = 0;
  for (std::size_t done = 0; done < length;) {
    // A line longer than a part is read on in parts of that size until it ends.
    const std::size_t want = std::min(carried < partSize ? partSize - carried : partSize, length - done);
    buffer.resize(carried + want);
    if (mapping->read(4 + leftResult.begin + done, buffer.data() + carried, want) != want)
      ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
    if (std::memchr(buffer.data() + carried, '\0', want))
      ZUN_THROW_RUNTIME("Damaged process record " + mappingName + ": its text ends within its result");
    done += want;
    // The carried bytes hold no line end: only the new ones are searched.
    const void* lastLineEnd = ::memrchr(buffer.data() + carried, '\n', want);
    const std::size_t whole = done == length ? buffer.size()
                              : lastLineEnd ? static_cast<const char*>(lastLineEnd) - buffer.data() + 1
                                            : 0;
    if (whole == 0) {
      carried = buffer.size();
      continue;
    }
    piece(std::string_view(buffer.data(), whole));
    buffer.erase(0, whole);
    carried = buffer.size();
  }
}

namespace {

// The record's text split around the stand-in of its result, when the text is in the plain form.
bool splitAtPlaceholder(const std::string& text, std::string_view& head, std::string_view& tail) {
  const std::size_t at = text.find(resultPlaceholder);
  if (at == std::string::npos || !isPlainWriterText(text)) return false;
  head = std::string_view(text.data(), at + 1);
  tail = std::string_view(text).substr(at + std::strlen(resultPlaceholder));
  return true;
}

// A large result keeps room before it: between the writes of its record the text before it changes by
// an attribute or two (the request for the acknowledgment, then the acknowledgment), and a result of
// tens of megabytes would be moved for each. The room is blanks at the end of the line before the
// result, which a parse drops.
constexpr std::size_t largeResult = 1u << 20;
constexpr std::size_t resultRoom = 64;
constexpr std::size_t mostRoom = 4096;

// Where a result of `length` bytes begins after a head of `headSize` bytes, when it began at `begin`
// before (0 for a result not written yet); never so far that the record would reach `limit`.
std::size_t resultBegin(std::size_t headSize, std::size_t length, std::size_t tailSize, std::size_t begin,
                        std::size_t limit) {
  if (length < largeResult) return headSize;
  std::size_t chosen = begin >= headSize && begin - headSize <= mostRoom ? begin : headSize + resultRoom;
  if (chosen + length + tailSize >= limit) chosen = headSize;
  return chosen;
}

// The head laid out to end where the result begins: blanks before its last line feed.
std::string_view headEndingAt(std::string_view head, std::size_t begin, std::string& holder) {
  if (begin <= head.size() || head.empty() || head.back() != '\n') return head;
  holder.assign(head.substr(0, head.size() - 1));
  holder.append(begin - head.size(), ' ');
  holder.push_back('\n');
  return holder;
}

}  // namespace

void SharedMemoryIPCInterface::writeRecordKeepingResult(const xml::XmlElement& record, const std::string& keptResult) {
  if (!mapping) return;
  std::string text = record.toString();
  std::string_view head;
  std::string_view tail;
  if (!keptResult.empty() && splitAtPlaceholder(text, head, tail)) {
    // The kept result is written from where it is, between the record's two parts.
    std::string roomy;
    head = headEndingAt(head, resultBegin(head.size(), keptResult.size(), tail.size(), 0, reservedSize()), roomy);
    writeRecordPieces({head, keptResult, tail}, 1);
    return;
  }
  if (keptResult.empty()) {
    writeRecordText(text);
    return;
  }
  // What was added since holds text of its own (a comment): the result goes back into the tree.
  xml::XmlElement whole(record);
  xml::XmlElement result;
  result.parseString(keptResult);
  for (auto it = whole.childBegin(); it != whole.childEnd(); ++it) {
    xml::XmlElement* child = (*it)->asElement();
    if (child && child->getName() == "processResult" && child->attributeCount() == 0 && child->childCount() == 0) {
      whole.eraseChild(whole.insertChild(it, result) + 1);
      break;
    }
  }
  writeRecord(whole);
}

namespace {

// Whether the line (its line end included) is blanks alone.
bool isBlankLine(std::string_view line) { return line.find_first_not_of(' ') + 1 == line.size(); }

// Hands `emit` the pieces' text with each line `indent` blanks in, its own piece's outdent taken off
// and, of a piece that drops them, the lines of blanks alone left out; a last line is ended. `full`
// is called after each line's text.
template <typename Emit, typename Full>
void forEachIndented(std::initializer_list<ResultLines> pieces, std::size_t indent, Emit emit, Full full) {
  static const std::string blanks(64, ' ');
  bool lineStart = true;
  for (const ResultLines& piece : pieces) {
    const std::string_view text = piece.text;
    std::size_t nextMark = piece.passed ? xml::textPassedStride : std::string_view::npos;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t next = std::min(text.find('\n', from), text.size() - 1) + 1;
      std::string_view line = text.substr(from, next - from);
      from = next;
      // The lines before this one are copied out by now.
      if (from >= nextMark) {
        piece.passed(line.data());
        nextMark = from + xml::textPassedStride;
      }
      if (lineStart) {
        if (piece.dropBlankLines && isBlankLine(line)) continue;
        line.remove_prefix(std::min(piece.outdent, line.size()));
        if (line.empty()) continue;
        for (std::size_t left = indent; left > 0; left -= std::min(left, blanks.size()))
          emit(std::string_view(blanks).substr(0, std::min(left, blanks.size())));
      }
      emit(line);
      lineStart = line.back() == '\n';
      full();
    }
  }
  if (!lineStart) emit(std::string_view("\n"));
}

// The length of the text forEachIndented gives.
std::size_t indentedLength(std::initializer_list<ResultLines> pieces, std::size_t indent) {
  const auto isPlain = [](const ResultLines& piece) { return piece.outdent == 0 && !piece.dropBlankLines; };
  const bool plain = std::all_of(pieces.begin(), pieces.end(), isPlain);
  // Pieces of whole lines, those to be outdented counted by the caller: no line spans two.
  const bool counted = std::all_of(pieces.begin(), pieces.end(), [&](const ResultLines& piece) {
    return piece.text.empty() || (piece.text.back() == '\n' && (piece.counted || isPlain(piece)));
  });
  if (!plain && counted) {
    std::size_t size = 0;
    for (const ResultLines& piece : pieces) {
      if (piece.text.empty()) continue;
      if (!isPlain(piece)) {
        size += piece.keptBytes + piece.keptLines * indent;
        continue;
      }
      const char* const end = piece.text.data() + piece.text.size();
      std::size_t lines = 0;
      for (const char* p = piece.text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
        ++lines;
      size += piece.text.size() + lines * indent;
    }
    return size;
  }
  if (!plain) {
    std::size_t size = 0;
    forEachIndented(pieces, indent, [&size](std::string_view part) { size += part.size(); }, [] {});
    return size;
  }
  // Counted by the line ends alone: a line spanning two pieces starts once.
  std::size_t size = 0;
  std::size_t lines = 0;
  bool ended = true;
  for (const ResultLines& piece : pieces) {
    const std::string_view text = piece.text;
    if (text.empty()) continue;
    size += text.size();
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p)
      ++lines;
    ended = text.back() == '\n';
  }
  if (!ended) ++lines, ++size;
  return size + lines * indent;
}

// Appends the text forEachIndented gives to `out`; `full` is called whenever `out` has reached `limit`
// bytes.
template <typename Full>
void appendIndented(std::string& out, std::initializer_list<ResultLines> pieces, std::size_t indent,
                    std::size_t limit, Full full) {
  forEachIndented(pieces, indent, [&out](std::string_view part) { out.append(part); },
                  [&] {
                    if (out.size() >= limit) full();
                  });
}

}  // namespace

void SharedMemoryIPCInterface::writeRecordKeepingResult(const xml::XmlElement& record, std::string_view resultHead,
                                                        std::initializer_list<ResultLines> resultLines,
                                                        std::size_t indent, std::string_view resultTail,
                                                        ResultVouch vouch) {
  if (!mapping) return;
  const std::string text = record.toString();
  std::string_view head;
  std::string_view tail;
  if (!splitAtPlaceholder(text, head, tail)) {
    // Written through the tree: the result's text joined first.
    std::string joined(resultHead);
    joined.reserve(resultHead.size() + indentedLength(resultLines, indent) + resultTail.size());
    appendIndented(joined, resultLines, indent, std::string::npos, [] {});
    joined.append(resultTail);
    writeRecordKeepingResult(record, joined);
    return;
  }
  const std::size_t resultLength = resultHead.size() + indentedLength(resultLines, indent) + resultTail.size();
  std::string roomy;
  head = headEndingAt(head, resultBegin(head.size(), resultLength, tail.size(), 0, reservedSize()), roomy);
  const std::size_t size = head.size() + resultLength + tail.size();
  refuseTooLarge(size);
  ensureCommitted(size);
  hasLeftResult = false;
  wakeBeforeWrite();
  // Through a buffer of a quarter megabyte, each line's indentation put before it.
  constexpr std::size_t bufferSize = 256u << 10;
  std::string buffer;
  buffer.reserve(bufferSize + 4096);
  std::uint64_t at = 4;
  const auto flush = [&] {
    if (!mapping->write(at, buffer.data(), buffer.size()))
      ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
    at += buffer.size();
    buffer.clear();
  };
  buffer.append(head).append(resultHead);
  appendIndented(buffer, resultLines, indent, bufferSize, flush);
  buffer.append(resultTail).append(tail).push_back('\0');
  flush();
  // A length counted by the caller that was not the text's would leave the place wrong.
  if (at != 4 + size + 1) ZUN_THROW_RUNTIME("The result's lines were miscounted: the record was not written whole");
  writeResultPlace({static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(head.size()),
                    static_cast<std::uint32_t>(head.size() + resultLength), vouch},
                   head, tail);
  wakeWaiters();
}

void SharedMemoryIPCInterface::writeRecordBesideResult(const xml::XmlElement& record) {
  if (!mapping) return;
  if (!hasLeftResult) {
    writeRecord(record);
    return;
  }
  const std::string text = record.toString();
  std::string_view head;
  std::string_view tail;
  if (!splitAtPlaceholder(text, head, tail)) {
    writeRecordKeepingResult(record, leftResultText());
    return;
  }
  const std::uint32_t length = leftResult.end - leftResult.begin;
  std::string roomy;
  head = headEndingAt(head, resultBegin(head.size(), length, tail.size(), leftResult.begin, reservedSize()), roomy);
  const std::size_t size = head.size() + length + tail.size();
  refuseTooLarge(size);
  ensureCommitted(size);
  // The result's bytes move unchanged: what its writer knew of them holds.
  ResultPlace place{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(head.size()),
                    static_cast<std::uint32_t>(head.size()) + length, leftResult.vouch};
  wakeBeforeWrite();
  if (writeJournaled(place, head, tail)) {
    leftResult = place;
    wakeWaiters();
    return;
  }
  // Too near the record's limit for a journal: written in place. The result moves by what the text
  // before it changed beyond its room; the text around it is written anew.
  if (place.begin != leftResult.begin) moveText(leftResult.begin, place.begin, length);
  put(4, head.data(), head.size());
  put(4 + place.end, tail.data(), tail.size());
  put(4 + static_cast<std::uint64_t>(size), "", 1);
  writeResultPlace(place, head, tail);
  leftResult = place;
  wakeWaiters();
}

void SharedMemoryIPCInterface::moveText(std::uint32_t from, std::uint32_t to, std::uint32_t length) {
  // A piece at a time through a small buffer, not in a view of the record: a view would make every page
  // of a result of tens of megabytes resident here, for a move of a few bytes. Moving down the pieces
  // go front to back, moving up back to front, so none lands on text not yet moved. The object only
  // grows while it is held, and it was grown to hold the moved text already.
  constexpr std::uint32_t pieceSize = 1u << 20;
  std::vector<char> piece(std::min(length, pieceSize));
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t size = std::min(pieceSize, length - done);
    const std::uint64_t offset = 4 + static_cast<std::uint64_t>(to < from ? done : length - done - size);
    if (mapping->read(offset + from, piece.data(), size) != size)
      ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
    put(offset + to, piece.data(), size);
    done += size;
  }
}

bool SharedMemoryIPCInterface::readResultPlace(ResultPlace& place, std::string& head, std::string& tail) {
  refreshCommittedSize();
  if (committedSize < placeSize + 5) return false;
  unsigned char bytes[placeSize];
  if (mapping->read(committedSize - placeSize, bytes, placeSize) != placeSize ||
      std::memcmp(bytes, placeMark, sizeof placeMark) != 0)
    return false;
  place = {readSizeWord(bytes + 8), readSizeWord(bytes + 12), readSizeWord(bytes + 16), {}};
  const std::uint64_t check = readSizeWord(bytes + 20) | static_cast<std::uint64_t>(readSizeWord(bytes + 24)) << 32;
  if (place.begin > place.end || place.end > place.textLength || place.end - place.begin < resultStart.size() + 2 ||
      4 + static_cast<std::uint64_t>(place.textLength) + 1 > committedSize - placeSize)
    return false;
  head.resize(place.begin);
  tail.resize(place.textLength - place.end + 1);
  if (mapping->read(4, head.data(), head.size()) != head.size() ||
      mapping->read(4 + place.end, tail.data(), tail.size()) != tail.size() || tail.back() != '\0')
    return false;
  tail.pop_back();
  if (head.find('\0') != std::string::npos || tail.find('\0') != std::string::npos) return false;
  Fnv1a expected;
  expected.add(head);
  expected.add(tail);
  if (expected.finish(place.textLength, place.begin, place.end) != check) return false;
  const std::uint32_t vouch = readSizeWord(bytes + 28) ^ static_cast<std::uint32_t>(check);
  if ((vouch & ~(parsesWholeBit | tagPerLineBit)) == vouchMark)
    place.vouch = {(vouch & parsesWholeBit) != 0, (vouch & tagPerLineBit) != 0};
  // The result's own first and last bytes, which the check does not cover.
  char start[resultStart.size()];
  char last = 0;
  return mapping->read(4 + place.begin, start, sizeof start) == sizeof start &&
         std::string_view(start, sizeof start) == resultStart &&
         mapping->read(4 + place.end - 1, &last, 1) == 1 && last == '\n';
}

void SharedMemoryIPCInterface::writeResultPlace(const ResultPlace& place, std::string_view head, std::string_view tail) {
  Fnv1a check;
  check.add(head);
  check.add(tail);
  writeResultPlace(place.textLength, &place, check.finish(place.textLength, place.begin, place.end));
}

void SharedMemoryIPCInterface::writeResultPlace(std::uint32_t textLength, const ResultPlace* place,
                                                std::uint64_t check) {
  if (committedSize < placeSize + 5) return;
  const std::uint64_t at = committedSize - placeSize;
  // A text that reaches into the place has overwritten its mark already.
  if (4 + static_cast<std::uint64_t>(textLength) + 1 > at) return;
  unsigned char bytes[placeSize] = {};
  if (place) {
    std::memcpy(bytes, placeMark, sizeof placeMark);
    writeSizeWord(bytes + 8, place->textLength);
    writeSizeWord(bytes + 12, place->begin);
    writeSizeWord(bytes + 16, place->end);
    writeSizeWord(bytes + 20, static_cast<std::uint32_t>(check));
    writeSizeWord(bytes + 24, static_cast<std::uint32_t>(check >> 32));
    if (place->vouch.parsesWhole || place->vouch.tagPerLine)
      writeSizeWord(bytes + 28, (vouchMark | (place->vouch.parsesWhole ? parsesWholeBit : 0) |
                                 (place->vouch.tagPerLine ? tagPerLineBit : 0)) ^
                                    static_cast<std::uint32_t>(check));
  }
  put(at, bytes, place ? placeSize : 1);
}

xml::XmlElement SharedMemoryIPCInterface::readRecordRoot() {
  xml::XmlElement root;
  if (!mapping) return root;
  finishInterruptedWrite();
  refreshCommittedSize();
  if (committedSize == 0) ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
  // The root's start tag ends at the first raw '>' (attribute values carry theirs escaped).
  std::string head(std::min<std::size_t>(4096, committedSize - 4), '\0');
  head.resize(mapping->read(4, head.data(), head.size()));
  const std::size_t end = head.find('>');
  const std::size_t nul = head.find('\0');
  if (end == std::string::npos || (nul != std::string::npos && nul < end) || head.compare(0, 1, "<") != 0) {
    readRecordBesideResult(root);
    root.removeAllChildren();
    return root;
  }
  head.resize(end + 1);
  if (head[end - 1] != '/') head.insert(end, "/");
  root.parseString(head);
  return root;
}

std::string SharedMemoryIPCInterface::readRecordText() {
  refreshCommittedSize();
  if (committedSize == 0) ZUN_THROW_RUNTIME("MapViewOfFile() failed: " + mapping->lastError());
  // Copied out up to its end, so nothing that another process writes can change it under the parser: a
  // short record in one step whatever room it has, a long one in steps that double. The steps go
  // straight into the text, its room reserved once: no step recopies what came before, and the text
  // is not copied out again.
  const std::size_t room = committedSize - 4;
  std::string text;
  text.reserve(room);
  std::size_t step = 4096 - 4;
  for (std::size_t at = 0; at < room; step *= 2) {
    const std::size_t want = std::min(step, room - at);
    text.resize(at + want);
    const std::size_t got = mapping->read(4 + at, text.data() + at, want);
    if (const void* end = std::memchr(text.data() + at, '\0', got)) {
      text.resize(static_cast<std::size_t>(static_cast<const char*>(end) - text.data()));
      return text;
    }
    if (got < want) break;
    at += got;
  }
  ZUN_THROW_RUNTIME("Damaged process record " + mappingName + ": its text has no end within the mapping");
}

bool SharedMemoryIPCInterface::mayHold(std::string_view text) {
  if (!mapping) return true;
  try {
    // Woken before a write, a look that does not wait for the writer's lock would miss it: while the lock
    // is held, only the locked read tells.
    WindowsNamedSemaphore lock(semaphoreName(), 0, false);
    if (!lock.TryObtainLock()) return true;
    // A write left unfinished is finished by the next locked read.
    if (interruptedWritePending()) return true;
    // Where the record tells its result's place, only the text around the result is looked at.
    ResultPlace place;
    std::string head;
    std::string tail;
    if (readResultPlace(place, head, tail)) return head.find(text) != std::string::npos || tail.find(text) != std::string::npos;
    return readRecordText().find(text) != std::string::npos;
  } catch (const std::exception&) {
    return true;  // torn or damaged: the locked read tells
  }
}

std::string SharedMemoryIPCInterface::semaphoreName() { return mappingName + "_semaphore"; }

bool SharedMemoryIPCInterface::recordExists() {
  // Held open here, the record can be neither claimed as stale nor removed: both take it exclusively.
  if (mapping) return true;
  takeStaleRecord();
  return platform::SharedMemory::exists(mappingName, platform::SharedMemory::Unheld::keep);
}

std::set<std::uint32_t> SharedMemoryIPCInterface::listOtherProcessIds() {
  std::set<std::uint32_t> ids;
  if (programPath.empty()) return ids;
  // Records exist only for the program's jobs: start from them rather than from every process of the
  // machine, and take those whose process is still this program.
  const std::string prefix = recordPrefix(programPath);
  for (const std::string& name : platform::SharedMemory::list(prefix)) {
    const std::uint32_t id = recordProcessId(name, prefix);
    // A record whose process runs this program is not stale, so there is none to take over here.
    if (id == 0 || id == processId || !recordHolderRuns(id, programPath, name)) continue;
    if (platform::SharedMemory::exists(name, platform::SharedMemory::Unheld::keep)) ids.insert(id);
  }
  return ids;
}

// ---- FileIPCInterface ----

FileIPCInterface::FileIPCInterface() = default;

FileIPCInterface::FileIPCInterface(const std::string& programName, std::uint32_t id)
    : IPCInterface(programName, id) {
  computeNames();
  if (fileExists(semaphoreName())) semaphore = std::make_unique<WindowsNamedSemaphore>(semaphoreName(), 0, false);
}

FileIPCInterface::FileIPCInterface(const FileIPCInterface& other)
    : IPCInterface(other), directory(other.directory), fileName(other.fileName) {
  if (other.semaphore && fileExists(semaphoreName()))
    semaphore = std::make_unique<WindowsNamedSemaphore>(semaphoreName(), 0, false);
}

FileIPCInterface& FileIPCInterface::operator=(const FileIPCInterface& other) {
  if (this == &other) return *this;
  FileIPCInterface copy(other);
  IPCInterface::operator=(copy);
  directory = copy.directory;
  fileName = copy.fileName;
  semaphore = std::move(copy.semaphore);
  return *this;
}

FileIPCInterface::~FileIPCInterface() = default;

void FileIPCInterface::computeNames() {
  directory = joinPath(getWriteDirectory(), "processinfo");
  auto slash = programPath.rfind(platform::pathSeparator);
  std::string base = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  fileName = base + formatString(".%u.xml", processId);
}

void FileIPCInterface::createRecord() {
  computeNames();
  std::string refusal;
  if (!platform::makeOwnDirectory(directory, &refusal)) ZUN_THROW_RUNTIME(refusal);
  writeRecord(emptyRecord(processId));
}

void FileIPCInterface::refuseForeignDirectory() {
  // The folder is made as the system's own; a link or a file put in its place since is not followed to
  // read or remove records elsewhere.
  std::string refusal;
  if (platform::entryExists(directory) && !platform::isOwnDirectory(directory, &refusal))
    ZUN_THROW_RUNTIME("The process record files cannot be used: " + refusal);
}

void FileIPCInterface::closeRecord() {
  if (!recordExists()) return;
  WindowsNamedSemaphore lock(semaphoreName(), 0, true);
  deleteFile(semaphoreName());
}

void FileIPCInterface::writeWholeRecord(const xml::XmlElement& record) {
  WindowsNamedSemaphore lock(semaphoreName(), 0, true);
  createRecord();
  writeRecord(record);
}

void FileIPCInterface::writeRecord(const xml::XmlElement& record) {
  xml::XmlDocument document(record);
  // The file outlives its process in the write directory, where no password lies in the clear: the
  // command's password attributes are masked as its debug lines mask them, and the answers left in the
  // record (a scanned password among them), which no process takes any more, go.
  for (xml::XmlElement* command : document.selectElements("processCommand")) {
    const std::string text = command->toString();
    const std::string shown = maskPasswordAttributes(text);
    if (shown == text) continue;
    xml::XmlElement masked;
    masked.parseText(shown.c_str());
    *command = masked;
  }
  document.removeElements("promptResponse");
  document.saveFile(semaphoreName());
}

void FileIPCInterface::readRecord(xml::XmlElement& record) { readRecordLeavingOut(record, {}); }

bool FileIPCInterface::readRecordBesideResult(xml::XmlElement& record) {
  return readRecordLeavingOut(record, "processResult");
}

bool FileIPCInterface::readRecordLeavingOut(xml::XmlElement& record, std::string_view child) {
  record.clear();
  refuseForeignDirectory();
  xml::XmlDocument document;
  // A copy cut short (its writer died or the disk filled) is refused whole, never read as the part of
  // the record that it holds.
  bool leftOut = false;
  if (child.empty())
    document.loadCompleteOwnFile(semaphoreName());
  else
    leftOut = document.loadCompleteOwnFileLeavingOut(semaphoreName(), child);
  if (document.getName() != "processInfo")
    ZUN_THROW_RUNTIME("Damaged process record file " + semaphoreName() + ": " +
                      (document.getName().empty() ? std::string("it holds no element")
                                                  : "its root element is " + document.getName() + ", not processInfo"));
  record = static_cast<const xml::XmlElement&>(document);
  return leftOut;
}

std::string FileIPCInterface::semaphoreName() { return joinPath(directory, fileName); }

bool FileIPCInterface::recordExists() {
  refuseForeignDirectory();
  // Whatever is at the record's name (a directory, a FIFO, a link) is the record, refused when read: a
  // job whose record cannot be read is no job that left nothing.
  return platform::entryExists(semaphoreName());
}

std::set<std::uint32_t> FileIPCInterface::listOtherProcessIds() {
  refuseForeignDirectory();
  std::set<std::uint32_t> ids;
  const std::string prefix = fileName.substr(0, fileName.size() - formatString(".%u.xml", processId).size()) + ".";
  const std::uint32_t self = getCurrentProcessId();
  for (const std::string& name : findFiles(joinPath(directory, prefix + "*.xml"))) {
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (value == 0 || value > 0xFFFFFFFFULL) continue;
    auto id = static_cast<std::uint32_t>(value);
    if (id != processId && id != self) ids.insert(id);
  }
  return ids;
}
