#include "tc/qrb/tests/logtests.h"

#include <algorithm>
#include <cctype>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/board/qrbdevice.h"

ZUN_REGISTER_PERSISTENT(LogTest);
ZUN_REGISTER_PERSISTENT(LogTextTest);
ZUN_REGISTER_PERSISTENT(LogXMCTest);
ZUN_REGISTER_PERSISTENT(LogClearTest);
ZUN_REGISTER_PERSISTENT(InitializeXMCTest);

namespace qrbtests {

namespace {

constexpr std::size_t areaSize = 4096;
constexpr std::uint16_t entriesWanted = 3;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::string> logEntryTexts(const std::uint8_t* reply, std::size_t replySize) {
  namespace log = dwek::eventLog;
  std::vector<std::string> texts;
  if (replySize < log::entriesOffset) return texts;
  const std::size_t room = (std::min(replySize, areaSize) - log::entriesOffset) / log::entrySize;
  const std::size_t count = std::min<std::size_t>(get16(reply, log::returnedOffset), room);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* text = reinterpret_cast<const char*>(reply + log::entriesOffset + i * log::entrySize + log::entryTextOffset);
    const std::size_t length = log::entrySize - log::entryTextOffset;
    texts.emplace_back(text, std::find(text, text + length, '\0'));
  }
  return texts;
}

void checkLogTerms(const std::string& logtext, bool included, std::vector<std::string>& entries) {
  std::size_t found = 0, terms = 0;
  const std::string search = upper(logtext);
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = search.find(';', from);
    const std::string term = search.substr(from, end == std::string::npos ? std::string::npos : end - from);
    ++terms;
    for (std::string& entry : entries) {
      entry = upper(entry);
      if (entry.find(term) != std::string::npos) {
        ++found;
        break;
      }
    }
    if (end == std::string::npos) break;
    from = end + 1;
  }
  if (!included && found > 0) throw ZunError("Text is included in Event log", "", "");
  if (included && found != terms) throw ZunError("Text not included in Event log", "", "");
}

std::string logSearchCatalog(const std::string& frameworkElement) {
  XmlObject element(catalogWithParameters(
      frameworkElement, {{"logtext", {{"type", "dword"}, {"caption", "Log Text"}, {"description", "Text to find in Log"}, {"defaultValue", ""}}},
                         {"included", {{"type", "ENUM"}, {"defaultValue", "Included"}, {"caption", "Log Text"}, {"description", "Text to find in Log"}}}}));
  XmlObject& mode = *element.findChildren("parameter").back();
  mode.addChild(makeTextItem("Included", getLocalizedString("Included"), getLocalizedString("Test for text Included in Log")));
  mode.addChild(makeTextItem("Not Included", getLocalizedString("Not Included"),
                             getLocalizedString("Test for text Not Included in Log")));
  return element.toString();
}

}  // namespace qrbtests

using namespace qrbtests;

namespace {

// The log tests' exchanges with the processor: a refused one fails the test.
void logRequest(XMCclass& xmc, const std::uint8_t* request, std::uint8_t* reply, const char* what) {
  qrbtests::processorRequest(xmc, request, reply, getLocalizedString("XMC log request failed"), what);
}

// Both areas cleared, and the request for three entries from the start index.
void logReadRequest(std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply, std::uint32_t start) {
  std::fill(request.begin(), request.end(), 0);
  std::fill(reply.begin(), reply.end(), 0);
  put16(request.data(), 0, dwek::eventLog::requestSize);
  put16(request.data(), 4, dwek::eventLog::command);
  put16(request.data(), dwek::eventLog::startOffset, static_cast<std::uint16_t>(start));
  put16(request.data(), dwek::eventLog::startOffset + 2, static_cast<std::uint16_t>(start >> 16));
  put16(request.data(), dwek::eventLog::countOffset, entriesWanted);
}

// The processor's latest entries: the status request's count, then the entries from the index it gives.
std::vector<std::string> processorLatestEntries(Test& test, const char* caption) {
  auto* xmc = test.GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError(caption, "", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), 0, dwek::version::requestSize);
  put16(request.data(), 4, dwek::version::command);
  logRequest(*xmc, request.data(), reply.data(), "status");
  const std::uint32_t n = get32(reply.data(), dwek::version::logCountOffset);
  const std::uint32_t start = n > entriesWanted ? n - entriesWanted : n == entriesWanted ? entriesWanted : dwek::eventLog::newestEntries;
  logReadRequest(request, reply, start);
  logRequest(*xmc, request.data(), reply.data(), "log read");
  const std::size_t size = std::min<std::size_t>(get16(reply.data(), dwek::sizeOffset), reply.size());
  return logEntryTexts(reply.data(), size);
}

void traceEntries(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) debugPrint("Log = %s\n", entry.c_str());
}

struct Search {
  std::string logtext;
  bool included;
  explicit Search(const XmlObject& command)
      : logtext(command.getAttribute("logtext", "")), included(command.getAttribute("included", "") == "Included") {
    debugPrint("Search string = %s \n", upper(logtext).c_str());
  }
};

}  // namespace

LogTest::LogTest(Device* device) : QrbTest("LogTest", device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Log Test");
}

std::string LogTest::ToXml() { return logSearchCatalog(Test::ToXml()); }

bool LogTest::DoRun(XmlObject& command) {
  QRBDevice& board = boardOf(*this, "Log Test");
  const Search search(command);
  std::vector<std::uint8_t> request(areaSize), reply(areaSize);
  put16(request.data(), 0, dwek::version::requestSize);
  put16(request.data(), 4, dwek::version::command);
  if (board.SendRequest(request.data(), dwek::version::requestSize, reply.data(), dwek::version::replySize)) return false;
  const std::uint32_t n = get32(reply.data(), dwek::version::logCountOffset);
  const std::uint32_t start = n > entriesWanted ? n - entriesWanted : n;
  logReadRequest(request, reply, start);
  if (board.SendRequest(request.data(), dwek::eventLog::requestSize, reply.data(), static_cast<std::uint16_t>(areaSize)))
    return false;
  std::vector<std::string> entries = logEntryTexts(reply.data(), reply.size());
  debugPrint("number of entries = %d\n", static_cast<int>(entries.size()));
  traceEntries(entries);
  checkLogTerms(search.logtext, search.included, entries);
  return true;
}

LogTextTest::LogTextTest(Device* device) : QrbTest("LogTextTest", device) {
  singleThread = true;
  caption = getLocalizedString("Log Text Search Test");
  description = getLocalizedString("Search for text in contents of XMC log");
}

std::string LogTextTest::ToXml() { return logSearchCatalog(Test::ToXml()); }

bool LogTextTest::DoRun(XmlObject& command) {
  const Search search(command);
  std::vector<std::string> entries = processorLatestEntries(*this, "Text not included in Event log");
  traceEntries(entries);
  checkLogTerms(search.logtext, search.included, entries);
  return true;
}

LogXMCTest::LogXMCTest(Device* device) : QrbTest("LogTest", device) {
  singleThread = true;
  caption = getLocalizedString("Log Display Test");
  description = getLocalizedString("Display contents of XMC log");
}

bool LogXMCTest::DoRun(XmlObject&) {
  traceEntries(processorLatestEntries(*this, "XMC log request failed"));
  return true;
}

LogClearTest::LogClearTest(Device* device) : QrbTest("LogClearTest", device) {
  singleThread = true;
  destructive = true;
  caption = getLocalizedString("Log Clear Test");
  description = getLocalizedString("Clear contents of XMC log");
}

bool LogClearTest::DoRun(XmlObject&) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("XMC log request failed", "", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), 0, dwek::settings::requestSize);
  put16(request.data(), 4, dwek::settings::command);
  put16(request.data(), dwek::settings::wordOffset, dwek::settings::clearLogWord);
  logRequest(*xmc, request.data(), reply.data(), "log clear");
  return true;
}

InitializeXMCTest::InitializeXMCTest(Device* device) : QrbTest("InitializeTest", device) {
  singleThread = true;
  caption = getLocalizedString("Initialize Test");
  description = getLocalizedString("Initialize XMC Interface");
}

bool InitializeXMCTest::DoRun(XmlObject&) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("Initialize Test", "", "");
  // The same lock as every exchange: no other test or process talks to the processor meanwhile.
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  xmc->OpenChannel();
  xmc->CloseChannel();
  return true;
}
