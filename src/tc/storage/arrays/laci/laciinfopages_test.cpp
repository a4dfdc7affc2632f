/*
 * Pins the exact texts, row orders and length limits of the LACI controller, subsystem and logical
 * drive pages. A test fills zeroed reply buffers at the layout's offsets, hands them to a
 * formatter and looks rows up by name in the XML tree that comes back. Replies and Parameters hold
 * those buffers; child, property, value and keys do the looking up. The formatters keep pointers
 * into the buffers, so a buffer has to outlive the formatter that reads it. One test drives a
 * LaciDevice instead, to show that its bytes are read when a page is built.
 */
#include "tc/storage/arrays/laci/laciinfopages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The result points into the parent's own children, so callers keep the parent in a named local
// for as long as they use it. Of several structures with one name the first wins; null when none
// matches.
const XmlObject* child(const XmlObject& parent, const std::string& name) {
  for (const XmlObject& c : parent.getChildren())
    if (c.getName() == "structure" && c.getAttribute("name") == name) return &c;
  return nullptr;
}

// Skips structures even when their name equals the key, so a nested block can't pass for a row.
// Looks at direct children only.
const XmlObject* property(const XmlObject& structure, const std::string& key) {
  for (const XmlObject& c : structure.getChildren())
    if (c.getName() == "property" && c.getAttribute("name") == key) return &c;
  return nullptr;
}

std::string value(const XmlObject& structure, const std::string& key) {
  const XmlObject* p = property(structure, key);
  return p ? p->getAttribute("value") : "<none>";
}

// The children's names in order: properties by key, structures by name.
std::vector<std::string> keys(const XmlObject& structure) {
  // Both kinds of child carry a "name" attribute, so one list shows where a nested structure
  // stands among the properties.
  std::vector<std::string> out;
  for (const XmlObject& c : structure.getChildren()) out.push_back(c.getAttribute("name"));
  return out;
}

// The terminating NUL is not written: a text ends only because the buffer behind it is zero, or at
// its field's width. Nothing checks the bounds, so offset plus length must fit the buffer.
void put(Bytes& bytes, std::size_t offset, const char* text) { std::memcpy(bytes.data() + offset, text, std::strlen(text)); }

// Zeroed replies of full layout size. A test sets just the fields it is about; the rest print as
// zeros or empty texts.
struct Replies {
  Bytes id = Bytes(laci::identifyControllerSize);
  Bytes subsystem = Bytes(laci::subsystemInfoSize);
  std::string revision = "1.00";
  bool known = false;
  // Uses the constructor for replies held elsewhere, so no LaciDevice is needed. The revision is
  // handed over apart from the firmware revision bytes in id, and a test can set the two
  // independently.
  ControllerInfoFormatter formatter() const {
    return ControllerInfoFormatter(id.data(), id.size(), subsystem.data(), subsystem.size(), revision, known);
  }
  // The formatter is a temporary; the returned tree lives on without it.
  XmlObject page() const {
    XmlObject parent;
    parent.setName("device");
    formatter().AddControllerInformation(parent);
    return parent;
  }
};

TEST(ControllerInfoTexts, FieldsToTexts) {
  Replies r;
  put(r.id, laci::firmwareRevision, "2.30");
  put(r.id, laci::romFirmwareRevision, "1A");  // a NUL in the third byte ends it
  put(r.id, laci::bootBlockRevision, "B123X");  // four characters at most
  // The drive maps print at least four hex digits and grow when the value needs more: 0x0000000F
  // gives "000Fh", 0x12345678 gives "12345678h".
  platform::writeLe32(&r.id[laci::drivePresentBitMap], 0x0000000F);
  platform::writeLe32(&r.id[laci::externalDriveBitMap], 0x12345678);
  platform::writeLe32(&r.id[laci::boardId], 0x3234103D);
  platform::writeLe32(&r.id[laci::nonDiskMap], 0);
  // Each word differs, so a swap of words or of bytes would show: word 7 is 0x7000 + 0xAB and
  // prints last, as "70AB". One "h" closes the whole row.
  for (int w = 0; w < 8; ++w) platform::writeLe16(&r.id[laci::bigDriveBitMap + 2 * w], static_cast<std::uint16_t>(0x1000 * w + 0xAB));
  // Byte offset 14 is word 7, the last of the eight.
  platform::writeLe16(&r.id[laci::bigNonDiskMap + 14], 0x8001);
  platform::writeLe16(&r.id[laci::taskFlags], 0x00C3);
  // Twelve distinct bytes, from 0x0F up to 0x10 * 11 + 0x0F = 0xBF, which still fits a byte.
  for (int i = 0; i < 12; ++i) r.id[laci::featuresSupported + i] = static_cast<std::uint8_t>(0x10 * i + 0x0F);
  put(r.id, laci::recoveryRomInactiveImageRevision, "0.98");
  r.id[laci::ppcToPciBridgeStatus] = 0x0A;
  // Padded to eight digits, "0000BEEFh", where the drive maps would stop at four.
  platform::writeLe32(&r.id[laci::redundantServerInformation], 0xBEEF);
  // Above 127 and above 100: the byte is read as unsigned and not capped to a percentage.
  r.id[laci::percentWriteCache] = 250;
  platform::writeLe16(&r.id[laci::daughterboardSizeInMB], 0x0100);
  const ControllerInfoFormatter f = r.formatter();
  struct Case {
    std::string text, expected;
  } cases[] = {
      {f.GetFWRev(), "2.30"},
      {f.GetROMFWRev(), "1A"},
      {f.GetBootBlockRev(), "B123"},
      {f.GetDrivePresentBitMap(), "000Fh"},
      {f.GetExternalDriveBitMap(), "12345678h"},
      {f.GetBoardId(), "3234103Dh"},
      {f.GetNonDiskMap(), "0000h"},
      {f.GetBigDriveBitMap(), "00AB 10AB 20AB 30AB 40AB 50AB 60AB 70ABh"},
      {f.GetBigExternalDriveBitMap(), "0000 0000 0000 0000 0000 0000 0000 0000h"},
      {f.GetBigNonDiskMap(), "0000 0000 0000 0000 0000 0000 0000 8001h"},
      {f.GetTaskFlags(), "00C3h"},
      {f.GetFeaturesSupported(), "0F 1F 2F 3F 4F 5F 6F 7F 8F 9F AF BFh"},
      {f.GetRecoveryROMInactiveImageRev(), "0.98"},
      {f.GetPPCToPCIBridgeStatus(), "0Ah"},
      {f.GetRedundantServerInformation(), "0000BEEFh"},
      {f.GetPercentWriteCache(), "250"},
      {f.GetDaughterboardSizeInMB(), "0100h"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The low four bits are compared as one number, not tested bit by bit. 0x12 leaves 2 and reads as
// a corrupted active image; 0x03 equals none of 1, 2, 4 and 8 and falls back to "Image A", as 0xF0
// does with 0.
TEST(ControllerInfoTexts, ActiveImageFlagsUseTheLowFourBits) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "Image A"}, {0x01, "Image B"}, {0x02, "Corrupted Active Image"}, {0x12, "Corrupted Active Image"},
      {0x04, "Corrupted Inactive Image"}, {0x08, "Auto flash failed"}, {0x03, "Image A"}, {0xF0, "Image A"},
  };
  for (const auto& [flags, text] : cases) {
    Replies r;
    r.id[laci::recoveryRomActiveImageFlags] = flags;
    // The cast makes a failure print the flags as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(r.formatter().GetRecoveryROMActiveImageFlagStatus(), text) << int(flags);
  }
}

TEST(ControllerInfoPage, RowsInOrderWithTheirValues) {
  Replies r;
  r.id[laci::configLogicalDrive] = 3;
  // All bits set prints as 4294967295, so the field is formatted as unsigned; MaxBlocks below
  // checks the same at 0x80000000.
  platform::writeLe32(&r.id[laci::configSignature], 0xFFFFFFFF);
  r.id[laci::hardwareRevision] = 7;
  platform::writeLe32(&r.id[laci::maxBlocks], 0x80000000);
  r.id[laci::drivesPerScsiBus] = 16;
  // Only the low six bits are shown: 0xFF & 0x3F = 63.
  r.id[laci::redundantModesSupported] = 0xFF;
  // The upper four bits are dropped, so 0xF5 prints as 5.
  r.id[laci::redundantControllerStatus] = 0xF5;
  r.id[laci::accessModuleStatus] = 200;
  const XmlObject parent = r.page();
  const XmlObject* page = child(parent, "ControllerInformation");
  // An ASSERT, because the lines after it dereference the page.
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->getAttribute("caption"), "Controller Information");
  // The whole list is compared, so an added, lost, renamed or moved row fails. The odd spellings
  // are part of the keys. These 41 rows are the ones every controller page starts with.
  const std::vector<std::string> expected = {
      "ConfigLogicalDrive", "ConfigSignature", "FWRev", "ROMFWRev", "HWRev", "BootBlockRev", "DrivePresentBitMap",
      "ExternalDriveBitMap", "BoardId", "SwapedCableConfigError", "NonDiskMap", "BadHostRAMAddress", "CPURev",
      "TKBVRev", "OrvicRev", "JMQZRev", "MarketingRev", "CotrollerFlags", "HostFlags", "ExpandDisableCode",
      "SCSIChipCount", "MaxBlocks", "ControllerClock", "DrivesPerSCSIBus", "BigDriveBitMap",
      "BigExternalDriveBitMap", "BigNonDiskMap", "TaskFlags", "BusesForInterControllerLink",
      "RedundantControllerModesSupported", "CurrentRedundancyMode", "RedundantControllerStatus",
      "RedundantOperationFailureReason", "UnsupportedVarnBuses", "HostI2CAutoRev", "CPLDRev", "FibreChipCount",
      "DaughterboardType", "MoreSwapedCableConfigError", "AccessModuleStatus", "FeaturesSupported"};
  EXPECT_EQ(keys(*page), expected);
  EXPECT_EQ(value(*page, "ConfigLogicalDrive"), "3");
  EXPECT_EQ(value(*page, "ConfigSignature"), "4294967295");
  EXPECT_EQ(value(*page, "HWRev"), "7");
  EXPECT_EQ(value(*page, "MaxBlocks"), "2147483648");
  EXPECT_EQ(value(*page, "DrivesPerSCSIBus"), "16");
  EXPECT_EQ(value(*page, "RedundantControllerModesSupported"), "63");
  EXPECT_EQ(value(*page, "RedundantControllerStatus"), "5");
  EXPECT_EQ(value(*page, "AccessModuleStatus"), "200");
  // A revision that starts with NUL keeps its row, with an empty value.
  EXPECT_EQ(value(*page, "FWRev"), "");
  EXPECT_EQ(property(*page, "DrivesPerSCSIBus")->getAttribute("caption"), "Drivers per SCSI bus");
  EXPECT_EQ(property(*page, "FWRev")->getAttribute("caption"), "ASCI firmware revision");
  // Every row passes the survey unmarked.
  for (const XmlObject& p : page->getChildren()) {
    EXPECT_EQ(p.getAttribute("techDetail"), "") << p.getAttribute("name");
    EXPECT_EQ(p.getAttribute("logical"), "") << p.getAttribute("name");
  }
}

// Board and revision decide together. In these cases 4070 boards gain the fields at 2.30 but not
// at 2.20, 4080 boards at 1.82 but not at 1.80, and 409x boards at any revision, even an empty
// one. The low half of the board id counts too: 408F0E11 is refused at 5.00. The revision goes
// through a leading-number read, so " 2.3x" counts as 2.3 and "v3.00" as 0.
TEST(ControllerInfoPage, ExtendedFieldsByBoardAndFirmwareRevision) {
  struct Case {
    std::uint32_t board;
    const char* revision;
    bool extended;
  } cases[] = {
      {0x40700E10, "2.20", false}, {0x40700E10, "2.30", true},  {0x40700E10, " 2.3x", true},
      {0x40800E10, "1.80", false}, {0x40800E10, "1.82", true},  {0x408F0E10, "1.90", true},
      {0x40900E10, "0.00", true},  {0x409A0E10, "v9", true},    {0x409F0E10, "", true},
      {0x40A00E10, "9.99", false}, {0x40700E10, "v3.00", false}, {0x408F0E11, "5.00", false},
      {0x40700E10, "0x30", false},  // read as decimal: 0
  };
  for (const Case& c : cases) {
    Replies r;
    platform::writeLe32(&r.id[laci::boardId], c.board);
    r.revision = c.revision;
    // Set in every case, so a missing row is due to the board or revision and not to an empty
    // field.
    r.id[laci::cacheBatteryCount] = 2;
    const XmlObject parent = r.page();
    const XmlObject& page = *child(parent, "ControllerInformation");
    const std::vector<std::string> all = keys(page);
    // Whatever follows the 41 common rows. The min keeps the start iterator inside the list if a
    // page comes out shorter. The known flag stays false here, so storageBoxCount can't slip into
    // the tail.
    const std::vector<std::string> tail(all.begin() + std::min<std::size_t>(all.size(), 41), all.end());
    const std::vector<std::string> extended = {
        "RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "PPCToPCIBridgeStatus",
        "RedundantServerInformation", "PercentWriteCache", "DaughterboardSizeInMB", "CacheBatteryCount"};
    EXPECT_EQ(tail, c.extended ? extended : std::vector<std::string>{}) << std::hex << c.board << " " << c.revision;
    if (c.extended) {
      EXPECT_EQ(value(page, "CacheBatteryCount"), "2");
    }
  }
}

TEST(ControllerInfoPage, StorageBoxCountOnlyOnKnownSubsystems) {
  for (bool known : {false, true}) {
    Replies r;
    r.known = known;
    // The count is in the reply in both passes; the flag alone decides whether the row appears.
    r.id[laci::storageBoxCount] = 4;
    const XmlObject parent = r.page();
    const XmlObject& page = *child(parent, "ControllerInformation");
    EXPECT_EQ(value(page, "storageBoxCount"), known ? "4" : "<none>");
    if (known) {
      EXPECT_EQ(keys(page).back(), "storageBoxCount");
      EXPECT_EQ(property(page, "storageBoxCount")->getAttribute("caption"), "Storage box count");
    }
  }
}

// The controller's own buffers and revision, read when the page is built.
TEST(ControllerInfoPage, ReadsTheControllerWhenBuilt) {
  // The formatter is made before the board id, the revision and the slot are set. If it copied any
  // of them in its constructor, the expectations below would fail.
  LaciDevice controller("LACI");
  ControllerInfoFormatter formatter(controller);
  platform::writeLe32(controller.IdControllerData() + laci::boardId, 0x3234103D);  // known, extended never
  controller.SetRevision("9.00");
  controller.SubsystemInfoData()[laci::subsystemControllerSlot] = 2;
  XmlObject parent;
  parent.setName("device");
  formatter.AddControllerInformation(parent);
  formatter.AddSubsystemInformation(parent);
  ASSERT_EQ(parent.getChildren().size(), 2u);
  EXPECT_EQ(value(*child(parent, "ControllerInformation"), "BoardId"), "3234103Dh");
  EXPECT_EQ(value(*child(parent, "ControllerInformation"), "storageBoxCount"), "0");
  EXPECT_EQ(value(*child(parent, "SubSystemInformation"), "ThisControllerSlot"), "2");

  // Same formatter, new board id. With revision 9.00 still in place this board has the extended
  // fields, so PercentWriteCache appears with its zero, and it is no known subsystem, so
  // storageBoxCount goes away. Both decisions are thus taken anew for each page.
  platform::writeLe32(controller.IdControllerData() + laci::boardId, 0x40700E10);
  XmlObject again;
  formatter.AddControllerInformation(again);
  EXPECT_EQ(value(*child(again, "ControllerInformation"), "PercentWriteCache"), "0");
  EXPECT_EQ(value(*child(again, "ControllerInformation"), "storageBoxCount"), "<none>");
}

TEST(SubsystemInfoPage, TextsChecksAndComponents) {
  Replies r;
  r.subsystem[laci::subsystemControllerSlot] = 1;
  put(r.subsystem, laci::subsystemChassisSerialNumber, " CHASSIS 01");  // shown: no check
  // 32 characters without a NUL, then the port name: the text ends with its field.
  put(r.subsystem, laci::subsystemControllerSerialNumber, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  put(r.subsystem, laci::subsystemCacheSerialNumber, "CACHE1");
  put(r.subsystem, laci::subsystemPortName, "PORT-A12");
  put(r.subsystem, laci::subsystemLinkedPortName, "2");
  // A blank is 20h, below '0' (30h), so this checked text comes out empty, while the chassis
  // number above keeps its leading blank.
  put(r.subsystem, laci::subsystemLinkedControllerSerialNumber, " LINKED");
  // 80h is negative as a signed character and fails the check. The good characters after it don't
  // help: the first byte decides for the whole text.
  r.subsystem[laci::subsystemLinkedCacheSerialNumber] = 0x80;
  put(r.subsystem, laci::subsystemLinkedCacheSerialNumber + 1, "XYZ");
  // Component blocks lie one after another in the order of their rows, SystemController being 0,
  // so index 3 is FanModule and index 4 PowerSupply0.
  const std::size_t fan = laci::subsystemComponents + 3 * laci::subsystemComponentSize;
  put(r.subsystem, fan, "FAN00000000000000000001");       // 23 characters: the serial field whole
  put(r.subsystem, fan + laci::componentBoardRevision, "REV-0012345");  // runs past the block: cut at 9
  const std::size_t supply = laci::subsystemComponents + 4 * laci::subsystemComponentSize;
  // Has to come after the fan's board revision, whose last two characters spill into the start of
  // this block; written in the other order, they would replace the "{b" and the serial number
  // would pass the check.
  put(r.subsystem, supply, "{bad");  // above 'z'
  put(r.subsystem, supply + laci::componentBoardRevision, "B");
  XmlObject parent;
  r.formatter().AddSubsystemInformation(parent);
  const XmlObject* page = child(parent, "SubSystemInformation");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->getAttribute("caption"), "Sub system information");
  const std::vector<std::string> expected = {
      "ThisControllerSlot", "ChassisSN", "ThisPortName", "ThisControllerSN", "ThisCacheSN", "LinkedPortName",
      "LinkedControllerSN", "LinkedCacheSN", "SystemController", "PowerBackplane", "DriverBackplane", "FanModule",
      "PowerSupply0", "PowerSupply1", "PowerBayFanModule"};
  EXPECT_EQ(keys(*page), expected);
  EXPECT_EQ(value(*page, "ThisControllerSlot"), "1");
  EXPECT_EQ(value(*page, "ChassisSN"), " CHASSIS 01");
  EXPECT_EQ(value(*page, "ThisControllerSN"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(value(*page, "ThisPortName"), "PORT-A12");
  EXPECT_EQ(value(*page, "LinkedPortName"), "2");
  EXPECT_EQ(value(*page, "LinkedControllerSN"), "");
  EXPECT_EQ(value(*page, "LinkedCacheSN"), "");
  EXPECT_EQ(property(*page, "LinkedCacheSN")->getAttribute("caption"), "Linked cache serial number");
  const XmlObject* fanBlock = child(*page, "FanModule");
  ASSERT_NE(fanBlock, nullptr);
  EXPECT_EQ(fanBlock->getAttribute("caption"), "Fan module");
  EXPECT_EQ(keys(*fanBlock), (std::vector<std::string>{"SerialNumber", "BoardRev"}));
  EXPECT_EQ(value(*fanBlock, "SerialNumber"), "FAN00000000000000000001");
  EXPECT_EQ(value(*fanBlock, "BoardRev"), "REV-00123");
  // The refused serial number leaves its neighbour alone: each text is checked by itself, so the
  // board revision still shows "B".
  EXPECT_EQ(value(*child(*page, "PowerSupply0"), "SerialNumber"), "");
  EXPECT_EQ(value(*child(*page, "PowerSupply0"), "BoardRev"), "B");
  // The caption carries no number; the two supplies are told apart by name only.
  EXPECT_EQ(child(*page, "PowerSupply1")->getAttribute("caption"), "Power Supply");
  EXPECT_EQ(child(*page, "DriverBackplane")->getAttribute("caption"), "Drive backplane");
  EXPECT_EQ(value(*child(*page, "PowerBayFanModule"), "SerialNumber"), "");
}

// Serial numbers are the firmware's bytes: control bytes and bytes above 7Fh still give a page that
// reads back as XML.
TEST(SubsystemInfoPage, AnyBytesGiveWellFormedXml) {
  Replies r;
  // 37 is odd, so i * 37 + 1 runs through all 256 byte values before it repeats, and the 404 bytes
  // filled here hold every one of them.
  for (std::size_t i = 0; i < laci::subsystemInfoFieldsEnd; ++i) r.subsystem[i] = static_cast<std::uint8_t>(i * 37 + 1);
  r.subsystem[laci::subsystemChassisSerialNumber] = '<';
  r.subsystem[laci::subsystemChassisSerialNumber + 1] = 0x01;
  r.subsystem[laci::subsystemChassisSerialNumber + 2] = 0xFF;
  XmlObject parent;
  parent.setName("device");
  r.formatter().AddSubsystemInformation(parent);
  // Parsing the printed page is the real check: an unescaped '<' or a raw control byte would spoil
  // it.
  const XmlObject again(parent.toString());
  const XmlObject* page = child(again, "SubSystemInformation");
  ASSERT_NE(page, nullptr);
  // Eight texts and seven component blocks: no row is lost to odd bytes.
  EXPECT_EQ(keys(*page).size(), 15u);
  // Only the first character is compared; what becomes of 01h and FFh is left open.
  EXPECT_EQ(value(*page, "ChassisSN").substr(0, 1), "<");
}

// The constructors refuse, before any page is asked for. Each limit is tried one byte short (160,
// 403, 97) and then exactly met (161, 404, 98). A null reply counts as 0 bytes whatever size is
// passed with it.
TEST(LaciReplies, ShortOrMissingRepliesAreRefused) {
  Replies r;
  struct Case {
    std::function<void()> build;
    const char* text;
  } cases[] = {
      {[&] { ControllerInfoFormatter(r.id.data(), 160, r.subsystem.data(), 512, "", false); },
       "Identify controller: 160 bytes, 161 needed"},
      {[&] { ControllerInfoFormatter(nullptr, 4096, r.subsystem.data(), 512, "", false); },
       "Identify controller: 0 bytes, 161 needed"},
      {[&] { ControllerInfoFormatter(r.id.data(), 4096, r.subsystem.data(), 403, "", false); },
       "Sense subsystem information: 403 bytes, 404 needed"},
      {[&] { LogicalDriveFormatter(r.id.data(), 97, 512); }, "Sense logical drive parameters: 97 bytes, 98 needed"},
  };
  for (const Case& c : cases) {
    try {
      c.build();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "LACI controller reply is too short");
      EXPECT_EQ(error.text, c.text);
    }
  }
  // The exact extents are enough.
  EXPECT_NO_THROW(ControllerInfoFormatter(r.id.data(), 161, r.subsystem.data(), 404, "", false));
  EXPECT_NO_THROW(LogicalDriveFormatter(r.id.data(), 98, 512));
}

// Plain decimal only, unlike strtod, which would take "0x1A" as 26 and "inf" as infinity. A sign,
// a missing digit before the point and a missing one after it are accepted.
TEST(LeadingDecimal, ReadsTheNumberAtTheStart) {
  const std::pair<const char*, double> cases[] = {{"2.30", 2.3},  {"  1.82b", 1.82}, {"7", 7},   {"", 0},
                                                  {"v2.0", 0},    {".5", 0.5},       {"+3.1", 3.1}, {"0x1A", 0},
                                                  {"inf", 0},     {"-1.5", -1.5},    {"3.", 3}};
  for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(LeadingDecimal(text), expected) << text;
}

// ---- logical drive parameters ----

struct Parameters {
  Bytes bytes = Bytes(laci::logicalDriveParametersSize);
  // The block size given to the constructor, from which the stripe size is worked out. It is
  // separate from the reply's own block size field, which fills the BlockSize row.
  std::uint32_t blockSize = 512;
  XmlObject page() const {
    XmlObject parent;
    LogicalDriveFormatter(bytes.data(), bytes.size(), blockSize).AddLogicalDriveParameters(parent);
    // Returned as a copy, because parent ends with this function.
    return *child(parent, "LogDevParms");
  }
};

TEST(LogicalDriveParametersPage, FieldsToTexts) {
  Parameters p;
  std::uint8_t* b = p.bytes.data();
  // Eight lower-case digits here, "00001a2bh", where the controller page prints upper case.
  platform::writeLe32(b + laci::parametersConfigSignature, 0x1A2B);
  platform::writeLe16(b + laci::parametersPortAddress, 0xFFFF);
  b[laci::parametersDataDistribution] = 200;
  b[laci::parametersSurfaceAnalysis] = 5;
  platform::writeLe16(b + laci::parametersVolumeDrives, 3);
  platform::writeLe16(b + laci::parametersFaultTolerance, 5);
  platform::writeLe16(b + laci::parametersFaultToleranceDrives, 1);
  // The count is 64 bits, low half first: 0x1FFFFFFFF = 8589934591. Reading the low half alone
  // would give 4294967295.
  platform::writeLe32(b + laci::parametersBlockCount, 0xFFFFFFFF);
  platform::writeLe32(b + laci::parametersBlockCount + 4, 0x1);
  platform::writeLe16(b + laci::parametersBlockSize, 512);
  platform::writeLe16(b + laci::parametersCylinders, 1023);
  b[laci::parametersHeads] = 255;
  b[laci::parametersTranslationSignature] = 0xA0;
  b[laci::parametersPhysicalSectors] = 63;
  platform::writeLe16(b + laci::parametersWritePrecompensation, 0xFFFF);
  b[laci::parametersMaxEcc] = 11;
  // Prints as "0h", one digit, while the surface analysis byte 5 is padded to "05h".
  b[laci::parametersDriveControl] = 0;
  platform::writeLe16(b + laci::parametersPhysicalCylinders, 40000);
  b[laci::parametersPhysicalHeads] = 16;
  platform::writeLe16(b + laci::parametersLandingZone, 7);
  b[laci::parametersSectorsPerTrack] = 32;
  b[laci::parametersChecksum] = 0xE5;
  // 32 blocks of 512 bytes are 16384 bytes, shown as 16 kilobytes.
  platform::writeLe16(b + laci::parametersDistributionFactor, 32);
  platform::writeLe32(b + laci::parametersDataOffset, 0xFFFFFFFF);
  b[laci::parametersParityShift] = 4;
  b[laci::parametersBiosDisable] = 1;
  // 17 is 0x11, so the bytes run 00, 11, 22 up to ff, which shows both their order and the
  // two-digit padding.
  for (int i = 0; i < 16; ++i) b[laci::parametersScratchPad + i] = static_cast<std::uint8_t>(i * 17);
  const XmlObject page = p.page();
  EXPECT_EQ(page.getAttribute("caption"), "Logical Drive Parameters");
  const std::vector<std::string> order = {"ConfigSig",        "PortAddress",  "DataDist",       "SurfAnalysis",
                                          "VolumePhysDrives", "FaultTolerance", "FaultToleranceDrives",
                                          "BlockSize",        "BigBlockCount", "DriveParmTable", "DistribFactor",
                                          "DataOffset",       "ParityShift",  "BiosDisable",    "ScratchPad"};
  EXPECT_EQ(keys(page), order);
  const std::pair<const char*, const char*> values[] = {
      {"ConfigSig", "00001a2bh"},      {"PortAddress", "65535"},       {"DataDist", "200"},
      {"SurfAnalysis", "05h"},         {"VolumePhysDrives", "3"},      {"FaultTolerance", "5"},
      {"FaultToleranceDrives", "1"},   {"BlockSize", "512"},           {"BigBlockCount", "8589934591"},
      {"DistribFactor", "16"},         {"DataOffset", "4294967295"},   {"ParityShift", "4"},
      {"BiosDisable", "1"},            {"ScratchPad", "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"},
  };
  for (const auto& [key, text] : values) EXPECT_EQ(value(page, key), text) << key;
  const XmlObject* table = child(page, "DriveParmTable");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->getAttribute("caption"), "Drive Parameter Table");
  const std::pair<const char*, const char*> tableValues[] = {
      {"Cylinders", "1023"},   {"Heads", "255"},        {"TranslationSig", "a0h"},   {"PhysSectors", "63"},
      {"WritePrecomp", "65535"}, {"MaxECC", "11"},     {"DriveControl", "0h"},      {"PhysCylinders", "40000"},
      {"PhysHeads", "16"},     {"LandingZone", "7"},    {"SectorsPerTrack", "32"},   {"checksum", "e5h"},
  };
  std::vector<std::string> tableOrder;
  for (const auto& [key, text] : tableValues) {
    tableOrder.push_back(key);
    EXPECT_EQ(value(*table, key), text) << key;
    EXPECT_EQ(property(*table, key)->getAttribute("techDetail"), "1") << key;
  }
  EXPECT_EQ(keys(*table), tableOrder);
  // Only the drive count and the stripe size go unmarked.
  for (const XmlObject& c : page.getChildren()) {
    // Passes over DriveParmTable, whose rows were checked for their mark above.
    if (c.getName() != "property") continue;
    const std::string key = c.getAttribute("name");
    const bool plain = key == "VolumePhysDrives" || key == "DistribFactor";
    EXPECT_EQ(c.getAttribute("techDetail"), plain ? "" : "1") << key;
  }
}

// Factor times block size, then divided by 1024 with the rest dropped: 3 * 512 = 1536 gives 1, and
// 1 * 512 gives 0. The product is unsigned: 0xFFFF * 0xFFFF = 4294836225 still fits and gives
// 4194176, while 0x8000 * 0x20000 is exactly 2^32 and becomes 0.
TEST(LogicalDriveParametersPage, StripeSizeInKilobytes) {
  struct Case {
    std::uint16_t factor;
    std::uint32_t blockSize;
    const char* stripe;
  } cases[] = {
      {32, 512, "16"}, {3, 512, "1"}, {1, 512, "0"}, {128, 0, "0"}, {0xFFFF, 0xFFFF, "4194176"},
      {16, 4096, "64"},
      // The 32-bit product wraps, as the controller's arithmetic does.
      {0x8000, 0x20000, "0"},
  };
  for (const Case& c : cases) {
    Parameters p;
    platform::writeLe16(p.bytes.data() + laci::parametersDistributionFactor, c.factor);
    p.blockSize = c.blockSize;
    EXPECT_EQ(value(p.page(), "DistribFactor"), c.stripe) << c.factor << " x " << c.blockSize;
  }
}

// Only the length is judged, not the content: a reply of zeros at full size gives a complete page,
// with each field at its usual width.
TEST(LogicalDriveParametersPage, ZerosOfAnUnreadReply) {
  Parameters p;
  const XmlObject page = p.page();
  EXPECT_EQ(value(page, "ConfigSig"), "00000000h");
  EXPECT_EQ(value(page, "ScratchPad"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(value(*child(page, "DriveParmTable"), "DriveControl"), "0h");
}

}  // namespace
