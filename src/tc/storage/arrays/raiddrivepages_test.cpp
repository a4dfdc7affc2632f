/*
 * Feeds handmade identify and MnP replies to the page builders and compares the names, order and
 * texts of the properties that come out. The Drive helper holds both buffers with their valid
 * flags and renders either page into a fresh element, so a test changes a few bytes and renders
 * again. Further tests cover the full read sequence with failing callbacks, the refusal of short
 * replies, the view made from real controller objects and the temperature limits. The last one
 * compares the log page reading with the sg_logs tool and is skipped where that is not installed.
 */
#include "tc/storage/arrays/raiddrivepages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using raiddrive::ControllerView;
using raiddrive::Replies;

// The three values are fibre, qaci and sasLinkRate, in the order ControllerView declares them.
const ControllerView parallelQaci{false, true, false};
const ControllerView sasQaci{false, true, true};
const ControllerView plainLaci{false, false, false};

// Both replies start zeroed, at full size and marked valid. Zero is not neutral: it stands for box
// 0, bay 0 and parallel SCSI, so tests that want no enclosure or drive type must set 255 or an
// unknown type.
struct Drive {
  Bytes phys = Bytes(laci::physicalDriveSize);
  Bytes mnp = Bytes(laci::monitorPerformanceSize);
  bool physValid = true;
  bool mnpValid = true;
  // Points into the two vectors, so the result must not outlive the drive or a resize of its
  // buffers. It is built anew on each call and therefore sees later changes of bytes and flags.
  Replies replies() const { return {phys.data(), phys.size(), physValid, mnp.data(), mnp.size(), mnpValid}; }
  XmlObject status(const ControllerView& controller) const {
    XmlObject element;
    raiddrive::AddStatusPage(element, replies(), controller);
    return element;
  }
  XmlObject counters() const {
    XmlObject element;
    raiddrive::AddCounterPage(element, replies());
    return element;
  }
};

// Names in the order they were added, so one comparison checks presence, absence and order
// together.
std::vector<std::string> keys(const XmlObject& element) {
  std::vector<std::string> out;
  for (const XmlObject& c : element.getChildren()) out.push_back(c.getAttribute("name"));
  return out;
}

std::string value(const XmlObject& element, const std::string& key) {
  for (const XmlObject& c : element.getChildren())
    if (c.getAttribute("name") == key) return c.getAttribute("value");
  return "<none>";
}

// The second row hides the connector because its first character is 0, although the second is 'A'.
// In the next two rows one unknown position, box or bay, hides both. The last row repeats the
// bytes of the first on a fibre controller and shows nothing.
TEST(RaidDriveStatusPage, ConnectorAndEnclosure) {
  struct Case {
    std::uint8_t connector[2], box, bay;
    bool fibre;
    std::vector<std::string> shown;
    const char* connectorText;
  } cases[] = {
      {{'1', 'I'}, 0, 3, false, {"Connector", "Box", "Bay"}, "1I"},
      {{0, 'A'}, 1, 2, false, {"Box", "Bay"}, "<none>"},
      {{'2', 'E'}, 255, 3, false, {"Connector"}, "2E"},
      {{'2', 'E'}, 3, 255, false, {"Connector"}, "2E"},
      {{'1', 'I'}, 0, 3, true, {}, "<none>"},
  };
  for (const Case& c : cases) {
    Drive d;
    // Keeps the error counters and the presence flag out of the compared list.
    d.mnpValid = false;
    d.phys[laci::physicalConnector] = c.connector[0];
    d.phys[laci::physicalConnector + 1] = c.connector[1];
    d.phys[laci::physicalBox] = c.box;
    d.phys[laci::physicalBay] = c.bay;
    d.phys[laci::physicalDeviceType] = 7;  // no drive type
    ControllerView controller = plainLaci;
    controller.fibre = c.fibre;
    const XmlObject element = d.status(controller);
    EXPECT_EQ(keys(element), c.shown) << c.connectorText;
    EXPECT_EQ(value(element, "Connector"), c.connectorText);
    // True for the first row alone, where box 0 must appear as "0" and not be taken for missing.
    if (c.shown.size() == 3) {
      EXPECT_EQ(value(element, "Box"), "0");
      EXPECT_EQ(value(element, "Bay"), "3");
    }
  }
}

// The flag rows set more than one bit to test precedence: speed flags 09h must give Ultra-320 over
// Ultra-160, and 01h must win over drive flags FFh. The row with 37h and 06h sets the bits that
// carry no speed, so it must fall through to asynchronous. The rows with link rates 0 and 4 both
// end as unknown.
TEST(RaidDriveStatusPage, DriveTypeBusSpeedAndLinkRate) {
  struct Case {
    std::uint8_t type, driveFlags, speedFlags, linkRate;
    ControllerView controller;
    const char *driveType, *speedKey, *speed;
  } cases[] = {
      {0, 0, 0x09, 0, parallelQaci, "SCSI Hard Drive", "ScsiBusSpeed", "Ultra-320 (320 MHz)"},
      {0, 0xFF, 0x01, 0, parallelQaci, "SCSI Hard Drive", "ScsiBusSpeed", "Ultra-160 or Ultra-3 SCSI (160 MHz)"},
      {0, 0xC8, 0, 0, parallelQaci, "SCSI Hard Drive", "ScsiBusSpeed", "Ultra-2 SCSI or Fast-40 (40 MHz)"},
      {0, 0x48, 0, 0, parallelQaci, "SCSI Hard Drive", "ScsiBusSpeed", "Ultra SCSI or Fast-20 (20 MHz)"},
      {0, 0x0C, 0, 0, parallelQaci, "SCSI Hard Drive", "ScsiBusSpeed", "Fast (10 MHz)"},
      {0, 0x37, 0x06, 0, parallelQaci, "SCSI Hard Drive", "ScsiBusSpeed", "Asynchronous (less than 10 MHz)"},
      {2, 0, 0, 9, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "3.0 Gbps"},
      {1, 0, 0, 8, sasQaci, "SATA Hard Disk", "negotiatedLinkRate", "1.5 Gbps"},
      {2, 0, 0, 10, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "6.0 Gbps"},
      {2, 0, 0, 0, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "Link rate unknown"},
      {2, 0, 0, 1, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "Phy disabled"},
      {2, 0, 0, 2, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "Negotiation failed"},
      {2, 0, 0, 3, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "SATA spin-up hold"},
      {2, 0, 0, 4, sasQaci, "SAS Hard Drive", "negotiatedLinkRate", "Link rate unknown"},
      {3, 0, 0x08, 9, sasQaci, "<none>", "negotiatedLinkRate", "3.0 Gbps"},
      // A LACI controller that is not a QACI one shows neither.
      {2, 0xFF, 0x08, 9, plainLaci, "SAS Hard Drive", "ScsiBusSpeed", "<none>"},
  };
  for (const Case& c : cases) {
    Drive d;
    d.mnpValid = false;
    d.phys[laci::physicalConnector] = 0;
    // With the connector at 0 and the box unknown, drive type and speed are the properties left to
    // count below.
    d.phys[laci::physicalBox] = 255;
    d.phys[laci::physicalDeviceType] = c.type;
    d.phys[laci::physicalDriveFlags] = c.driveFlags;
    d.phys[laci::physicalSpeedFlags] = c.speedFlags;
    d.phys[laci::physicalLinkRate] = c.linkRate;
    // A different, valid code for the next phy: reading it by mistake would turn "3.0 Gbps" into
    // "6.0 Gbps".
    d.phys[laci::physicalLinkRate + 1] = 10;  // only phy 0 counts
    const XmlObject element = d.status(c.controller);
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(value(element, "driveType"), c.driveType);
    EXPECT_EQ(value(element, c.speedKey), c.speed);
    // Each expected text that does not start with '<' counts as one property. Most rows want 2;
    // the row with type 3 and the plain LACI row want 1, which also catches a link rate and a bus
    // speed shown together.
    EXPECT_EQ(element.getChildren().size(), std::size_t((c.driveType[0] != '<') + (c.speed[0] != '<')));
  }
}

TEST(RaidDriveStatusPage, ErrorCountersAndPresence) {
  Drive d;
  d.phys[laci::physicalBox] = 255;
  // An unknown type, with the unknown box and the zeroed connector, leaves no identify property on
  // the page except the presence flag.
  d.phys[laci::physicalDeviceType] = 9;
  d.phys[laci::physicalDriveFlags] = laci::drivePresentAndOperational;
  // The largest value must print as eight digits, neither signed nor cut.
  platform::writeLe32(&d.mnp[laci::mnpReadErrorsHard], 0xFFFFFFFF);
  platform::writeLe32(&d.mnp[laci::mnpReadErrorsRetryRecovered], 0x12);
  platform::writeLe32(&d.mnp[laci::mnpWriteErrorsHard], 1);
  platform::writeLe32(&d.mnp[laci::mnpWriteErrorsRetryRecovered], 0xABCDEF);
  platform::writeLe32(&d.mnp[laci::mnpPredictiveFailureErrors], 7);
  XmlObject element = d.status(plainLaci);
  // The five counters keep the order of the data, and the presence flag follows them.
  EXPECT_EQ(keys(element), (std::vector<std::string>{"ReadErrorsHard", "ReadErrorsRR", "WriteErrorsHard",
                                                      "WriteErrorsRR", "PredictiveFailureErrors", "PresAndOper"}));
  EXPECT_EQ(value(element, "ReadErrorsHard"), "ffffffff");
  EXPECT_EQ(value(element, "ReadErrorsRR"), "00000012");
  EXPECT_EQ(value(element, "WriteErrorsRR"), "00abcdef");
  EXPECT_EQ(value(element, "PredictiveFailureErrors"), "00000007");
  EXPECT_EQ(value(element, "PresAndOper"), "Yes");
  // Properties of kind 0 carry no techDetail mark, unlike those of the counter page.
  for (const XmlObject& p : element.getChildren()) EXPECT_EQ(p.getAttribute("techDetail"), "");
  // Without a valid identify reply the flag is read from the cleared buffer.
  d.physValid = false;
  // Matches what the drive holds after a failed request: a cleared buffer, not the previous reply.
  // The presence flag is read without regard to physConfigValid, so old bytes would still give
  // "Yes".
  d.phys.assign(d.phys.size(), 0);
  element = d.status(plainLaci);
  EXPECT_EQ(keys(element).size(), 6u);
  EXPECT_EQ(value(element, "PresAndOper"), "No");
  // Nor from no buffer at all.
  Replies none;
  // The identify pointer stays null here, so the presence test must check it before it reads the
  // flag byte.
  none.mnp = d.mnp.data();
  none.mnpSize = d.mnp.size();
  none.mnpValid = true;
  XmlObject bare;
  raiddrive::AddStatusPage(bare, none, plainLaci);
  EXPECT_EQ(value(bare, "PresAndOper"), "No");
}

// Covers the three counter widths and the order of the page: three identify properties followed by
// the 18 counters that the status page does not show.
TEST(RaidDriveCounterPage, SmartFlagsAndCounters) {
  Drive d;
  d.phys[laci::physicalSmartFlags] = laci::smartSupported;
  d.phys[laci::physicalLastFailureReason] = 0x1A;
  platform::writeLe32(&d.mnp[laci::mnpReferenceTime], 0x10);
  // Writes the low half of an 8-byte counter; the high half stays zero, so sixteen digits ending
  // in 1234 are expected.
  platform::writeLe32(&d.mnp[laci::mnpSectorsRead], 0x1234);
  // Both halves are filled with ones, so a counter read as four bytes would show up as a wrong
  // text.
  platform::writeLe32(&d.mnp[laci::mnpSeekErrors], 0xFFFFFFFF);
  platform::writeLe32(&d.mnp[laci::mnpSeekErrors + 4], 0xFFFFFFFF);
  platform::writeLe16(&d.mnp[laci::mnpTimeouts], 0x0012);
  platform::writeLe16(&d.mnp[laci::mnpBadTargetCount], 0xFFFF);
  platform::writeLe32(&d.mnp[laci::mnpHotPlugCount], 3);
  XmlObject element = d.counters();
  const std::vector<std::string> order = {
      "SMARTsprt", "SMARTenabld", "LastFailureReason", "ReferenceTime", "SectorsRead", "ReadErrorsCorr",
      "SectorsWritten", "SeekCount", "SeekErrors", "Timeouts", "Recovers", "RecoversFailedRead",
      "RecoversFailedWrite", "FormatErrors", "NotReadyFailures", "BusFaults", "HotPlugCount", "MediaFailures",
      "HardwareErrors", "AbortedCommandFailures", "BadTargetCount"};
  EXPECT_EQ(keys(element), order);
  const std::pair<const char*, const char*> values[] = {
      {"SMARTsprt", "Yes"},          {"SMARTenabld", "No"},
      {"LastFailureReason", "1ah"},  {"ReferenceTime", "00000010"},
      {"SectorsRead", "0000000000001234"}, {"SeekErrors", "ffffffffffffffff"},
      {"Timeouts", "0012"},          {"BadTargetCount", "ffff"},
      {"HotPlugCount", "00000003"},  {"FormatErrors", "0000"},
  };
  for (const auto& [key, text] : values) EXPECT_EQ(value(element, key), text) << key;
  // The kind used for this page appears in the element as techDetail "1".
  for (const XmlObject& p : element.getChildren()) EXPECT_EQ(p.getAttribute("techDetail"), "1");
  EXPECT_EQ(element.getChildren()[0].getAttribute("caption"), "Drive Supports S.M.A.R.T. Predictive Failure");

  // Replaces the supported bit with the enabled one, which shows that each property follows its
  // own bit and neither implies the other.
  d.phys[laci::physicalSmartFlags] = laci::smartEnabled;
  element = d.counters();
  EXPECT_EQ(value(element, "SMARTsprt"), "No");
  EXPECT_EQ(value(element, "SMARTenabld"), "Yes");
}

// The whole sequence as the drive runs it: a failed read leaves only its own properties out.
TEST(RaidDriveProperties, FailedRepliesLeaveTheirPropertiesOut) {
  // The counts are sums of page parts: 3 identify properties and 6 from the MnP data on the status
  // page, then 3 identify properties and 18 counters on the counter page. A full run gives 30, a
  // failed MnP read 3 + 3 = 6, a failed identify read 6 + 18 = 24.
  struct Case {
    bool mnpFails, physFails;
    int mode;
    std::size_t count;
  } cases[] = {
      {false, false, 0, 3 + 6 + 3 + 18}, {true, false, 0, 3 + 3}, {false, true, 0, 6 + 18},
      {true, true, 0, 0},                {false, false, 1, 0},
  };
  for (const Case& c : cases) {
    Drive d;
    // The callbacks alone raise these flags, so the pages can show data only if the replies are
    // fetched after the reads.
    d.physValid = d.mnpValid = false;
    d.phys[laci::physicalConnector] = '1';
    d.phys[laci::physicalConnector + 1] = 'I';
    // An unknown bay removes both enclosure properties, which leaves connector, drive type and bus
    // speed as the three.
    d.phys[laci::physicalBay] = 255;
    d.phys[laci::physicalDeviceType] = 2;
    int reads = 0;
    XmlObject element;
    raiddrive::AddArrayDriveProperties(
        element, c.mode, 1, 4,
        [&] {
          // Counted before the throw, so a failed read is included and the expected 2 proves that
          // the second read ran after the first one failed.
          ++reads;
          if (c.mnpFails) throw ZunError("LACI driver reported problem", "A0h", "");
          d.mnpValid = true;
        },
        [&] {
          ++reads;
          if (c.physFails) throw ZunError("LACI driver reported problem", "15h", "");
          d.physValid = true;
        },
        [&] { return d.replies(); }, parallelQaci);
    // A non-zero mode must not call either callback.
    EXPECT_EQ(reads, c.mode ? 0 : 2);
    EXPECT_EQ(element.getChildren().size(), c.count) << c.mnpFails << c.physFails << c.mode;
    if (c.mnpFails && !c.physFails) {
      // The bus speed is shown for a SAS drive type because the controller view, not the device
      // type, chooses between speed and link rate.
      EXPECT_EQ(keys(element), (std::vector<std::string>{"Connector", "driveType", "ScsiBusSpeed", "SMARTsprt",
                                                          "SMARTenabld", "LastFailureReason"}));
    }
  }
}

TEST(RaidDriveReplies, ShortRepliesAreRefused) {
  // Each short buffer is one byte below the size its page needs: 1792 of 1793 and 211 of 212.
  Bytes phys(laci::physicalFieldsEnd - 1), mnp(laci::mnpFieldsEnd - 1), full(laci::physicalDriveSize);
  // The third row pairs a null pointer with a size of 2048, which must be reported as 0 bytes. The
  // last two leave the identify reply invalid so that the MnP check is the one reached.
  struct Case {
    Replies replies;
    bool counters;
    const char* text;
  } cases[] = {
      {{phys.data(), phys.size(), true, nullptr, 0, false}, false, "Identify physical drive: 1792 bytes, 1793 needed"},
      {{phys.data(), phys.size(), true, nullptr, 0, false}, true, "Identify physical drive: 1792 bytes, 1793 needed"},
      {{nullptr, 2048, true, nullptr, 0, false}, false, "Identify physical drive: 0 bytes, 1793 needed"},
      {{full.data(), full.size(), false, mnp.data(), mnp.size(), true}, false,
       "Monitor and performance data: 211 bytes, 212 needed"},
      {{full.data(), full.size(), false, mnp.data(), mnp.size(), true}, true,
       "Monitor and performance data: 211 bytes, 212 needed"},
  };
  for (const Case& c : cases) {
    XmlObject element;
    try {
      if (c.counters)
        raiddrive::AddCounterPage(element, c.replies);
      else
        raiddrive::AddStatusPage(element, c.replies, sasQaci);
      // Reached when the builder did not throw; the macro records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "LACI controller reply is too short");
      EXPECT_EQ(error.text, c.text);
    }
  }
  XmlObject element;
  // The two single-property builders check the size themselves, since they can be called without
  // the status page. Both sizes are below the real length of the buffer.
  EXPECT_THROW(raiddrive::AddDriveTypeProperty(element, phys.data(), 121), ZunError);
  // Needs a QACI view: with a plain LACI one the function returns before it checks the size.
  EXPECT_THROW(raiddrive::AddBusSpeedProperty(element, phys.data(), 1000, sasQaci), ZunError);
  // A reply that is not valid is not read, whatever its size.
  raiddrive::AddCounterPage(element, {phys.data(), 3, false, mnp.data(), 3, false});
  // Still empty after the two refused calls above as well, so those threw before adding a
  // property.
  EXPECT_TRUE(element.getChildren().empty());
}

// The controllers are built without a port, and the family is decided by the board id written into
// their identify data. The same class must give a bus speed view for one id and a link rate view
// for the other.
TEST(RaidDriveView, ControllerKinds) {
  LaciDevice laci("LACI");
  EXPECT_FALSE(raiddrive::ViewOf(&laci).qaci);
  EXPECT_FALSE(raiddrive::ViewOf(nullptr).qaci);
  QaciDevice parallel("QACI");
  // Stored little-endian in the controller's identify buffer, and set before ViewOf asks for the
  // family.
  platform::writeLe32(parallel.IdControllerData() + laci::boardId, 0x40700E10);
  ControllerView view = raiddrive::ViewOf(&parallel);
  EXPECT_TRUE(view.qaci);
  EXPECT_FALSE(view.sasLinkRate);
  EXPECT_FALSE(view.fibre);
  QaciDevice sas("QACI");
  platform::writeLe32(sas.IdControllerData() + laci::boardId, 0x3234103D);
  EXPECT_TRUE(raiddrive::ViewOf(&sas).sasLinkRate);
}

// ---- temperature ----

TEST(RaidDriveTemperature, LogPageThenIdentifyReply) {
  // Bytes 2 and 3 are read low byte first: 00 0C gives 3072 and 00 08 gives 2048, both accepted,
  // while 0C 00 gives 12 and is below 16. The rows with 255 and 0 have a good length, so the
  // temperature itself is what fails; 254 is the highest one taken.
  struct Case {
    Bytes page;
    std::optional<std::uint8_t> expected;
  } cases[] = {
      {{0x2F, 0, 0x00, 0x0C, 0, 0, 3, 8, 0, 0, 40, 65}, 40},   // 0C00h read: taken
      {{0x2F, 0, 0x0C, 0x00, 0, 0, 3, 8, 0, 0, 40, 65}, std::nullopt},  // 12: too small
      {{0x2F, 0, 0x00, 0x00, 0, 0, 3, 8, 0, 0, 40, 65}, std::nullopt},
      {{0x2F, 0, 0x00, 0x08, 0, 0, 3, 4, 0, 0, 255, 65}, std::nullopt},
      {{0x2F, 0, 0x00, 0x08, 0, 0, 3, 4, 0, 0, 0, 65}, std::nullopt},
      {{0x2F, 0, 0x00, 0x08, 0, 0, 3, 4, 0, 0, 254, 65}, 254},
      {{0x2F, 0, 0x00, 0x08, 0, 0, 3, 4, 0, 0}, std::nullopt},  // ends before byte 10
      {{}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raiddrive::InformationalExceptionsTemperature(c.page.data(), c.page.size()), c.expected);

  Bytes phys(laci::physicalDriveSize);
  // Pairs of stored byte and expected answer around both limits: 1 and 254 pass, 0 and 255 give 0.
  const std::pair<std::uint8_t, std::uint8_t> identify[] = {{0, 0}, {1, 1}, {37, 37}, {254, 254}, {255, 0}};
  for (const auto& [stored, answer] : identify) {
    phys[laci::physicalTemperature] = stored;
    EXPECT_EQ(raiddrive::PhysicalDriveTemperature(phys.data(), phys.size()), answer);
  }
  // The size equals the offset of the temperature byte, so that byte is just outside the reply,
  // and 0 is expected although the buffer holds more.
  EXPECT_EQ(raiddrive::PhysicalDriveTemperature(phys.data(), laci::physicalTemperature), 0);
  EXPECT_EQ(raiddrive::PhysicalDriveTemperature(nullptr, 0), 0);
}

// The same informational-exceptions pages as sg_logs reads their current temperature.
TEST(RaidDriveTemperature, LogPageAsSgLogsReadsIt) {
  if (!dmidecode::installed("sg_logs")) GTEST_SKIP() << "sg3-utils";
  testsupport::TempWriteDir write;
  struct Case {
    std::uint8_t degrees;
    const char* sgLogs;
    int ours;  // -1: none, the identify reply is asked
  } cases[] = {
      {30, "Current temperature = 30 C", 30},
      {1, "Current temperature = 1 C", 1},
      {254, "Current temperature = 254 C", 254},
      {255, "Current temperature = <not available>", -1},
      // Known difference: the tool shows 0 degrees, the drive takes 0 as not reported.
      {0, "Current temperature = 0 C", -1},
  };
  for (const Case& c : cases) {
    // A four-byte page header followed by eight bytes of parameter data, with the temperature at
    // byte 10, as in the table test above.
    const Bytes page = {0x2F, 0, 0x00, 0x08, 0, 0, 0x03, 0x04, 0, 0, c.degrees, 65};
    // One file per temperature, so the cases do not overwrite each other.
    const std::string file = write.file("ie" + std::to_string(c.degrees));
    dmidecode::writeBytes(file, page);
    // The tool decodes the page from the file, so no drive is needed.
    const std::string out = dmidecode::runTool({"sg_logs", "-t", "--in=" + file, "--raw"});
    EXPECT_NE(out.find(c.sgLogs), std::string::npos) << out;
    const auto ours = raiddrive::InformationalExceptionsTemperature(page.data(), page.size());
    // -1 cannot be a stored byte, so it marks an empty result without hiding a real temperature.
    EXPECT_EQ(ours ? int(*ours) : -1, c.ours);
  }
}

}  // namespace
