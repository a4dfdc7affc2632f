// The last words of the debug output: a stream that keeps the most recent pieces written to it and, when
// it is destroyed still holding some, writes them to its target. And the call-stack tracers, which on this
// platform know nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

class CrashReportStream : public std::ostream {
 public:
  // The target must outlive the stream.
  CrashReportStream(std::ostream& target, std::uint64_t maximumPieces);
  CrashReportStream(const CrashReportStream&) = delete;
  CrashReportStream& operator=(const CrashReportStream&) = delete;
  // Under the lock the stream is written under.
  void clearLogBuffer() { buffer_.clear(); }
  // The kept pieces, oldest first, joined.
  std::string keptText() const { return buffer_.joined(); }

 private:
  // A piece is what was written between two flushes.
  class CrashReportBuffer : public std::stringbuf {
   public:
    CrashReportBuffer(std::ostream& target, std::uint64_t maximumPieces)
        : std::stringbuf(std::ios::in | std::ios::out), target_(&target), maximumPieces_(maximumPieces) {}
    ~CrashReportBuffer() override;
    void clear() { logBuffer_.clear(); }
    std::string joined() const;

   protected:
    int sync() override;

   private:
    std::ostream* target_;
    std::deque<std::string> logBuffer_;
    std::uint64_t maximumPieces_;
  };
  CrashReportBuffer buffer_;
};

class CallStackTracer {
 public:
  CallStackTracer() = default;
  CallStackTracer(const CallStackTracer&) = delete;
  CallStackTracer& operator=(const CallStackTracer&) = delete;
  virtual ~CallStackTracer() = default;
  virtual std::string callStack() const = 0;
  virtual std::string currentFunction() const = 0;
  virtual std::string callingFunction() const = 0;
};

class DummyCallStackTracer : public CallStackTracer {
 public:
  std::string callStack() const override;
  std::string currentFunction() const override;
  std::string callingFunction() const override;
};

class CallStackTracerFactory {
 public:
  CallStackTracerFactory() = default;
  CallStackTracerFactory(const CallStackTracerFactory&) = delete;
  CallStackTracerFactory& operator=(const CallStackTracerFactory&) = delete;
  virtual ~CallStackTracerFactory() = default;
  virtual std::shared_ptr<CallStackTracer> create() const = 0;
};

class PlatformSpecificCallStackTracerFactory : public CallStackTracerFactory {
 public:
  std::shared_ptr<CallStackTracer> create() const override;
};
