#include "tc/qrb/tests/firmwaretests.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/identity/identityeeprom.h"

ZUN_REGISTER_PERSISTENT(FirmwareTest);
ZUN_REGISTER_PERSISTENT(FirmwareXMCTest);

namespace qrbtests {
namespace {

const char* const mismatch = "Firmware Revision Does Not Match";

// Characters [from, from + count) of the text; what lies past its end is left out.
std::string part(const std::string& text, std::size_t from, std::size_t count) {
  return from < text.size() ? text.substr(from, count) : std::string();
}

// Leading blanks and a sign, then the digits up to the first other character; none gives 0.
std::uint32_t leadingDecimal(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value < 0) return static_cast<std::uint32_t>(value);
  return value > UINT_MAX ? UINT_MAX : static_cast<std::uint32_t>(value);
}

// A single expectation: read only when it starts with a decimal digit.
std::uint32_t expectedDecimal(const std::string& text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9' ? leadingDecimal(text) : 0;
}

struct Combination {
  std::uint32_t month, day, year, revision;
  bool matches(const FirmwareValues& device) const {
    return month == device.month && day == device.day && year == 1990 + device.yearField &&
           revision == device.revision;
  }
};

}  // namespace

FirmwareValues FirmwareValues::fromWords(std::uint16_t version, std::uint32_t date) {
  FirmwareValues v;
  v.revision = version;
  v.month = (date >> 22) & 0x0F;
  v.day = (date >> 17) & 0x1F;
  v.yearField = date >> 26;
  return v;
}

FirmwareExpectations FirmwareExpectations::fromCommand(const XmlObject& command) {
  FirmwareExpectations e;
  e.flag = booleanParameter(command, "flag", "0");
  // The name is taken whole, however long.
  e.file = command.getAttribute("file", "");
  const std::string revision = command.getAttribute("romrevision", "0");
  e.revision = !revision.empty() && revision[0] >= '0' && revision[0] <= '9' ? XMCTest::ParseHex16(revision.c_str()) : 0;
  e.year = expectedDecimal(command.getAttribute("romyear", "0"));
  e.month = expectedDecimal(command.getAttribute("rommonth", "0"));
  e.day = expectedDecimal(command.getAttribute("romday", "0"));
  const char* pairNames[4] = {"rom2month", "rom2day", "rom2year", "rom2revision"};
  for (int i = 0; i < 4; ++i) e.pairs[i] = command.getAttribute(pairNames[i], "");
  return e;
}

void FirmwareExpectations::trace(bool yearOffsetLine) const {
  debugPrint("revision = %x \n", revision);
  debugPrint("month = %x \n", month);
  debugPrint("day = %x \n", day);
  debugPrint("year = %x \n", year);
  if (yearOffsetLine) debugPrint("year - 1990  = %x \n", year - 1990);
}

void FirmwareExpectations::check(const FirmwareValues& device, bool revisionOnly, bool traceMismatch) const {
  debugPrint("trevision = %x \n", device.revision);
  debugPrint("tmonth = %x \n", device.month);
  debugPrint("tday = %x \n", device.day);
  debugPrint("tyear = %x \n", device.yearField);
  // A mismatch fails, unless the run asked for the flag file instead.
  auto onMismatch = [&](bool single) {
    if (!flag || file.empty()) {
      if (single && traceMismatch)
        debugPrint("trevision = %x romrevision = %x mismatch\n", device.revision, revision);
      throw ZunError(mismatch, "", "");
    }
    // The flag file that stands in for the mismatch, and the parameter that names it. It lies where the
    // tests' files may (a relative name in the write directory), never emptying a file elsewhere.
    const std::string flagFile = namedFileToWrite(file, "File Open Failed");
    if (!platform::writeFile(flagFile, "", platform::WriteOpen::replace))
      throw ZunError("File Open Failed", flagFile + " cannot be created; the parameter file names the flag file", "");
  };
  const bool dateDiffers = (year != 0 && year != 1990 + device.yearField) || (month != 0 && month != device.month) ||
                           (day != 0 && day != device.day);
  if ((revision != 0 && revision != device.revision) || (!revisionOnly && dateDiffers)) onMismatch(true);

  int given = 0;
  for (const std::string& p : pairs) given += p.empty() ? 0 : 1;
  if (given == 0) return;
  if (given != 4) throw ZunError("Bad or missing parameter", "", "");
  const std::string& months = pairs[0];
  const std::string& days = pairs[1];
  const std::string& years = pairs[2];
  const std::string& revisions = pairs[3];
  const Combination first{leadingDecimal(part(months, 0, 2)), leadingDecimal(part(days, 0, 2)),
                          leadingDecimal(part(years, 0, 4)),
                          XMCTest::ParseHex16(("0" + part(revisions, 0, 3)).c_str())};
  const Combination second{leadingDecimal(part(months, 3, 2)), leadingDecimal(part(days, 3, 2)),
                           leadingDecimal(part(years, 5, 4)),
                           XMCTest::ParseHex16(("0" + part(revisions, 4, 3)).c_str())};
  debugPrint("1 m = %x d = %x y = %x r = %x \n", first.month, first.day, first.year, first.revision);
  debugPrint("2 m = %x d = %x y = %x r = %x \n", second.month, second.day, second.year, second.revision);
  if (!first.matches(device) && !second.matches(device)) onMismatch(false);
}

std::string firmwareCatalog(const std::string& frameworkElement) {
  auto dword = [](const char* name, const char* caption, const char* description) {
    return CatalogParameter{name, {{"type", "dword"}, {"caption", caption}, {"description", description}, {"defaultValue", ""}}};
  };
  return catalogWithParameters(
      frameworkElement,
      {dword("romrevision", "ROM Revision", "ROM Revision in hex with no decimal point"),
       dword("romday", "ROM Day", "ROM Release Day"), dword("rommonth", "ROM Month", "ROM Release Month"),
       dword("romyear", "ROM Year", "ROM Release Year"),
       dword("rom2revision", "ROM Revision Multiple", "ROM Revision two acceptable values"),
       dword("rom2day", "ROM Day Multiple", "ROM Release Day two acceptable values"),
       dword("rom2month", "ROM Month Multiple", "ROM Release Month two acceptable values"),
       dword("rom2year", "ROM Year Multiple", "ROM Release Year two acceptable values"),
       {"flag", {{"caption", "Flag file option"}, {"description", "Create optional flag file"}, {"type", "bool"}, {"defaultValue", "0"}}},
       dword("file", "Filename", "Filename for flag file")});
}

}  // namespace qrbtests

using namespace qrbtests;

FirmwareTest::FirmwareTest(Device* device) : QrbTest("FirmwareTest", device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Firmware Test");
  description = getLocalizedString("Confirm Firmware Revision level");
}

std::string FirmwareTest::ToXml() { return firmwareCatalog(Test::ToXml()); }

bool FirmwareTest::DoRun(XmlObject& command) {
  QRBDevice& board = boardOf(*this, mismatch);
  const FirmwareExpectations expected = FirmwareExpectations::fromCommand(command);
  expected.trace(false);
  std::vector<std::uint8_t> request(4096), reply(4096);
  put16(request.data(), 0, dwek::version::requestSize);
  put16(request.data(), 4, dwek::version::command);
  // A reply that never came reports no firmware at all: its zeros are no version.
  if (board.SendRequest(request.data(), dwek::version::requestSize, reply.data(), dwek::version::replySize))
    throw ZunError(getLocalizedString("The board did not answer the firmware version request"), "", "");
  expected.check(FirmwareValues::fromWords(get16(reply.data(), dwek::version::firmwareOffset),
                                           get32(reply.data(), dwek::version::firmwareDateOffset)),
                 false, false);
  return true;
}

FirmwareXMCTest::FirmwareXMCTest(Device* device) : QrbTest("FirmwareTest", device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Firmware Test");
  description = getLocalizedString("Confirm Firmware Revision level");
}

std::string FirmwareXMCTest::ToXml() { return firmwareCatalog(Test::ToXml()); }

bool FirmwareXMCTest::DoRun(XmlObject& command) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError(mismatch, "", "");
  const FirmwareExpectations expected = FirmwareExpectations::fromCommand(command);
  expected.trace(true);
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), 0, dwek::version::requestSize);
  put16(request.data(), 4, dwek::version::command);
  xmc->SendPacket(request.data(), reply.data());
  expected.check(FirmwareValues::fromWords(get16(reply.data(), dwek::version::firmwareOffset),
                                           get32(reply.data(), dwek::version::firmwareDateOffset)),
                 false, false);
  return true;
}
