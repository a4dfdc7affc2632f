#include "tc/storage/tests/enclosures/storageboxtests.h"

#include <cstdio>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/enclosures/sesdiagapi.h"
#include "tc/storage/tests/enclosures/nvramimage.h"

ZUN_REGISTER_PERSISTENT(SASJBODPSoCTest);
ZUN_REGISTER_PERSISTENT(SASJBODWWNTest);
ZUN_REGISTER_PERSISTENT(SESPowerRevisionLevelTest);
ZUN_REGISTER_PERSISTENT(SESNVRAMTest);

namespace {

constexpr std::size_t versionBlockSize = 48;

// A field's text up to its first zero byte or its end.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

JbodVersions readVersions(QaciDevice& controller) {
  std::uint8_t block[versionBlockSize] = {};
  const std::uint8_t status = ReadSASJBODVersions(controller, block);
  if (status != 0)
    throw ZunError("The JBOD versions could not be read", formatString("SCSI status %02Xh", unsigned{status}), "");
  return JbodVersions::Of(block);
}

}  // namespace

JbodVersions JbodVersions::Of(const std::uint8_t* block) {
  JbodVersions v;
  auto four = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(block + at), 4); };
  v.sep = four(0);
  v.fan = four(4);
  v.led1 = four(8);
  v.led2 = four(12);
  v.wwn1 = fieldText(block + 16, 16);
  v.wwn2 = fieldText(block + 32, 16);
  return v;
}

// ---- firmware versions ----

SASJBODPSoCTest::SASJBODPSoCTest(QaciDevice* device) : StorageClass("SASJBODPSoCTest", device) {
  caption = getLocalizedString("PSoC Versions Test");
  description = getLocalizedString("This test verifies PSoC versions");
}

void SASJBODPSoCTest::SetParameters() {
  struct Row {
    StringParameter* parameter;
    const char *name, *caption, *description;
  } rows[] = {{&mSepVersion, "SEPPSoCVer", "SEP PSoC version", "Specify SEP PSoC version"},
              {&mFanVersion, "FANPSoCVer", "FAN PSoC version", "Specify FAN PSoC version"},
              {&mLed1Version, "LEDPSoC1Ver", "LED PSoC(1) version", "Specify LED PSoC(1) version"},
              {&mLed2Version, "LEDPSoC2Ver", "LED PSoC(2) version", "Specify LED PSoC(2) version"}};
  for (const Row& r : rows) {
    r.parameter->Init(r.name, getLocalizedString(r.caption), getLocalizedString(r.description), "");
    AddParameter(r.parameter);
  }
}

bool SASJBODPSoCTest::DoRun(XmlObject&) {
  const JbodVersions v = readVersions(controller());
  struct Row {
    const StringParameter& expected;
    const std::string& actual;
    const char *caption, *detail;
  } rows[] = {
      {mSepVersion, v.sep, "SEP PSoC version mismatch", "SEP PSoC version: Expected = %s, Actual = %s"},
      {mFanVersion, v.fan, "Fan PSoC version mismatch", "Fan PSoC version: Expected = %s, Actual = %s"},
      {mLed1Version, v.led1, "LED PSoC(1) version mismatch", "LED PSoC(1) version: Expected = %s, Actual = %s"},
      {mLed2Version, v.led2, "LED PSoC(2) version mismatch", "LED PSoC(2) version: Expected = %s, Actual = %s"}};
  for (const Row& r : rows) {
    const std::string expected = r.expected.GetValue();
    if (!expected.empty() && expected != r.actual)
      throw ZunError(r.caption, formatString(r.detail, expected.c_str(), r.actual.c_str()), "");
  }
  return true;
}

// ---- expander names ----

SASJBODWWNTest::SASJBODWWNTest(QaciDevice* device) : StorageClass("SASJBODWWNTest", device) {
  caption = getLocalizedString("SAS JBOD WWN Test");
  description = getLocalizedString("This test verifies the world wide name of the expanders in the JBOD");
}

bool SASJBODWWNTest::DoRun(XmlObject&) {
  const JbodVersions v = readVersions(controller());
  if (v.wwn1 == v.wwn2)
    throw ZunError("Invalid WWN",
                   formatString("WWN of both the expanders should not be the same,WWN1 = %s, WWN2 = %s", v.wwn1.c_str(),
                                v.wwn2.c_str()),
                   "");
  const std::string head1 = v.wwn1.substr(0, 12), head2 = v.wwn2.substr(0, 12);
  if (head1 != head2)
    throw ZunError("Data Mismatch",
                   formatString("First 6 bytes of both the WWNs should match, WWN1 = %s, WWN2 = %s", head1.c_str(),
                                head2.c_str()),
                   "");
  return true;
}

// ---- power-supply revisions ----

SESPowerRevisionLevelTest::SESPowerRevisionLevelTest(QaciDevice* device)
    : StorageClass("powerRevisionLevelTest", device) {
  caption = getLocalizedString("SES Power Revision Level test");
  description = getLocalizedString("Check power revision level");
  interactive = true;
}

void SESPowerRevisionLevelTest::SetParameters() {
  mExpectedValue1.Init("expectedValue1", getLocalizedString("Power supply 1 expected value"),
                       getLocalizedString("Specify expected value"), "");
  AddParameter(&mExpectedValue1);
  mExpectedValue2.Init("expectedValue2", getLocalizedString("Power supply 2 expected value"),
                       getLocalizedString("Specify expected value"), "");
  AddParameter(&mExpectedValue2);
}

int SESPowerRevisionLevelTest::FindRecord(const std::vector<std::uint8_t>& buffer) {
  if (buffer.empty() || buffer[0] != revisionBuffer) return -1;
  for (std::size_t i = 0; i + 16 <= buffer.size(); ++i)
    if (buffer[i] == 0x10 && buffer[i + 2] == 0x06) return static_cast<int>(i);
  return -1;
}

std::string SESPowerRevisionLevelTest::RevisionText(const std::uint8_t* bytes) {
  if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return "0000";
  std::string text;
  for (int i = 0; i < 4; ++i) text += std::to_string(static_cast<int>(bytes[i]) - 0x30);
  return text;
}

bool SESPowerRevisionLevelTest::CheckRevisions(const std::uint8_t* record) const {
  const std::string actual1 = RevisionText(record + 4), actual2 = RevisionText(record + 12);
  const bool second = !(record[12] == 0 && record[13] == 0 && record[14] == 0 && record[15] == 0);
  const std::string expected1 = mExpectedValue1.GetValue(), expected2 = mExpectedValue2.GetValue();
  auto differs = [](const std::string& actual, const std::string& expected, std::size_t j) {
    return j >= expected.size() || j >= actual.size() || actual[j] != expected[j];
  };
  for (std::size_t j = 0; j < 4; ++j) {
    if (differs(actual1, expected1, j))
      throw ZunError("Power supply 1 revision level mismatch",
                     formatString("Power supply 1 mismatch -- expected=%s , actual=%s", expected1.c_str(), actual1.c_str()),
                     "");
    if (second && differs(actual2, expected2, j))
      throw ZunError("Power supply 2 revision level mismatch",
                     formatString("Power supply 2 mismatch -- expected=%s , actual=%s", expected2.c_str(), actual2.c_str()),
                     "");
  }
  return true;
}

bool SESPowerRevisionLevelTest::DoRun(XmlObject&) {
  SESDiagApi api(&controller());
  debugPrint("-----Calling  sesDiagApi.IDEnclosures() \n");
  api.EnumerateEnclosures();
  mBuffer.assign(bufferSize, 0);
  const bool read =
      api.ReadBufferByIndex(0, revisionBuffer, 0, mBuffer.data(), static_cast<std::uint16_t>(mBuffer.size()));
  debugPrint("-----ReadBuffer\n");
  debugHexDump(mBuffer.data(), mBuffer.size(), 16);
  // Only the bytes that came are searched: a failed or short read holds no record.
  mBuffer.resize(read ? std::min<std::size_t>(api.GetLastTransferred(), bufferSize) : 0);
  if (!read) throw ZunError("The power supply revisions could not be read", "buffer D0h", "");
  const int at = FindRecord(mBuffer);
  if (at < 0) throw ZunError("No power supply revision record", "buffer D0h holds no power supply record", "");
  return CheckRevisions(mBuffer.data() + at);
}

// ---- storage-box regions ----

namespace {

enum Region : std::uint8_t { supplies = 0, fans = 1, temperatures = 2, serialNumber = 8, phy1 = 10, phy2 = 11, productId = 12 };
constexpr int readRegion = 1, writeRegion = 2;
const char* const serialFailure = "Failed to verify chassis serial number";
const char* const invalidProductId = "An invalid product id was entered";

[[noreturn]] void fail(const std::string& caption, const std::string& detail = "") { throw ZunError(caption, detail, ""); }

std::string typed(Test& test, const char* question) {
  return test.Prompt(getLocalizedString(question), {}, "text", "500", "200", "");
}

std::string leading(const std::uint8_t* bytes, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

SESNVRAMTest::SESNVRAMTest(const std::string& name, const std::string& caption, const std::string& description,
                           QaciDevice* controller, std::uint8_t region)
    : StorageClass(name, controller), mRegion(region) {
  this->caption = caption;
  this->description = description;
  interactive = true;
  quick = complete = destructive = fieldTest = false;
}

void SESNVRAMTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  SesEnclosureTest::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeByte(mRegion);
  else
    mRegion = stream.input().readByte();
}

void SESNVRAMTest::SetParameters() {
  auto tr = [](const char* text) { return getLocalizedString(text); };
  switch (mRegion) {
    case supplies:
    case fans:
    case temperatures:
      return;
    case serialNumber:
      mSerialNumberOption.Init("chassisSerNumOptions", tr("Options"),
                               tr("Write and Verify or just Verify Chassis Serial Number"), "WriteAndVerify");
      mSerialNumberOption.AddOption("WriteAndVerify", tr("Write and Verify"), tr("Write and Verify Serial Number"));
      mSerialNumberOption.AddOption("Verify", tr("Verify"), tr("Verify Serial Number"));
      mSerialNumberOption.AddOption("NoPrompt", tr("No Prompt"), tr("Run the test without prompting the user"));
      AddParameter(&mSerialNumberOption);
      mSerialNumberDigits.Init("snDigits", tr("Number of digits"), tr("Specify number of digits for the serial number"),
                               10, 10, 12);
      AddParameter(&mSerialNumberDigits);
      mConfigCode.Init("configCode", tr("Config code"), tr("Specifies expected config code"), "");
      AddParameter(&mConfigCode);
      return;
    case phy1:
    case phy2:
      mExpPhyAttribute.Init("expPhyAttribute", tr("Expander PHY attributes"),
                            tr("Specify expander PHY attribute values for comparison"), "");
      AddParameter(&mExpPhyAttribute);
      return;
    case productId:
      mProductCode.Init("productCode", tr("Verify last byte(s)"),
                        tr("Verifies that the last byte(s) of the product id match with this parameter"), "");
      AddParameter(&mProductCode);
      return;
    default:
      mVerifyChecksum.Init("verChecksum", tr("Verify checksum"),
                           tr("Calculates the checksum of upper half of the NVRAM and verifies that it is correct"),
                           false);
      AddParameter(&mVerifyChecksum);
      mAssemblyCode.Init("assemblyCode", tr("Assembly Code"), tr("Specify assembly code value for comparison"), "");
      AddParameter(&mAssemblyCode);
      mAutoRev.Init("autoRev", tr("Auto Rev"), tr("Specify auto rev value for comparison"), "");
      AddParameter(&mAutoRev);
      mDisplayNvram.Init("display", tr("Display NVRAM"), tr("Displays NVRAM content in hex"), false);
      AddParameter(&mDisplayNvram);
  }
}

std::string SESNVRAMTest::StatusCaption(std::uint8_t statusByte) {
  const std::uint8_t code = statusByte & 0x0F;
  // Codes 8 to 15 are reserved: they have no caption of their own.
  return code < 8 ? backplanestatus::ElementStatusText(code) : "Reserved element status code";
}

bool SESNVRAMTest::MatchesCodes(const std::string& code, const std::string& list) {
  if (code.size() != 3) return false;
  for (std::size_t at = 0; at <= list.size(); at += 4)
    if (list.compare(at, 3, code) == 0) return true;
  return false;
}

void SESNVRAMTest::read(std::uint8_t* buffer) {
  const std::uint8_t status = ReadWriteJBODNvram(*mDevice, readRegion, mRegion, buffer, transferSize);
  // A refused read leaves zeros: they are no reading of the region.
  if (status != 0)
    fail("The storage box data could not be read", formatString("region %u, SCSI status %02Xh", unsigned{mRegion},
                                                                 unsigned{status}));
}

void SESNVRAMTest::write(const std::uint8_t* buffer, std::size_t length) {
  std::uint8_t copy[transferSize] = {};
  std::memcpy(copy, buffer, std::min(length, transferSize));
  const std::uint8_t status =
      ReadWriteJBODNvram(*mDevice, writeRegion, mRegion, copy, static_cast<std::uint16_t>(std::min(length, transferSize)));
  if (status != 0)
    fail("The storage box data could not be written", formatString("region %u, SCSI status %02Xh", unsigned{mRegion},
                                                                    unsigned{status}));
}

bool SESNVRAMTest::DoRun(XmlObject&) {
  if (!mDevice) fail("Backplane or Controller not supported");
  switch (mRegion) {
    case supplies:
    case fans:
    case temperatures:
      return checkStatus();
    case serialNumber:
      return checkSerialNumber();
    case phy1:
    case phy2:
      return checkPhyAttributes();
    case productId:
      return writeProductId();
    default:
      return checkImage();
  }
}

bool SESNVRAMTest::checkStatus() {
  std::uint8_t buffer[transferSize] = {};
  read(buffer);
  if (mRegion == fans) {
    if ((buffer[0] & 0x0F) != 1) fail(StatusCaption(buffer[0]), formatString("status byte %02x", unsigned{buffer[0]}));
    return true;
  }
  for (int element = 0; element < 2; ++element) {
    const std::uint8_t first = buffer[element * 4];
    if ((first & 0x0F) != 1)
      fail(StatusCaption(first), formatString("ELEMENT %d, status byte %02x", element + 1, unsigned{first}));
  }
  return true;
}

bool SESNVRAMTest::checkImage() {
  std::uint8_t buffer[transferSize] = {};
  read(buffer);
  if (mDisplayNvram.GetValue()) {
    PromptButtons(nvramimage::appendDump(buffer, imageSize), getLocalizedString("OK"));
    return true;
  }
  nvramimage::requireNotBlank(buffer, imageSize);
  if (mVerifyChecksum.GetValue()) nvramimage::requireChecksum(buffer, imageSize / 2, imageSize);
  if (!mAssemblyCode.GetValue().empty()) nvramimage::requireAssemblyCode(buffer, imageSize, mAssemblyCode.GetValue());
  if (!mAutoRev.GetValue().empty()) nvramimage::requireAutoRev(buffer, imageSize, mAutoRev.GetValue());
  return true;
}

bool SESNVRAMTest::checkSerialNumber() {
  const std::string option = mSerialNumberOption.GetValue();
  const std::string codes = mConfigCode.GetValue();
  std::string serial;
  if (option != "NoPrompt") {
    serial = typed(*this, "Please Enter Chassis Serial Number");
    // A canceled question's answer is empty: no serial number the operator typed, nothing to judge.
    if (IsCanceled()) return false;
    if (serial == "cancel") fail("Cancel");
    if (serial.size() < 10) fail(serialFailure, "Invalid serial number");
    std::fprintf(stderr, "%s\n", serial.c_str());
    const int digits = mSerialNumberDigits.GetValue();
    if (serial.size() != static_cast<std::size_t>(digits))
      fail("Invalid Serial Number", formatString("%d Digit Serial Number Size Returned as : %d bytes long", digits,
                                                 static_cast<int>(serial.size())));
    // A number of the right length is put on file as typed, before its config code is judged.
    platform::writeFile(joinPath(getWriteDirectory(), "SES_SN.txt"), "SN: " + serial + "\n",
                        platform::WriteOpen::append);
    if (!AppendSerialNumberRecord(mDevice, joinPath(getWriteDirectory(), "YBX.xml"),
                                  getLocalizedString("Storage - Write SES Chassis Serial Number Test"), serial, 2))
      debugPrint("YBX.xml could not be written\n");
    if (!codes.empty()) {
      if (!MatchesCodes(serial.substr(0, 3), codes)) {
        const std::string detail =
            formatString("Config code %s was not found in Serial number %s", codes.c_str(), serial.c_str());
        debugPrint("%s\n", detail.c_str());
        fail("Proper Assembly Code not found in Serial Number", detail);
      }
      debugPrint("Config code matched\n");
    }
  }
  std::uint8_t buffer[transferSize] = {};
  if (option == "WriteAndVerify") {
    write(reinterpret_cast<const std::uint8_t*>(serial.data()), serial.size());
    read(buffer);
    const std::string actual = leading(buffer, serial.size());
    if (actual != serial)
      fail(serialFailure, formatString("act= %s, exp= %s", actual.c_str(), serial.c_str()));
  } else if (option == "Verify") {
    read(buffer);
    if (leading(buffer, serial.size()) != serial) fail(serialFailure);
  } else {
    read(buffer);
    if (codes.size() < 3) fail(serialFailure, "Incorrect config code specified by user");
    const std::string actual = leading(buffer, 3);
    if (!MatchesCodes(actual, codes))
      fail(serialFailure,
           formatString("Config code mismatch -- actual=%s, expected=%s", actual.c_str(), codes.c_str()));
  }
  return true;
}

bool SESNVRAMTest::checkPhyAttributes() {
  std::uint8_t buffer[transferSize] = {};
  read(buffer);
  const std::string expected = mExpPhyAttribute.GetValue();
  const std::size_t n = expected.size() / 2;
  if (n > transferSize) fail("Specified expander PHY value is too big");
  const std::string actual = nvramimage::hexBytes(buffer, n, "%02X");
  debugPrint("exp: [%s], act: [%s]\n", expected.c_str(), actual.c_str());
  if (actual != expected) fail("Actual expander value did not match expected value specified");
  return true;
}

bool SESNVRAMTest::writeProductId() {
  const std::string id = typed(*this, "Please enter the product id");
  if (IsCanceled()) return false;
  if (id == "Cancel") fail("Cancel");
  if (id.size() != 10 || id.compare(0, 3, "USP") == 0) fail(invalidProductId, id);
  const std::string codes = mProductCode.GetValue();
  if (!codes.empty() && !MatchesCodes(id.substr(7), codes))
    fail(invalidProductId, "Last 3 bytes of the product id did not match the parameter");
  debugPrint("writing product id\n");
  write(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
  return true;
}
