// Attaches the debug tiers to their destinations when the component is initialized: the crash report and
// the standard error stream take every tier; the debug file takes the tiers up to the configured level.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

class CrashReportStream;

class DebuggerInitializer {
 public:
  DebuggerInitializer() = default;
  DebuggerInitializer(const DebuggerInitializer&) = delete;
  DebuggerInitializer& operator=(const DebuggerInitializer&) = delete;
  virtual ~DebuggerInitializer() = default;
  virtual void initialize(const std::string& fileName, std::uint16_t level) = 0;
  virtual void finish() = 0;
};

class StandardDebuggerInitializer : public DebuggerInitializer {
 public:
  // The crash report keeps the last 1024 pieces (512 lines) for the standard error stream.
  StandardDebuggerInitializer();
  ~StandardDebuggerInitializer() override;
  void initialize(const std::string& fileName, std::uint16_t level) override { initializeStreams(fileName, level, true); }
  // Empties the crash report and lets go of it; the tiers keep theirs, so later text is still kept.
  void finish() override;
  // A relative file name is taken inside the write directory. The file is opened for appending, never
  // through a link at its name. A second call replaces the destinations of the first (the same file
  // stays open once).
  void initializeStreams(const std::string& fileName, std::uint16_t level, bool echoToStandardError);
  std::shared_ptr<CrashReportStream> crashReport() const { return crashReport_; }

 private:
  std::shared_ptr<CrashReportStream> crashReport_;
  std::string filePath_;
  std::shared_ptr<std::ostream> file_;
};
