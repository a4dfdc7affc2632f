/*
 * Keeps flushed text as pieces in a bounded queue: each flush reaches sync(), which stores the
 * piece and drops the oldest beyond the maximum, and the buffer's destructor writes what is left
 * to the target.
 */
#include "tc/thermal/debug/crashreport.h"

namespace {
const std::string unknownCallStack = "{unknown call stack}";
const std::string unknownFunction = "{unknown function}";
}  // namespace

CrashReportStream::CrashReportStream(std::ostream& target, std::uint64_t maximumPieces)
    : std::ostream(nullptr), buffer_(target, maximumPieces) {
  // The base is constructed before buffer_, so it starts without a buffer; attaching it here also
  // clears the bad state a null buffer sets.
  rdbuf(&buffer_);
}

CrashReportStream::CrashReportBuffer::~CrashReportBuffer() {
  // Text written after the last flush is not in logBuffer_ and does not count here.
  if (logBuffer_.empty()) return;
  try {
    *target_ << "Debugger is ending with data still in the logBuffer:\n" << joined();
  } catch (...) {
    // Last words that cannot be written are lost; a destructor lets nothing out.
  }
}

std::string CrashReportStream::CrashReportBuffer::joined() const {
  std::string text;
  for (const std::string& piece : logBuffer_) text += piece;
  return text;
}

int CrashReportStream::CrashReportBuffer::sync() {
  logBuffer_.push_back(str());
  str(std::string());
  while (logBuffer_.size() > maximumPieces_) logBuffer_.pop_front();
  return 0;
}

std::string DummyCallStackTracer::callStack() const { return unknownCallStack; }
std::string DummyCallStackTracer::currentFunction() const { return unknownFunction; }
std::string DummyCallStackTracer::callingFunction() const { return unknownFunction; }

std::shared_ptr<CallStackTracer> PlatformSpecificCallStackTracerFactory::create() const {
  return std::make_shared<DummyCallStackTracer>();
}
