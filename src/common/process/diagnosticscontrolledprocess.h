// A child process's side of its own process record: it reads the command that the parent wrote,
// publishes status, progress and result, acknowledges cancel requests, and at the end asks for the
// result's acknowledgment and waits for it before the process may leave. One instance per process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/windows/windowsipcinterface.h"
#include "common/xml/xmldocument.h"

namespace platform {
class WakeListener;
class ProcessWatch;
}  // namespace platform

class DiagnosticsControlledProcess {
 public:
  DiagnosticsControlledProcess();
  DiagnosticsControlledProcess(const DiagnosticsControlledProcess&) = delete;
  DiagnosticsControlledProcess& operator=(const DiagnosticsControlledProcess&) = delete;
  virtual ~DiagnosticsControlledProcess();

  // Opens the record that the parent made for this program and process, when there is one, and from
  // then on hears of every change that another process makes to it.
  void openOwnRecord();
  // IDE-debug mode: makes the own record hold the command (creating the record when needed) and marks
  // the command with ideDebug="1".
  void setIdeDebugCommand(const xml::XmlElement& command);
  // The recorded command; an empty element when there is none.
  xml::XmlElement getCommand();
  // The process that made the record (0 when it does not say).
  std::uint32_t getStarter();
  void setStatusAttribute(const std::string& name, const std::string& value);
  // Publishes the job's status: the record's status takes the element's attributes and children; the
  // element ends up equal to what was written.
  void updateStatusAttributes(xml::XmlElement& status);
  void appendStatusElement(const xml::XmlElement& element);
  void setResult(const xml::XmlElement& result);
  // As setResult, taking the element rather than copying it.
  void setResult(xml::XmlElement&& result);
  // As setResult, for a result given as well-formed text, its root at the margin, every line that is
  // not blank markup from end to end: it goes into the record as it stands, indented two levels
  // deeper, never parsed here.
  void setResultText(std::string result);
  // The same for a result given as the text of pieces one after the other, each laid out as it says.
  // `vouch`: what the caller knows of the result as the record holds it (the pieces indented between
  // its start and end tag), which the record tells its reader.
  void setResultText(std::initializer_list<ResultLines> pieces, ResultVouch vouch = {});
  // Keeps what held the pieces until the final state is written (see finish): letting go of a view of
  // tens of megabytes takes a while, which the process's end need not wait for.
  void keepUntilFinished(std::shared_ptr<const void> holder) { heldUntilFinished = std::move(holder); }
  // The first answer to the prompt `promptId` (one that names no prompt answers any; an empty id takes
  // the first answer), removed from the record with every other answer; an empty element when there is
  // none.
  xml::XmlElement takePromptResponse(const std::string& promptId = std::string());
  // True once for each new cancel request; the record's state becomes "canceling".
  bool acknowledgeCancelRequest();
  // Fixes the final state, asks for the result's acknowledgment and waits for it.
  void finish();
  void waitForResultAcknowledgment();
  // The wait for acknowledgment gives up at once when the process that started this one (the given id)
  // has ended: nobody is left to collect the result, nor a file copy of it.
  void giveUpWhenParentEnds(std::uint32_t parentId);
  // True once the process given to giveUpWhenParentEnds has ended.
  bool parentEnded() const;
  // Waits until another process changes the own record, the watched parent ends (unless
  // `watchParent` is false) or `extra` becomes readable, at most timeoutMs scaled milliseconds
  // (negative: no limit). Without a way to hear of changes it waits no longer than a poll's interval.
  void waitForChange(std::int64_t timeoutMs, int extra = -1, bool watchParent = true);
  // The descriptor that becomes readable when another process changes the own record (negative when
  // there is none: then the record is looked at on a timer); `drainChanges` resets it.
  int changeDescriptor() const;
  void drainChanges();

  SharedMemoryIPCInterface& getChannel() { return channel; }

 private:
  // Copies the record into a file of the file transport, for a parent that comes after this process
  // has left; false, told on standard error, when the copy cannot be made.
  bool leaveFileCopy(bool ideDebug);

  SharedMemoryIPCInterface channel;
  std::uint32_t watchedParent = 0;
  std::unique_ptr<platform::WakeListener> changes;
  std::unique_ptr<platform::ProcessWatch> parent;
  std::shared_ptr<const void> heldUntilFinished;
};

// The process-wide instance.
DiagnosticsControlledProcess& getDiagnosticsControlledProcess();
