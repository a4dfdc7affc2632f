#include "tc/storage/tests/enclosures/wellnesstests.h"

#include <cctype>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

ZUN_REGISTER_PERSISTENT(SESWellnessLogTrackingTest);

SESWellnessLogTrackingTest::SESWellnessLogTrackingTest() : Test("", nullptr) { interactive = true; }

SESWellnessLogTrackingTest::SESWellnessLogTrackingTest(const std::string& name, const std::string& testCaption,
                                                       const std::string& testDescription, QaciDevice* device,
                                                       std::uint8_t code)
    : Test(name, device), controller(device), partCode(code), buffer(readLength, 0), m_BuffSize(readLength) {
  caption = testCaption;
  description = testDescription;
  interactive = true;
}

// The working buffer is sized, not copied.
SESWellnessLogTrackingTest::SESWellnessLogTrackingTest(const SESWellnessLogTrackingTest& other)
    : Test(other),
      controller(other.controller),
      partCode(other.partCode),
      buffer(other.m_BuffSize, 0),
      m_BuffSize(other.m_BuffSize),
      enclosureIndex(other.enclosureIndex) {}

void SESWellnessLogTrackingTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void SESWellnessLogTrackingTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBackReference(controller);
    out.writeByte(partCode);
    out.writeInt16(static_cast<std::int16_t>(m_BuffSize));
    out.writeInt16(enclosureIndex);
    return;
  }
  iptstream& in = stream.input();
  in.readBackReference(controller);
  partCode = in.readByte();
  m_BuffSize = in.readUInt16();
  enclosureIndex = in.readInt16();
  buffer.assign(m_BuffSize, 0);
}

void SESWellnessLogTrackingTest::SetParameters() {
  auto text = [this](StringParameter& p, const char* name, const char* c, const char* d) {
    p.Init(name, getLocalizedString(c), getLocalizedString(d), "");
    AddParameter(&p);
  };
  text(ictCode, "verifyICTCode", "ICT Status value", "Verify ICT Status value (S/P/F) is written to the Wellness Log");
  text(fbtCode, "verifyFBTCode", "FBT Status value", "Verify FBT Status value (S/P/F) is written to the Wellness Log");
  text(sysCode, "verifySYSCode", "SYS Status value", "Verify SYS Status value (S/P/F) is written to the Wellness Log");
  text(ctoCode, "verifyCTOCode", "CTO Status value", "Verify CTO Status value (S/P/F) is written to the Wellness Log");
}

bool SESWellnessLogTrackingTest::DoRun(XmlObject&) {
  buffer.assign(m_BuffSize, 0);
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  // A failed read leaves the buffer cleared: a set station then finds no log.
  part.ReadNVRAM(buffer.data(), m_BuffSize);
  if (m_BuffSize > buffer.size()) m_BuffSize = static_cast<std::uint16_t>(buffer.size());
  buffer.resize(m_BuffSize);
  bool any = false;
  const struct {
    const StringParameter& parameter;
    void (SESWellnessLogTrackingTest::*check)() const;
  } stations[] = {{ictCode, &SESWellnessLogTrackingTest::VerifyIctStatus},
                  {fbtCode, &SESWellnessLogTrackingTest::VerifyFbtStatus},
                  {sysCode, &SESWellnessLogTrackingTest::VerifySysStatus},
                  {ctoCode, &SESWellnessLogTrackingTest::VerifyCtoStatus}};
  for (const auto& s : stations) {
    if (s.parameter.GetValue().empty()) continue;
    any = true;
    (this->*s.check)();
  }
  if (!any) throw ZunError("No condition was selected to verify data.", "", "");
  return true;
}

void SESWellnessLogTrackingTest::VerifyIctStatus() const { verify(ictCode, "ICT"); }
void SESWellnessLogTrackingTest::VerifyFbtStatus() const { verify(fbtCode, "FBT"); }
void SESWellnessLogTrackingTest::VerifySysStatus() const { verify(sysCode, "SYS"); }
void SESWellnessLogTrackingTest::VerifyCtoStatus() const { verify(ctoCode, "CTO"); }

void SESWellnessLogTrackingTest::verify(const StringParameter& parameter, const char* station) const {
  const std::string value = parameter.GetValue();
  const char expected = value.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  if (expected != 'F' && expected != 'P' && expected != 'S')
    throw ZunError(std::string("Invalid ") + station + " code", "", "");
  char actual = 0;
  if (!wellnesslog::StatusInImage(buffer.data(), buffer.size(), station, actual))
    throw ZunError("No Wellness Log found", "", "");
  if (actual == expected) return;
  // A missing entry has no letter: the text ends after "actual=".
  std::string text = std::string("expected=") + expected + ", actual=";
  if (actual) text += actual;
  throw ZunError(std::string(station) + " Code mismatch", text, "");
}
