#include "tc/qrb/identity/dnsnametest.h"

#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/component/device.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/component/infopages.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "tc/qrb/identity/inifile.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(ConfirmDnsNameTest);

using namespace qrbtests;

ConfirmDnsNameTest::ConfirmDnsNameTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Confirm DNS Name Test");
  description = getLocalizedString("Compare Serial Number to DNS Name");
}

std::string ConfirmDnsNameTest::ToXml() {
  return catalogWithParameters(
      Test::ToXml(),
      {{"path", {{"type", "dword"}, {"caption", "Path"}, {"description", "Path for SN.TXT file"}, {"defaultValue", ""}}},
       {"scan",
        {{"caption", "Scan Prompt Option"},
         {"description", "Option for User prompt to scan input"},
         {"type", "bool"},
         {"defaultValue", "0"}}}});
}

void ConfirmDnsNameTest::SetParameters() {
  readFromIniParameter.Init("readfromini", getLocalizedString("Read from diaginfo.ini"),
                            getLocalizedString("Take the serial number from the file diaginfo.ini"), false);
  AddParameter(&readFromIniParameter);
}

std::string ConfirmDnsNameTest::GetDnsName() {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("XMC DNS Name Incorrect", "The device has no management-processor channel", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), dwek::sizeOffset, dwek::network::requestSize);
  put16(request.data(), dwek::commandOffset, dwek::network::command);
  xmc->SendPacket(request.data(), reply.data());
  // The name ends at its field's end when the processor leaves it unterminated: what follows is the
  // product name, not part of it.
  const std::string name = infopage::fieldText(reply.data(), reply.size(), dwek::network::dnsNameOffset,
                                               dwek::network::dnsNameOffset + dwek::network::textSize);
  debugPrint("DNS Name  = %s \n", name.c_str());
  return name;
}

bool ConfirmDnsNameTest::MatchesDnsName(const std::string& candidate, const std::string& dnsName,
                                        const std::string& prefix) {
  if (candidate.empty() || candidate.size() < 3 || CompareNoCase(candidate.c_str(), prefix.c_str(), 3) != 0) return false;
  if (candidate.size() != dnsName.size()) return false;
  for (std::size_t i = 0; i < candidate.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(candidate[i])) != std::toupper(static_cast<unsigned char>(dnsName[i])))
      return false;
  debugPrint("Returning true in confirm dns\n");
  return true;
}

bool ConfirmDnsNameTest::DoRun(XmlObject& command) {
  const XmlObject smbios = GetSmbiosXml();
  const bool scan = command.getAttribute("scan", "0") == "1";
  const std::string path = command.getAttribute("path", "");
  const bool fromIni = readFromIniParameter.GetValue();
  const std::string dnsName = GetDnsName();
  const std::string manufacturer =
      smbios.getValue("structure[@type='1']/property[@name='manufacturer']/@value", "???");
  const std::string prefix = manufacturer == "KRX" ? "BMC" : "XMC";
  std::string candidate;
  bool matched = false;
  if (scan) {
    const char* const prompts[] = {"Please Scan DNS Name", "Scan DNS Name Again", "Re-Scan DNS Name - Last Chance"};
    for (const char* text : prompts) {
      candidate = Prompt(getLocalizedString(text), {}, "text", "500", "200", "");
      // Canceled, the empty answer is no scan: not asked again, not judged.
      if (IsCanceled()) return false;
      debugPrint("ConfirmDNS_NameTest stringFromUser is -%s-\n", candidate.c_str());
      if ((matched = MatchesDnsName(candidate, dnsName, prefix))) break;
    }
  } else {
    std::string serial;
    if (fromIni) {
      // Under the rule for files named from outside, as sn.txt: one that is there but unusable fails by
      // name, never reads as a unit without a serial number. A missing one gives none.
      const std::string iniFile = path + "diaginfo.ini";
      std::string content;
      if (identity::readOperatorFile(iniFile, content)) serial = ReadIniStringInText(content, "UNIT", "SerialNumber", "");
    } else {
      const std::string snFile = identity::snFileName(path);
      if (!identity::readFirstLine(snFile, serial))
        throw identity::fileOpenFailed(snFile, "the parameter path names the file's directory");
    }
    candidate = prefix + serial;
    matched = MatchesDnsName(candidate, dnsName, prefix);
  }
  if (matched) return true;
  throw ZunError("XMC DNS Name Incorrect",
                 formatLocalized("Original DNS name is %s and Given input is %s", dnsName.c_str(), candidate.c_str()),
                 "");
}
