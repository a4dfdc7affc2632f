/*
 * Checks a backplane's NVRAM bytes for agreement with each other and with the manufacturing
 * record. DoRun copies the bytes from the device into the nvram member, and the checks then work
 * on that copy alone. Each check throws at its first disagreement, so a run reports one mismatch
 * at most and returns true only when all have passed. The revision checks share
 * GetManufacturingAutorev, which finds its record through the tag parser instead of at a fixed
 * offset.
 */
#include "tc/storage/tests/nvramtests.h"

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "common/zunerror.h"
#include "tc/storage/arrays/vknvramparser.h"
#include "tc/storage/backplanes/picbackplane.h"

ZUN_REGISTER_PERSISTENT(PICBackplaneNVRAMTest);

namespace {

constexpr char configurationError[] = "PIC Backplane Configuration Error";

// Does not return, so callers need no code after it. The title leads the detail text, as in "BIF
// PIC ID Mismatch:Expected=7,Actual=5".
[[noreturn]] void mismatch(const char* title, const std::string& expected, const std::string& actual) {
  debugPrint("%s: actual=%s, expected=%s\n", title, actual.c_str(), expected.c_str());
  throw ZunError(configurationError, std::string(title) + ":Expected=" + expected + ",Actual=" + actual, "");
}

// The byte that makes the range (the checksum's own byte left out) add up to 0.
std::uint8_t expectedChecksum(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t last,
                              std::size_t checksumAt) {
  unsigned sum = 0;
  for (std::size_t i = first; i <= last; ++i)
    if (i != checksumAt) sum += bytes[i];
  // A sum of 0x1F5 leaves 0xF5 and gives 0x0B, as 0xF5 + 0x0B = 0x100. A sum that is already a
  // multiple of 0x100 gives 0x100, which the cast turns into 0.
  return static_cast<std::uint8_t>(0x100 - sum % 0x100);
}

// The revision packing of the AutoRev and CLD bytes.
std::uint8_t packedRevision(std::uint8_t b) {
  return static_cast<std::uint8_t>((b >> 5) << 3 | (b >> 7) << 2 | b >> 6);
}

std::string hex(std::uint8_t value) { return formatString("%x", value); }

// A failed read leaves no bytes; a short one would be read past its end.
void requireData(const std::vector<std::uint8_t>& bytes) {
  // The highest index the checks read is 132, the end of the CLD range, hence the minimum of 133
  // bytes. A wider range needs a larger checkedSize.
  if (bytes.size() >= PICBackplaneNVRAMTest::checkedSize) return;
  debugPrint("PIC backplane NVRAM data: %u bytes\n", static_cast<unsigned>(bytes.size()));
  throw ZunError("NVRAM Data Not Available", "", "");
}

}  // namespace

PICBackplaneNVRAMTest::PICBackplaneNVRAMTest(Device* device) : Test("picBackplaneNVRAMTest", device) {
  caption = getLocalizedString("PIC Backplane Configuration Test");
  description = getLocalizedString("Reads PIC backplane NVRAM and verifies configuration settings");
}

void PICBackplaneNVRAMTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void PICBackplaneNVRAMTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  picbackplane::streamBytes(stream, storing, nvram);
}

bool PICBackplaneNVRAMTest::DoRun(XmlObject&) {
  auto* backplane = GetDeviceAs<PIC_Backplane>();
  try {
    // Thrown inside the try on purpose of the flow below: a missing backplane and a failed read
    // both leave as the same "NVRAM Data Not Available" error.
    if (!backplane) throw ZunError("no PIC backplane", "", "");
    nvram = backplane->GetNvramData();
  } catch (...) {
    debugPrint("GetNVRAMData() failure");
    throw ZunError("NVRAM Data Not Available", "", "");
  }
  requireData(nvram);
  // The order decides which error is reported when several things disagree: BIF before CLD, and
  // checksum before revision.
  PerformBIFChecksum();
  PerformBIFRevision();
  PerformBIFPicId();
  PerformCLDChecksum();
  PerformCLDRevision();
  return true;
}

// Returns 0 when there are no bytes, no record or an empty record. It does not throw, so the
// revision checks then compare against 0.
std::uint8_t PICBackplaneNVRAMTest::GetManufacturingAutorev() const {
  if (nvram.empty()) return 0;
  VKNvramParser parser(nvram.data(), static_cast<int>(nvram.size()));
  std::uint8_t buffer[256] = {};
  std::uint16_t length = sizeof buffer;
  if (!parser.GetTagData(0, 14, 0, buffer, length, 0) || length == 0) {
    debugPrint("PICBackplaneNVRAMTest: no AutoRev record\n");
    return 0;
  }
  return packedRevision(buffer[0]);
}

void PICBackplaneNVRAMTest::PerformBIFChecksum() const {
  // Repeated in each check because they are public and SetNvramData accepts bytes of any length.
  requireData(nvram);
  // The range is inclusive, 101 to 116, with the checksum at 114. Bytes 115 and 116 also lie in
  // the CLD range, so a change to either affects both checksums.
  const std::uint8_t expected = expectedChecksum(nvram, 101, 116, 114);
  if (nvram[114] != expected) mismatch("BIF Checksum Mismatch", hex(expected), hex(nvram[114]));
}

void PICBackplaneNVRAMTest::PerformCLDChecksum() const {
  requireData(nvram);
  const std::uint8_t expected = expectedChecksum(nvram, 115, 132, 117);
  if (nvram[117] != expected) mismatch("CLD Checksum Mismatch", hex(expected), hex(nvram[117]));
}

void PICBackplaneNVRAMTest::PerformBIFRevision() const {
  requireData(nvram);
  const std::uint8_t a = nvram[115];
  const auto revision = static_cast<std::uint8_t>((a >> 4) << 3 | (a >> 6) << 2 | a >> 5);
  const std::uint8_t autorev = GetManufacturingAutorev();
  if (autorev != revision) mismatch("BIF Revision Mismatch", hex(revision), hex(autorev));
}

void PICBackplaneNVRAMTest::PerformCLDRevision() const {
  requireData(nvram);
  // The byte goes through the same packing as the AutoRev byte, so the two results can be compared
  // directly.
  const std::uint8_t revision = packedRevision(nvram[119]);
  const std::uint8_t autorev = GetManufacturingAutorev();
  if (autorev != revision) mismatch("CLD Revision Mismatch", hex(revision), hex(autorev));
}

void PICBackplaneNVRAMTest::PerformBIFPicId() const {
  requireData(nvram);
  // The ids are reported in decimal, unlike the other values. The CLD's id counts as the expected
  // one and the board's as the actual one.
  const std::string board = std::to_string(nvram[116]);
  const std::string cld = std::to_string(nvram[120]);
  if (board != cld) mismatch("BIF PIC ID Mismatch", cld, board);
}
