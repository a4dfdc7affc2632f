/*
 * Runs one shared check, which loads a range list and walks its entries until one covers the
 * value, and leaves the differences to two small classes. Each supplies a constant record of file
 * name, tags, minimum lengths and messages, plus a comparison that relies on those lengths having
 * been checked first. A run either returns true or ends in a thrown error.
 */
#include "tc/storage/tests/identitytests.h"

#include "common/debugoutput.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "tc/framework/parameter.h"
#include "tc/storage/arrays/qacidevice.h"

ZUN_REGISTER_PERSISTENT(wwidRangeCheckTest);
ZUN_REGISTER_PERSISTENT(macRangeCheckTest);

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

// Reading has to mirror writing field for field: the base class's part, the controller, the value,
// then the source flag as one byte.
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

// A value marked as coming from the device is empty here, so a class that doesn't override this
// ends in the format error.
std::string IdentityRangeTest::ActualValue() const { return m_ReadFromDevice ? std::string() : m_Value; }

bool IdentityRangeTest::DoRun(XmlObject&) {
  const Kind& k = GetKind();
  XmlObject ranges;
  if (!ranges.loadFromFile(k.file)) throw ZunError("File not found", k.file, "");
  if (ranges.getName() != k.root) throw ZunError(k.rootError, "", "");
  const std::string actual = ActualValue();
  // Keeps Matches inside the value, since the MAC comparison indexes characters 0 to 5. This error
  // carries no file name, unlike the one for a short entry.
  if (actual.size() < k.shortestValue) throw ZunError(k.formatError, "", "");
  // Entries are judged in file order and the first match ends the run, so a short entry fails it
  // only when it stands before the match. A list without entries falls through to the no-match
  // error.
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
  // A null controller yields an empty string, which DoRun refuses as shorter than 8.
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
  // Positions 2 and 5 are skipped, so 0A:1B:2C and 0A-1B-2C both cover 0A1B2C3D4E5F. Without
  // separators, 0A1B2C000000 is read as 0AB200 and misses.
  const std::size_t at[] = {0, 1, 3, 4, 6, 7};
  for (std::size_t i = 0; i < 6; ++i)
    if (entry[at[i]] != value[i]) return false;
  return true;
}
