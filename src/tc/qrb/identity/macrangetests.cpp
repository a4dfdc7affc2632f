#include "tc/qrb/identity/macrangetests.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/component/device.h"
#include "tc/framework/files/maclist.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/bmc/nubodevice.h"
#include "tc/qrb/bmc/tevronzqldevice.h"
#include "tc/qrb/identity/identityeeprom.h"

ZUN_REGISTER_PERSISTENT(NicMacAddressTest);
ZUN_REGISTER_PERSISTENT(ZQLMacRangeCheckTest);

using namespace qrbtests;

namespace {

std::string macListPath() { return platform::joinPath(identity::writeDirectory(), "macrange.xml"); }

// The list's entries, or the failure the test reports for the file.
std::vector<std::string> macEntries(const char* rootCaption) {
  const std::string path = macListPath();
  MacList list = ReadMacList(path, "maclist", "mac");
  switch (list.state) {
    case MacList::State::Missing: throw ZunError("File not found", path, "");
    case MacList::State::Refused: throw ZunError(unusableFileCaption, list.error, "");
    // The reader's text names the file.
    case MacList::State::Damaged: throw ZunError("Invalid macrange.xml", list.error, "");
    case MacList::State::WrongRoot: throw ZunError(rootCaption, "", "");
    case MacList::State::Loaded: break;
  }
  return list.entries;
}

std::string without(std::string text, char removed) {
  text.erase(std::remove(text.begin(), text.end(), removed), text.end());
  return text;
}

// Colons as dashes, letters in capitals.
std::string dashed(std::string text) {
  for (char& c : text) c = c == ':' ? '-' : c;
  return identity::capitals(text);
}

}  // namespace

NicMacAddressTest::NicMacAddressTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("NIC MAC Address Test");
  description = getLocalizedString("Confirm MAC address of XMC NIC");
}

void NicMacAddressTest::GetMacFromXmc(std::string& mac) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) {
    debugPrint("xmc device is null\n");
    return;
  }
  std::vector<std::uint8_t> request(6144), reply(6144);
  put16(request.data(), dwek::sizeOffset, dwek::network::requestSize);
  put16(request.data(), dwek::commandOffset, dwek::network::command);
  xmc->SendPacket(request.data(), reply.data());
  mac.clear();
  for (std::size_t i = 0; i < 6; ++i) mac += formatString("%02X", reply[dwek::network::macOffset + i]);
  debugPrint("mac=%s\n", mac.c_str());
}

void NicMacAddressTest::GetMacFromNubo(std::string& mac) {
  NuboDevice nubo("nuboDevice", false);
  std::string text;
  if (nubo.GetFruMacText(text)) mac = text;
}

bool NicMacAddressTest::CheckMacRange(const std::string& mac) {
  if (mac.size() < 12) return false;
  debugPrint("macToCheck=%s\n", mac.c_str());
  for (const std::string& entry : macEntries("maclist Tag not found")) {
    const std::string prefix = without(entry, '-');
    if (prefix.size() < 6) throw ZunError("Invalid MAC format", macListPath(), "");
    if (prefix.compare(0, 6, mac, 0, 6) == 0) {
      debugPrint("matched mac=%s with macToCheck=%s\n", prefix.c_str(), mac.c_str());
      return true;
    }
  }
  throw ZunError("Nic MAC Address Error", "", "");
}

bool NicMacAddressTest::DoRun(XmlObject&) {
  std::string mac;
  bool result = false;
  try {
    GetMacFromXmc(mac);
    result = CheckMacRange(mac);
  } catch (const ZunError&) {
    throw;
  } catch (const std::exception&) {
    debugPrint("exception caught from attempt to get MAC address with XMC");
    result = false;
  }
  if (!result) {
    GetMacFromNubo(mac);
    result = CheckMacRange(mac);
  }
  return result;
}

ZQLMacRangeCheckTest::ZQLMacRangeCheckTest(Device* device) : QrbTest(className, device) {
  quick = true;
  complete = true;
  caption = getLocalizedString("MAC Range Check Test");
  description = getLocalizedString("Verifies whether ZQL MAC addresses are in the VK assigned range");
}

bool ZQLMacRangeCheckTest::DoRun(XmlObject&) {
  const std::vector<std::string> entries = macEntries("Maclist tag not found");
  auto* zql = GetDeviceAs<TevronZQLDevice>();
  const std::string mac = dashed(zql ? zql->GetMacAddress() : std::string());
  if (mac.size() < 8) throw ZunError("Invalid MAC format", "", "");
  for (const std::string& raw : entries) {
    const std::string entry = dashed(raw);
    if (entry.size() < 8) throw ZunError("Invalid MAC format", macListPath(), "");
    debugPrint("mac=%s actulmac=%s\n", entry.c_str(), mac.c_str());
    if (mac.compare(0, 8, entry) == 0) {
      debugPrint("matched mac=%s actulmac=%s\n", entry.c_str(), mac.c_str());
      debugPrint("Matched is true\n");
      return true;
    }
  }
  debugPrint("I am throwing\n");
  throw ZunError("Did not match range", "", "");
}
