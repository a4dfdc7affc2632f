// The event-log tests of the older board and the integrated processor (the latest entries searched for
// texts, shown, or the log cleared) and the opening of the processor's channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/qrb/tests/qrbtest.h"

namespace qrbtests {

// The texts of the entries a log-read reply of `replySize` bytes carries: as many as it says, but only
// those that lie whole inside the reply and the 4096-byte log area.
std::vector<std::string> logEntryTexts(const std::uint8_t* reply, std::size_t replySize);
// Whether the entries hold the search terms as the mode asks (every term, or none); the entries are
// upper-cased where they lie. Throws the failure.
void checkLogTerms(const std::string& logtext, bool included, std::vector<std::string>& entries);
// The two parameters of the log searches.
std::string logSearchCatalog(const std::string& frameworkElement);

}  // namespace qrbtests

// The board's latest entries searched.
class LogTest : public QrbTest<LogTest> {
 public:
  static constexpr const char* className = "LogTest";
  LogTest() = default;
  explicit LogTest(Device* device);
  LogTest(const LogTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The processor's latest entries searched.
class LogTextTest : public QrbTest<LogTextTest> {
 public:
  static constexpr const char* className = "LogTextTest";
  LogTextTest() = default;
  explicit LogTextTest(Device* device);
  LogTextTest(const LogTextTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The processor's latest entries shown on the debug output.
class LogXMCTest : public QrbTest<LogXMCTest> {
 public:
  static constexpr const char* className = "LogXMCTest";
  LogXMCTest() = default;
  explicit LogXMCTest(Device* device);
  LogXMCTest(const LogXMCTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

// The processor's log cleared.
class LogClearTest : public QrbTest<LogClearTest> {
 public:
  static constexpr const char* className = "LogClearTest";
  LogClearTest() = default;
  explicit LogClearTest(Device* device);
  LogClearTest(const LogClearTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

// The processor's channel initialised and closed under the channel's lock.
class InitializeXMCTest : public QrbTest<InitializeXMCTest> {
 public:
  static constexpr const char* className = "InitializeXMCTest";
  InitializeXMCTest() = default;
  explicit InitializeXMCTest(Device* device);
  InitializeXMCTest(const InitializeXMCTest& other) = default;
  bool DoRun(XmlObject& command) override;
};
