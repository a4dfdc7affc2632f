#include "tc/storage/tests/identity/identitytests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/enclosures/sesdiagapi.h"

#include <algorithm>
#include <cstdlib>

ZUN_REGISTER_PERSISTENT(wwidRangeCheckTest);
ZUN_REGISTER_PERSISTENT(macRangeCheckTest);
ZUN_REGISTER_PERSISTENT(VerifyWWIDTest);
ZUN_REGISTER_PERSISTENT(VerifyMacAddressTest);
ZUN_REGISTER_PERSISTENT(VerifyExpanderWWIDTest);
ZUN_REGISTER_PERSISTENT(VerifyWWIDsBetweenBricks);

// An entry's characters 6 and 7 are the third octet: a shorter entry would be read past its end.
const IdentityRangeTest::Kind wwidRangeCheckTest::kind = {
    "./wwidrange.xml", "wwidlist", "wwid", 8, 8, "WWID wwidlist TAG error", "WWID file format error",
    "WWID wwidlist not found"};
const IdentityRangeTest::Kind macRangeCheckTest::kind = {
    "./macrange.xml", "maclist", "mac", 6, 8, "Maclist tag not found", "Invalid MAC format", "Did not match range"};

IdentityRangeTest::IdentityRangeTest(const std::string& name, QaciDevice* controller, const std::string& value,
                                     bool readFromDevice, const char* testCaption, const char* testDescription)
    : Test(name, controller), m_Controller(controller), m_Value(value), m_ReadFromDevice(readFromDevice ? 1 : 0) {
  caption = getLocalizedString(testCaption);
  description = getLocalizedString(testDescription);
}

void IdentityRangeTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBackReference(m_Controller);
    out.writeString(m_Value);
    out.writeByte(m_ReadFromDevice);
    return;
  }
  iptstream& in = stream.input();
  in.readBackReference(m_Controller);
  in.readString(m_Value);
  m_ReadFromDevice = in.readByte();
}

std::string IdentityRangeTest::ActualValue() const { return m_ReadFromDevice ? std::string() : m_Value; }

bool IdentityRangeTest::DoRun(XmlObject&) {
  const Kind& k = GetKind();
  const NamedDocument loaded = loadNamedDocument(k.file);
  if (loaded.state == NamedDocument::State::Missing) throw ZunError("File not found", k.file, "");
  if (loaded.state != NamedDocument::State::Loaded) throw ZunError(unusableFileCaption, loaded.text, "");
  const XmlObject& ranges = loaded.document;
  if (ranges.getName() != k.root) throw ZunError(k.rootError, "", "");
  const std::string actual = ActualValue();
  if (actual.size() < k.shortestValue) throw ZunError(k.formatError, "", "");
  for (const XmlObject* entry : ranges.selectNodes(k.entry)) {
    const std::string text = entry->getText();
    if (text.size() < k.shortestEntry) throw ZunError(k.formatError, k.file, "");
    debugPrint("%s: entry %s, value %s\n", GetClassName(), text.c_str(), actual.c_str());
    if (Matches(text, actual)) return true;
  }
  throw ZunError(k.noMatchError, "", "");
}

wwidRangeCheckTest::wwidRangeCheckTest(const std::string& name, QaciDevice* controller)
    : IdentityRangeTest(name, controller, "", true, "WWID Range Test", "Verify WWID Range") {}

wwidRangeCheckTest::wwidRangeCheckTest(const std::string& name, QaciDevice* controller, const std::string& wwid)
    : IdentityRangeTest(name, controller, wwid, false, "WWID Range Test", "Verify WWID Range") {}

void wwidRangeCheckTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string wwidRangeCheckTest::ActualValue() const {
  if (!m_ReadFromDevice) return m_Value;
  return m_Controller ? m_Controller->GetWWName() : std::string();
}

bool wwidRangeCheckTest::Matches(const std::string& entry, const std::string& value) const {
  return entry.compare(0, 8, value, 0, 8) == 0;
}

macRangeCheckTest::macRangeCheckTest(const std::string& name, QaciDevice* controller, const std::string& mac)
    : IdentityRangeTest(name, controller, mac, false, "Mac Address Range Test",
                        "Verifies MAC addresses are in the VK assigned range") {}

void macRangeCheckTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// The value's first six digits against the entry's first three octets (characters 0-1, 3-4, 6-7).
bool macRangeCheckTest::Matches(const std::string& entry, const std::string& value) const {
  const std::size_t at[] = {0, 1, 3, 4, 6, 7};
  for (std::size_t i = 0; i < 6; ++i)
    if (entry[at[i]] != value[i]) return false;
  return true;
}

// ---- the typed values ----

namespace {

// A device pointer (when there is one to keep) and a text after the test's own fields.
template <class D>
void streamDeviceAndText(ptstream& stream, bool storing, D** device, std::string& text) {
  if (storing) {
    if (device) stream.output().writeBackReference(*device);
    stream.output().writeString(text);
    return;
  }
  if (device) stream.input().readBackReference(*device);
  stream.input().readString(text);
}

}  // namespace

TypedIdentityTest::TypedIdentityTest(const std::string& name, Device* device, const char* testCaption,
                                     const char* testDescription)
    : Test(name, device) {
  caption = getLocalizedString(testCaption);
  description = getLocalizedString(testDescription);
  interactive = true;
}

bool TypedIdentityTest::DoRun(XmlObject&) {
  const Texts& t = GetTexts();
  const std::string answer = Prompt(getLocalizedString(t.prompt), {getLocalizedString("OK")}, "text", "500", "200", "");
  // A canceled question's answer is empty: no value the operator typed, so nothing to hold the device to.
  if (IsCanceled()) return false;
  const std::string& stored = Stored();
  const std::string detail = formatString("Expected = %s, Actual = %s", answer.c_str(), stored.c_str());
  if (stored.size() < t.shortest) throw ZunError(t.invalid, detail, "");
  if (stored != answer) throw ZunError("Data Mismatch", detail, "");
  return true;
}

VerifyWWIDTest::VerifyWWIDTest(Device* device, const std::string& wwid)
    : TypedIdentityTest("VerifyWWIDTest", device, "WWID test",
                        "Verifies the WWID read from the device matches with the actual value specified by the user"),
      m_Controller(device),
      m_WWID(wwid) {}

void VerifyWWIDTest::Assign(const Persistent& other) { assignSameClass(this, other); }

const TypedIdentityTest::Texts& VerifyWWIDTest::GetTexts() const {
  static const Texts texts = {"Please enter expected WWID", 8, "Invalid WWID"};
  return texts;
}

void VerifyWWIDTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  streamDeviceAndText(stream, storing, &m_Controller, m_WWID);
}

VerifyMacAddressTest::VerifyMacAddressTest(Device* device, const std::string& mac)
    : TypedIdentityTest(
          "VerifyMacAddressTest", device, "MAC Address test",
          "Verifies the MAC Address read from the device matches with the actual value specified by the user"),
      m_MacAddress(mac) {}

void VerifyMacAddressTest::Assign(const Persistent& other) { assignSameClass(this, other); }

const TypedIdentityTest::Texts& VerifyMacAddressTest::GetTexts() const {
  static const Texts texts = {"Please enter expected MAC Address", 6, "Invalid Mac Address"};
  return texts;
}

void VerifyMacAddressTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  streamDeviceAndText<Device>(stream, storing, nullptr, m_MacAddress);
}

// ---- the expanders ----

namespace {

constexpr int handleRounds = 17;

std::string wwidText(const std::uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += formatString("%02X", bytes[i]);
  return text;
}

// The devices of a kind, in the controller's order, at most 17.
std::vector<std::uint16_t> handlesOfKind(SESDiagApi& api, std::uint16_t kind) {
  std::vector<std::uint16_t> handles;
  std::uint16_t handle = SESDiagApi::noHandle;
  for (int round = 0; round < handleRounds; ++round) {
    handle = api.GetNextHandle(handle, kind);
    if (handle == SESDiagApi::noHandle) break;
    handles.push_back(handle);
  }
  return handles;
}

void appendWwid(SESDiagApi& api, std::uint16_t handle, std::vector<std::string>& list) {
  std::uint8_t buffer[1024] = {};
  if (api.GetWWID(handle, buffer, sizeof buffer)) list.push_back(wwidText(buffer));
}

}  // namespace

VerifyExpanderWWIDTest::VerifyExpanderWWIDTest(QaciDevice* controller, const std::string& wwid)
    : Test("VerifyExpanderWWIDTest", controller), m_Controller(controller), m_WWID(wwid) {
  caption = getLocalizedString("Verify Expander WWID");
  description = getLocalizedString("Verifies that WWIDs in all the Expanders are correct");
}

void VerifyExpanderWWIDTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void VerifyExpanderWWIDTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  streamDeviceAndText(stream, storing, &m_Controller, m_WWID);
}

void VerifyExpanderWWIDTest::CollectExpanderWWIDs() {
  SESDiagApi api(m_Controller);
  for (std::uint16_t handle : handlesOfKind(api, ses::kindExpander)) appendWwid(api, handle, m_ExpanderWWIDs);
}

void VerifyExpanderWWIDTest::RemoveKazBoardWWIDs() {
  SESDiagApi api(m_Controller);
  for (std::uint16_t board : handlesOfKind(api, ses::kindExpanderBoard)) {
    std::uint8_t list[514] = {};
    if (!api.GetEnclosureExpanders(board, list, sizeof list)) continue;
    // The reply holds at most 256 handles, whatever count it claims.
    const std::size_t count = std::min<std::size_t>(platform::readLe16(list), (sizeof list - 2) / 2);
    for (std::size_t i = 0; i < count; ++i) appendWwid(api, platform::readLe16(list + 2 + 2 * i), m_KazBoardWWIDs);
  }
  for (const std::string& board : m_KazBoardWWIDs)
    m_ExpanderWWIDs.erase(std::remove(m_ExpanderWWIDs.begin(), m_ExpanderWWIDs.end(), board), m_ExpanderWWIDs.end());
}

bool VerifyExpanderWWIDTest::DoRun(XmlObject&) {
  m_ExpanderWWIDs.clear();
  m_KazBoardWWIDs.clear();
  CollectExpanderWWIDs();
  RemoveKazBoardWWIDs();
  const std::string expected = m_WWID.substr(0, m_WWID.empty() ? 0 : m_WWID.size() - 1);
  for (const std::string& entry : m_ExpanderWWIDs) {
    const std::string detail = formatString("Expected = %s, Actual = %s", m_WWID.c_str(), entry.c_str());
    if (entry.size() < 8) throw ZunError("Invalid WWID", detail, "");
    if (entry.substr(0, entry.size() - 1) != expected) throw ZunError("Data Mismatch", detail, "");
  }
  return true;
}

// ---- the two sides ----

VerifyWWIDsBetweenBricks::VerifyWWIDsBetweenBricks(QaciDevice* controller)
    : Test("VerifyWWIDsBetweenBricks", controller), m_Controller(controller) {
  caption = getLocalizedString("Verify WWIDs between two sides");
  description = getLocalizedString(
      "Verify the differece between the WWIDs stored in the NVRAM of each side of the box is greater than or  equal "
      "to the user spefied value");
  interactive = true;
}

void VerifyWWIDsBetweenBricks::Assign(const Persistent& other) { assignSameClass(this, other); }

void VerifyWWIDsBetweenBricks::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(m_Controller);
  else
    stream.input().readBackReference(m_Controller);
}

void VerifyWWIDsBetweenBricks::SetParameters() {
  m_BaseAddressDifference.Init(
      "wwidBaseAddressDifference", getLocalizedString("WWID base address difference"),
      getLocalizedString("Difference between the base addresses of WWIDs of expanders in each brick"), 128, 0, 1024);
  AddParameter(&m_BaseAddressDifference);
}

bool VerifyWWIDsBetweenBricks::DoRun(XmlObject&) {
  constexpr char failure[] = "Verify WWIDs between two sides";
  TestComponent* component = currentTestComponent;
  if (!component) throw ZunError("TestComponent points to NULL", "Why is this null?", "");
  std::vector<std::string> sides;
  for (Device* d : component->GetDevices())
    if (auto* backplane = dynamic_cast<QaciBackPlane*>(d)) sides.push_back(backplane->GetWwid());
  if (sides.size() < 2 || sides.size() > 4) throw ZunError(failure, "Did not find two sides", "");
  const std::string& w0 = sides[0];
  const std::string& w1 = sides[1];
  if (w0.size() < 16 || w1.size() < 16) throw ZunError(failure, formatString("%s, %s", w0.c_str(), w1.c_str()), "");
  if (w0.compare(0, 8, w1, 0, 8) != 0) throw ZunError(failure, "first 4 bytes did not match", "");
  // The low words are unsigned: one from 80000000h on is a base address like any other.
  const std::int64_t a = parseulong(w0.substr(w0.size() - 8), 16);
  const std::int64_t b = parseulong(w1.substr(w1.size() - 8), 16);
  if (std::llabs(a - b) < m_BaseAddressDifference.GetValue())
    throw ZunError(failure, "Difference between the WWIDs is not within the user defined range", "");
  return true;
}
