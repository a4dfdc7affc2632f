// The parent's handle on one child process and its process record: start the child suspended on a
// record that already holds its command, then query its status, answer its prompts, cancel it and
// collect its result. The last status and the fetched result are kept, so a finished child can still be
// reported after its record is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/windows/windowsipcinterface.h"
#include "common/xml/xmldocument.h"

class DiagnosticsProcessController {
 public:
  // Empty: no channel, empty elements, empty encoding.
  DiagnosticsProcessController();
  // For a new child that will run the command.
  DiagnosticsProcessController(const std::string& programPath, const xml::XmlElement& command);
  // Attaching to an existing child; its command is read from its record when first asked for.
  DiagnosticsProcessController(const std::string& programPath, std::uint32_t processId);
  // Attaching by id alone; the program is that of the running process.
  explicit DiagnosticsProcessController(std::uint32_t processId);
  DiagnosticsProcessController(const DiagnosticsProcessController& other) = default;
  DiagnosticsProcessController& operator=(const DiagnosticsProcessController& other) = default;
  // The kept status and result change hands without a copy (the record's handle is opened anew).
  DiagnosticsProcessController(DiagnosticsProcessController&& other) = default;
  DiagnosticsProcessController& operator=(DiagnosticsProcessController&& other) = default;

  // Creates the child suspended and returns its id.
  virtual std::uint32_t startProcess(bool debug);
  virtual void resumeProcess();
  // Kills the child and waits up to 5 s (real time) for it to go.
  virtual void terminateProcess();
  virtual void initLanguage();
  virtual ~DiagnosticsProcessController();

  xml::XmlDocument start();
  // As `start`, in a new process group, then waits up to 10 s for the child to mark itself initialised.
  xml::XmlDocument startAndWaitInitialized();
  xml::XmlDocument getCommand();
  xml::XmlDocument getProcessStatus();
  xml::XmlDocument getProcessResult();
  // The result as getProcessResult fetches it, without a copy: the controller's own processResult
  // element, which the caller may take apart.
  xml::XmlElement& processResult();
  // The reply of getProcessResult, its result taken from the controller rather than copied (for the
  // caller that only passes it on).
  xml::XmlDocument takeProcessResult();
  // The text of that reply, as its document would be written: a result still in the writer's form in
  // the record is passed on as it stands, never parsed and written again. It is handed to `deliver`
  // while the record still holds the result, which is acknowledged and taken only once `deliver` has
  // returned: a reply that cannot be passed on (`deliver` throws) leaves the result for a later fetch.
  void deliverProcessResultText(const std::function<void(std::string& text)>& deliver);
  // As deliverProcessResultText, the text handed to `deliver` in parts, one after the other, the last
  // with `last` set: a result passed on as it stands in the record is read from there a part at a time
  // and never held whole.
  using PartDelivery = std::function<void(std::string_view part, bool last)>;
  void deliverProcessResultInParts(const PartDelivery& deliver);
  // As deliverProcessResultText, the text returned.
  std::string takeProcessResultText();
  // Keeps the text of a result fetched as text once it is parsed, for a caller that passes part of it
  // on as it stands rather than write its tree again.
  void keepResultText() { keepingResultText = true; }
  // Which whole lines of a kept text its parse leaves out, [first, second) of the text (an empty range
  // for none): lines the caller carries on as they stand, and so never needs in the tree.
  // The text is then read in a view of the record (see SharedMemoryIPCInterface::viewLeftResult)
  // where it can be, not copied out; `passed` is told how far the caller has read it. `parsesWhole`
  // tells that the record vouches for the text parsing strictly and whole (see HeldText::parsesWhole).
  using CarriedLines = std::function<std::pair<std::size_t, std::size_t>(
      std::string_view text, const xml::TextPassed& passed, bool parsesWhole)>;
  void keepResultText(CarriedLines carried) {
    keepingResultText = true;
    carriedLines = std::move(carried);
  }
  // That text, the lines as the record held them (empty when none was kept); the controller lets go.
  HeldText takeKeptResultText() { return std::move(keptResultText); }
  // The range of the kept text that the parse left out (empty when none).
  std::pair<std::size_t, std::size_t> keptCarriedRange() const { return carriedRange; }
  void cancelProcess(unsigned int timeoutSeconds);
  void sendPromptResponse(const std::string& value, const std::string& promptId);
  // These change only the controller's own copies, never the record.
  void setResultElement(const xml::XmlElement& element);
  void setResultAttribute(const std::string& name, const std::string& value);
  void setStatusAttribute(const std::string& name, const std::string& value);
  std::set<std::uint32_t> listOtherProcessIds();

  std::uint32_t getProcessId() const { return channel.getProcessId(); }
  const std::string& getProgramPath() const { return channel.getProgramPath(); }

  // For a child started here: the descriptors that become readable when its record changes and when
  // it ends, negative where there is none (a waiter then looks on a timer). `drainChanges` resets the
  // first; the second stays readable once the child has ended.
  int changeDescriptor() const;
  int endDescriptor() const;
  void drainChanges();
  // Stops listening for the child's changes and end: the wakes a finished child's record still gets
  // (its result taken among them) would lie unread, each held against the sender's socket buffer until
  // the wakes it sends to the children still running are dropped.
  void stopWatching();
  // Tick milliseconds until the cancel request that the last status query saw times out (so that a
  // query then ends the child); negative when that query saw none with a time-out.
  std::int64_t cancelTimeLeftMs() const;

 protected:
  xml::XmlDocument makeReply(const xml::XmlElement& root) const;
  // Reads the child's record. A child started here whose record cannot be read is given up (false);
  // for one attached to, the failure is thrown. The record's result is left in it (the channel keeps
  // its place); `resultLines`, when given, gets its lines as the record holds them (empty when the
  // record was parsed whole), a result that, like any file the system wrote itself, is refused past
  // platform::ownFileLimit.
  // With `leaveResultLines`, the lines are only checked against the limit and stay where they are
  // for the channel to read.
  // With `viewed`, the lines are read in a view of the record where one can be made (`resultLines`
  // then stays empty).
  bool readChildRecord(xml::XmlElement& record, std::string* resultLines = nullptr, bool leaveResultLines = false,
                       HeldText* viewed = nullptr);
  // Reads the copy a child left in a file, under its lock: false when there is none (or another query
  // took it meanwhile). A copy that is not a whole record with its status fails, naming the file.
  // With `resultHeld`, the result's elements are left out unread and it tells whether there were any.
  static bool readRecordFile(FileIPCInterface& file, xml::XmlElement& record, bool* resultHeld = nullptr);
  // Whether the record's process still runs: not where its id now runs another program.
  bool childRuns(std::uint32_t id) const;
  // Fetches the result once: from the record (acknowledging it) or the file copy. `beforeTaking`, when
  // given, runs once the result is read and before it is acknowledged or its file removed; when it
  // throws, neither happens.
  // With `leaveResultLines`, a result in the writer's form is not read out: `beforeTaking` finds it
  // left in the channel (resultLeftInRecord).
  void fetchResult(const std::function<void()>& beforeTaking = {}, bool leaveResultLines = false);
  // The reply text of the fetched result (see deliverProcessResultText), which it takes.
  std::string fetchedResultReplyText();
  // Parses a result fetched as text, for the callers that need the tree.
  void parseFetchedResult();

  SharedMemoryIPCInterface channel;
  xml::XmlElement command;
  xml::XmlElement status;
  xml::XmlElement result;
  // The fetched result's text as it stands in the record, while it has not been parsed (empty otherwise).
  std::string resultText;
  bool keepingResultText = false;
  CarriedLines carriedLines;
  std::pair<std::size_t, std::size_t> carriedRange{0, 0};
  HeldText keptResultText;
  // The fetched result's text in a view of the record, when it is read there (resultText is then empty).
  HeldText viewedResultText;
  bool resultFetched = false;
  // While `beforeTaking` runs: the result's lines are still in the record only.
  bool resultLeftInRecord = false;
  bool newProcessGroup = false;
  bool startedHere = false;
  // The cancel request with a time-out that the last status query saw: when it was made (tick count)
  // and its time-out; cancelTimeoutMs 0 when there was none.
  std::uint32_t cancelRequestedTick = 0;
  std::uint64_t cancelTimeoutMs = 0;
  // Non-zero while a child started here waits at its start gate.
  std::uint32_t mainThreadId = 0;
  std::string encoding;
  // How a child started here is waited for; shared by the copies of its controller.
  struct ChildWatch;
  std::shared_ptr<ChildWatch> watch;
};

// Whether every line of the part begins with the two blanks that the record gives a result's lines.
bool linesIndentedTwo(std::string_view part);
