// The process record: one XML document per child process, keyed by the child's program path and process
// id, through which parent and child talk. It lives in named shared memory while some process holds it
// open, and in a file of the write directory's "processinfo" folder when the child had to leave before
// its result was collected. Every read, and every read-modify-write, is made under the record's named
// lock (`semaphoreName`), which the callers hold; the channels never hold it themselves except where
// noted.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/xml/xmldocument.h"

class WindowsNamedSemaphore;
namespace platform {
class SharedMemory;
}

// Process functions shared by the process code.
void allowSetForegroundWindow();
std::uint32_t getCurrentProcessId();
// False for 0, for a process that may not be queried, and for one that has exited (a zombie included).
bool processExists(std::uint32_t processId);
// Kills the process; silent when it cannot be signalled.
void terminateProcessById(std::uint32_t processId);
// The program file of a running process; empty when the process is unknown.
std::string findProcessImagePath(std::uint32_t processId);
// Whether the process of a record runs the record's program: another program that took over the id of
// one that is gone is not it.
bool recordProcessRuns(std::uint32_t processId, const std::string& programPath);
// The same, or the process holds the record of that name open: one whose installation was moved or
// replaced under it runs its program from another path, and is still the record's process.
bool recordHolderRuns(std::uint32_t processId, const std::string& programPath, const std::string& mappingName);
std::string getLastErrorText();
// The key that the record names of one write directory carry: "w" and 16 hex digits of its canonical path.
std::string writeDirectoryKeyOf(const std::string& directory);

// The record's mark of a result query that came before the result: the child, once finished, leaves its
// result in a file copy for the next query instead of waiting for an acknowledgment.
inline constexpr const char* resultAskedEarlyMark = "resultAskedEarly";

// The result of a job that failed without leaving one of its own: an `error` with the caption "Abnormal
// termination" and the failure text, wrapped in the result element of the command it ran.
xml::XmlElement makeAbnormalTerminationResult(const std::string& commandName, const std::string& failure);

// A text read where it stands rather than copied: `text` stays readable while `holder` lives, and a NUL
// follows it, as one follows a string's.
struct HeldText {
  std::shared_ptr<const void> holder;
  std::string_view text;
  // A view of a record whose pages this process never wrote (see passedHook).
  bool pageable = false;
  // The record tells that its writer knew the text to parse strictly and whole (see
  // writeRecordKeepingResult): a reader need not check that again.
  bool parsesWhole = false;
  // What a reader of `text` tells as it goes: the pages it is done with leave this process's resident
  // set (read again, they come back as they were), so a pass over tens of megabytes does not keep them
  // all. Empty for a text that is no such view.
  xml::TextPassed passedHook() const;
};

// Lines of a result as the record gets them: `outdent` blanks taken from the front of each line (which
// has them) before the record's indentation goes on, lines of blanks alone left out when asked.
struct ResultLines {
  ResultLines(std::string_view lines) : text(lines) {}
  ResultLines(std::string_view lines, std::size_t outdent, bool dropBlankLines)
      : text(lines), outdent(outdent), dropBlankLines(dropBlankLines) {}
  std::string_view text;
  std::size_t outdent = 0;
  bool dropBlankLines = false;
  // Told how far the lines are read (see HeldText::passedHook).
  xml::TextPassed passed;
  // Where the caller counted them already (whole lines, each longer than the outdent): the lines it
  // gives and their bytes once outdented, so that tens of megabytes are not walked again to be measured.
  bool counted = false;
  std::size_t keptLines = 0, keptBytes = 0;
};

// What the writer of a result knows of its lines as the record holds them, which a reader of the
// record need not check again while the result stands as written.
struct ResultVouch {
  // They parse strictly and whole.
  bool parsesWhole = false;
  // Each is a tag after its indentation of two blanks or more, none is blank (see
  // xml::isTagPerLineText): the writer's own form, which a reader may outdent as it stands.
  bool tagPerLine = false;
};

class IPCInterface {
 public:
  IPCInterface() = default;
  IPCInterface(const IPCInterface& other) = default;
  IPCInterface& operator=(const IPCInterface& other) = default;
  // The program name is resolved like a command name and made canonical; empty means this program.
  IPCInterface(const std::string& programName, std::uint32_t processId);

  virtual bool isProcessAlive();
  virtual ~IPCInterface();
  // Creates a new record holding the command and the status "running"; takes the lock itself.
  virtual void initRecord(const xml::XmlElement& command, std::uint32_t processId);
  virtual void createRecord() = 0;
  virtual void closeRecord() = 0;
  virtual void writeRecord(const xml::XmlElement& record) = 0;
  virtual void readRecord(xml::XmlElement& record) = 0;
  virtual std::string semaphoreName() = 0;
  virtual bool recordExists() = 0;
  // Other processes of the same program that hold a record; never this record's own id.
  virtual std::set<std::uint32_t> listOtherProcessIds() = 0;

  std::uint32_t getProcessId() const { return processId; }
  const std::string& getProgramPath() const { return programPath; }
  // The program as it was asked for: a missing one resolves to no path.
  const std::string& getProgramName() const { return programName; }

 protected:
  std::string programName;
  std::string programPath;
  std::uint32_t processId = 0;
};

// The record in named shared memory: a 32-bit little-endian size word (the committed size minus 5, the
// longest text that fits), then the NUL-terminated XML text. The object reserves what a file the system
// wrote itself may hold (platform::ownFileLimit; at least 16,000,000 bytes, at most what the size word
// can tell) and grows in 65,536-byte steps; every access learns the current size from the size word.
class SharedMemoryIPCInterface : public IPCInterface {
 public:
  static std::uint32_t reservedSize();
  static constexpr std::uint32_t commitStep = 65536;

  SharedMemoryIPCInterface();
  // Opens the record of that program and id when it exists; no error when it does not.
  SharedMemoryIPCInterface(const std::string& programName, std::uint32_t processId);
  SharedMemoryIPCInterface(const SharedMemoryIPCInterface& other);
  SharedMemoryIPCInterface& operator=(const SharedMemoryIPCInterface& other);
  ~SharedMemoryIPCInterface() override;

  void createRecord() override;
  void closeRecord() override;
  void writeRecord(const xml::XmlElement& record) override;
  void readRecord(xml::XmlElement& record) override;
  std::string semaphoreName() override;
  bool recordExists() override;
  std::set<std::uint32_t> listOtherProcessIds() override;

  // A job's result can be the greater part of its record, and what changes the rest (status, prompts,
  // cancel requests, the acknowledgment) has no use for it. This reads the record with its result left
  // as the text it was written as (`keptResult`): in its place `record` holds an empty processResult
  // element. `keptResult` is empty when the record has no result or its text is not in the writer's
  // plain form (the record is then parsed whole).
  void readRecordKeepingResult(xml::XmlElement& record, std::string& keptResult);
  // Writes a record read so, the kept result in its place, byte for byte.
  void writeRecordKeepingResult(const xml::XmlElement& record, const std::string& keptResult);
  // The same with the result given as its first and last lines and, between them, the text of pieces
  // one after the other, each of whose lines goes `indent` blanks further in (a last line without
  // its end gets one): written from where the pieces are, never joined in a buffer of their size.
  // `vouch` is what the caller knows of the result so written; the record tells its readers while the
  // result stands unchanged (see HeldText::parsesWhole, leftResultIsTagPerLine).
  void writeRecordKeepingResult(const xml::XmlElement& record, std::string_view resultHead,
                                std::initializer_list<ResultLines> resultLines, std::size_t indent,
                                std::string_view resultTail, ResultVouch vouch = {});
  // As readRecordKeepingResult, with the result left where it stands in the record instead of copied
  // out: the channel keeps its place for leftResultText and the next writeRecordBesideResult, which
  // the caller makes under the same hold of the lock. Nothing is left when the record has no result
  // in the writer's plain form (the record is then parsed whole).
  void readRecordBesideResult(xml::XmlElement& record);
  // Writes a record read so: the left result is moved within the record to where the new text puts
  // it, byte for byte; without a left result the record is written whole.
  void writeRecordBesideResult(const xml::XmlElement& record);
  // The length and the text of the result that the last readRecordBesideResult left (0 and empty
  // when none).
  std::size_t leftResultSize() const;
  // Whether the record tells that the left result's writer knew it to be in its own form, a tag a line.
  bool leftResultIsTagPerLine() const { return hasLeftResult && leftResult.vouch.tagPerLine; }
  std::string leftResultText();
  // The same text handed to `piece` a part at a time, each part whole lines (the last may lack its
  // line end; a line longer than `partSize` comes whole), read through one buffer: a reader that only
  // passes the result on need not hold it all. It fails as leftResultText does, but possibly after
  // some parts were handed on. Nothing is handed on when there is no left result.
  void readLeftResultInParts(std::size_t partSize, const std::function<void(std::string_view part)>& piece);
  // The same text in a view of the record, through a handle of its own: it stays readable after the
  // channel closes, and while it is held nobody removes the record or makes it anew. It fails as
  // leftResultText does; empty when there is no left result or no view can be made.
  HeldText viewLeftResult();
  // Takes the record's name away while the processes that hold it keep it: a record made later for a
  // process of the same id (one that took over the id) is another record, not this one.
  void removeRecordName();
  // Where the left result begins in the record's text (a write beside it may move it).
  std::size_t leftResultOffset() const { return hasLeftResult ? leftResult.begin : 0; }
  // The record's root element with its attributes alone (what a finished child polls for).
  xml::XmlElement readRecordRoot();
  // Whether the record's text may hold `text`, read without the record's lock (for a poll that mostly
  // finds nothing): false only when a read of the text shows none of it. A record being written may
  // be read torn, so a caller that gets false looks again at its next poll.
  bool mayHold(std::string_view text);

  const std::string& getMappingName() const { return mappingName; }
  bool isOpen() const;
  // Called before each write of an update beside the result (tests kill the process there).
  static inline void (*beforeUpdateWriteForTests)() = nullptr;
  // Who waits for a record to change: its own process (cancel requests, prompt answers, the
  // acknowledgment) and the process that started it (status, prompts, the result). Every write wakes
  // both, but a process writing its own record does not wake itself.
  enum class Waiter { own, starter };
  static std::string wakeName(const std::string& mappingName, Waiter waiter);
  // The mapping name of a program path and a process id, keyed to this process's write directory: the
  // same program run with another write directory has records of its own.
  static std::string makeMappingName(const std::string& programPath, std::uint32_t processId);
  // Removes the program's records that no process holds any more (their holders were killed). One in a
  // final state just goes; with `keepUnfinished`, one whose job was still under way first becomes a
  // file record that answers "crashed" with the abnormal-termination result.
  static void sweepStaleRecords(const std::string& programPath, bool keepUnfinished);

 private:
  void openExisting();
  // The record of this program and id when no process holds it any more: handled as the sweep does.
  void takeStaleRecord();
  void refreshCommittedSize();
  void ensureCommitted(std::size_t textLength);
  void writeCommittedSize(std::uint32_t size);
  // The record's text as it stands, copied out of the mapping.
  std::string readRecordText();
  void writeRecordText(const std::string& text);
  // The pieces one after the other as one text, and its end. `resultPiece` names the piece that is
  // the result's lines, whose place the record then tells its readers (negative: none).
  void writeRecordPieces(std::initializer_list<std::string_view> pieces, int resultPiece = -1);
  // Where a record's result lines stand in its text, and the text's length. Kept at the end of the
  // committed bytes, past the text's end, where there is room, so that a reader finds the result
  // without scanning it; with a check of the text around it, so that a text written since without
  // it is not misread.
  struct ResultPlace {
    std::uint32_t textLength = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // What the result's writer knew of its lines; a move within the record keeps it.
    ResultVouch vouch;
  };
  // The place the record tells, with the text before and after the result; false when it tells none
  // or the text does not match it.
  bool readResultPlace(ResultPlace& place, std::string& head, std::string& tail);
  // Tells the place of the text just written, with the check of the text around its result (none:
  // the record tells no place).
  void writeResultPlace(std::uint32_t textLength, const ResultPlace* place, std::uint64_t check);
  // The same for a result with one text before it and one after.
  void writeResultPlace(const ResultPlace& place, std::string_view head, std::string_view tail);
  // Reads the record with its result lines cut out, `record` getting the rest with the stand-in,
  // and keeps the result's place; `keptText`, when given, gets the result's text. False, the record
  // parsed whole, when it has no result in the plain form.
  bool cutResult(xml::XmlElement& record, std::string* keptText);
  void refuseTooLarge(std::size_t size) const;
  // Every write wakes both waiters, but a process writing its own record does not wake itself.
  void wakeWaiters();
  void wakeBeforeWrite();
  // Copies bytes of the text within the record; the ranges may overlap.
  void moveText(std::uint32_t from, std::uint32_t to, std::uint32_t length);
  // A write beside the result changes the record in several writes. It is first told in full in a
  // journal at the end of the committed bytes (see UpdateJournal in the source), so that whoever takes
  // the lock after a writer was killed part way finishes it: the record is then the new one.
  struct UpdateJournal;
  // False, the record left as it is, when the journal does not fit beside the text.
  bool writeJournaled(const ResultPlace& place, std::string_view head, std::string_view tail);
  void applyJournal(const UpdateJournal& journal, std::string_view head, std::string_view tail, std::uint32_t progress);
  // Finishes the write beside the result that a killed writer left; called under the lock before the
  // record is read or written.
  void finishInterruptedWrite();
  // Whether a journal is there, read without the lock.
  bool interruptedWritePending();
  void put(std::uint64_t at, const void* bytes, std::size_t length);

  std::string mappingName;
  std::unique_ptr<platform::SharedMemory> mapping;
  std::unique_ptr<WindowsNamedSemaphore> semaphore;
  std::uint32_t committedSize = 0;
  // The result the last readRecordBesideResult left in place.
  bool hasLeftResult = false;
  ResultPlace leftResult;
};

// The same record as an XML document file, <write directory>/processinfo/<program file>.<id>.xml.
class FileIPCInterface : public IPCInterface {
 public:
  FileIPCInterface();
  FileIPCInterface(const std::string& programName, std::uint32_t processId);
  FileIPCInterface(const FileIPCInterface& other);
  FileIPCInterface& operator=(const FileIPCInterface& other);
  ~FileIPCInterface() override;

  void createRecord() override;
  // Deletes the file under the lock.
  void closeRecord() override;
  void writeRecord(const xml::XmlElement& record) override;
  // Makes the record and writes it under its lock, which makes the lock file too: a query never finds
  // the record made and not yet written, and takes its lock also once the directory turned read-only.
  void writeWholeRecord(const xml::XmlElement& record);
  // Only a whole document whose root is processInfo is a record; anything else fails, naming the file.
  void readRecord(xml::XmlElement& record) override;
  // The same, the elements of its result left out unread (a status query's read of a left result of
  // tens of megabytes); true when its result held any.
  bool readRecordBesideResult(xml::XmlElement& record);
  std::string semaphoreName() override;
  // Reading, listing and removing the records fail when the folder is there but no directory of the
  // system's own (a link, a file).
  bool recordExists() override;
  std::set<std::uint32_t> listOtherProcessIds() override;

  const std::string& getDirectory() const { return directory; }
  const std::string& getFileName() const { return fileName; }

 private:
  void computeNames();
  void refuseForeignDirectory();
  bool readRecordLeavingOut(xml::XmlElement& record, std::string_view child);

  std::string directory;
  std::string fileName;
  std::unique_ptr<WindowsNamedSemaphore> semaphore;
};
