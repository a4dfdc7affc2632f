// A child process's side of its own process record: it reads the command that the parent wrote,
// publishes status, progress and result, acknowledges cancel requests, and at the end asks for the
// result's acknowledgment and waits for it before the process may leave. One instance per process.
#pragma once

#include <cstdint>
#include <string>

#include "common/windows/windowsipcinterface.h"
#include "common/xmldocument.h"

class DiagnosticsControlledProcess {
 public:
  DiagnosticsControlledProcess();
  DiagnosticsControlledProcess(const DiagnosticsControlledProcess&) = delete;
  DiagnosticsControlledProcess& operator=(const DiagnosticsControlledProcess&) = delete;
  virtual ~DiagnosticsControlledProcess();

  // Opens the record that the parent made for this program and process, when there is one.
  void openOwnRecord();
  // IDE-debug mode: makes the own record hold the command (creating the record when needed) and marks
  // the command with ideDebug="1".
  void setIdeDebugCommand(const xml::XmlElement& command);
  // The recorded command; an empty element when there is none.
  xml::XmlElement getCommand();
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
  void setResultText(const std::string& result);
  // The first prompt answer, removed from the record; an empty element when there is none.
  xml::XmlElement takePromptResponse();
  // True once for each new cancel request; the record's state becomes "canceling".
  bool acknowledgeCancelRequest();
  // Fixes the final state, asks for the result's acknowledgment and waits for it.
  void finish();
  void waitForResultAcknowledgment();
  // The wait for acknowledgment gives up at once when the process that started this one (the given id)
  // has ended: nobody is left to collect the result, nor a file copy of it.
  void giveUpWhenParentEnds(std::uint32_t parentId) { watchedParent = parentId; }

  SharedMemoryIPCInterface& getChannel() { return channel; }

 private:
  SharedMemoryIPCInterface channel;
  std::uint32_t watchedParent = 0;
};

// The process-wide instance.
DiagnosticsControlledProcess& getDiagnosticsControlledProcess();
