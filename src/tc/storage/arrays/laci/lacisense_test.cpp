// A pass-through's CHECK CONDITION as the controller reports it, beside sg_decode_sense's reading of the
// sense data the drive returned: the clause names the same key and additional sense.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "dmidecode.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/scsi/scsisense.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

using lacitest::Bytes;

TEST(LaciPassThroughSense, ScsiCacAsSgDecodeSenseReadsIt) {
  if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils";
  testsupport::TempWriteDir write;
  struct Case {
    Bytes sense;
    const char* clause;
    const char* key;         // the tool's name of the key in the clause
    const char* additional;  // the tool's text of ASC and ASCQ in the clause
    const char* at = "";     // the block a valid information field names
  } cases[] = {
      {{0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}, "Key=3 Code=112 Asc=17 Acq=0",
       "Medium Error", "Unrecovered read error"},
      {{0xF0, 0, 0x05, 0, 0, 0x10, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0}, "Key=5 Code=240 Asc=36 Acq=0",
       "Illegal Request", "Invalid field in cdb", " [LBA=4096]"},
      {{0x71, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 0}, "Key=2 Code=113 Asc=4 Acq=1",
       "Not Ready", "Logical unit is in process of becoming ready"},
      // Descriptor format: key, ASC and ASCQ in the header.
      {{0x72, 0x06, 0x29, 0x00, 0, 0, 0, 0}, "Key=6 Code=114 Asc=41 Acq=0", "Unit Attention",
       "Power on, reset, or bus device reset occurred"},
      {{0x70, 0, 0x04, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x44, 0x00, 0, 0, 0, 0}, "Key=4 Code=112 Asc=68 Acq=0",
       "Hardware Error", "Internal target failure"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    // The firmware reports the drive's sense in the record's fields.
    Bytes sense = c.sense;
    sense.resize(scsiSenseSize);
    const SenseFields fields = readSenseFields(sense.data());
    lacitest::LaciPort port;
    port.passThrough = [&](std::uint8_t* r, std::uint32_t) {
      using namespace arraychannel;
      r[laciScsiCompletion] = 1;
      r[laciScsiStatus] = 2;
      r[laciScsiMachineError] = 18;
      r[laciScsiSenseKey] = fields.key;
      r[laciScsiSenseCode] = sense[0];
      r[laciScsiAsc] = fields.asc;
      r[laciScsiAscq] = fields.ascq;
      // The information field as the firmware copies it (bytes 3-6 of fixed-format sense).
      platform::writeLe32(r + laciScsiSenseInformation,
                          static_cast<std::uint32_t>(sense[3] << 24 | sense[4] << 16 | sense[5] << 8 | sense[6]));
    };
    LaciDevice controller(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
    ScsiDevice drive("disk", &controller, 0, 3, 0, nullptr, false);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
    Bytes data(512);
    std::string text;
    try {
      controller.PassThrough(drive, cdb, sizeof cdb, data.data(), 512, ScsiDevice::dataIn);
    } catch (const ZunError& error) {
      text = error.text;
    }
    EXPECT_EQ(text, std::string("LACI -> disk") + c.at + ": SCSI_CAC: " + c.clause);
    const storagetest::DecodedSense tool = storagetest::decodeSense(c.sense, write.file("sense" + std::to_string(n++)));
    EXPECT_EQ(tool.key, c.key);
    EXPECT_EQ(tool.additional, c.additional);
  }
}

}  // namespace
