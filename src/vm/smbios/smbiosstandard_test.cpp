// The standard structure decoders case by case: one table per group of structures, each case a small
// structure, the table's version and what one property shows.
#include <gtest/gtest.h>

#include <fstream>

#include "common/config/fileutils.h"
#include "vm/smbios/smbiosdecoders.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

using smbiostest::table;
using smbiostest::walk;

// The handle is 0x4000 plus the type, so each element's handle is known without stating it. Later
// expectations lean on that: type 7 shows "4007", type 38 (26h) is named "SMBSTRUCT4026" and type
// 33 (21h) ends in "4021". The length is the declared size of the formatted area, header included,
// and is set independently of the fields, so a case can shorten the structure without touching its
// bytes.
std::string structure(int type, int length, const std::string& fields) {
  return formatString("<structure type='%d' handle='0x%04X' length='0x%X'>", type, 0x4000 + type, length) + fields +
         "</structure>";
}
// Offsets in these helpers count from the start of the structure, whose first four bytes are type,
// length and handle, so fields begin at offset 4. The helpers return XML fragments that are joined
// with +. A byte no fragment sets is expected to read as zero, which is what the cases with empty
// fields test.
std::string byteAt(int offset, unsigned value) {
  return formatString("<byte offset='0x%X' value='0x%X'/>", offset, value);
}
std::string wordAt(int offset, unsigned value) {
  return formatString("<word offset='0x%X' value='0x%X'/>", offset, value);
}
std::string dwordAt(int offset, unsigned value) {
  return formatString("<dword offset='0x%X' value='0x%X'/>", offset, value);
}
// The value is unsigned long long both to match %llX and because cases pass numbers past 32 bits,
// such as 0x3FFFFFFFF.
std::string qwordAt(int offset, unsigned long long value) {
  return formatString("<qword offset='0x%X' value='0x%llX'/>", offset, value);
}
// The text goes into the XML unescaped, so it must hold no markup characters. This form ties a
// string to the field at the offset; a bare <string> element, as used in the option and language
// cases, only adds to the structure's strings and is reached by count or index.
std::string stringAt(int offset, const char* text) {
  return formatString("<string offset='0x%X'>%s</string>", offset, text);
}

// Rows are aggregates, so one that stops after value gets the defaults for raw and version. Only
// the strings are owned; the const char* members must point at literals or other storage that
// outlives the table.
struct Case {
  const char* what;
  std::string structure;
  const char* property;  // of the first structure element
  // Absent and empty are different results: null demands that no such property element exists,
  // while "" would demand one with an empty value.
  const char* value;     // null: the property is absent
  // "Not available" as an expected raw is compared literally, unlike "".
  const char* raw = "";  // "" is not checked
  const char* version = "2.8";
};

// The version must be one major digit, one separator and then the minor number: "2.8" gives 2 from
// the first character and 8 from the text after the second. The same version goes into the table
// and into the walk, so the two agree.
XmlObject decode(const std::string& structures, const std::string& version) {
  return walk(table(structures, version), static_cast<std::uint8_t>(version[0] - '0'),
              static_cast<std::uint8_t>(std::atoi(version.c_str() + 2)));
}

// Each row is decoded on its own, so rows do not affect each other. The ASSERT macros return from
// this function, so a missing element or property ends the whole table at that row, while a wrong
// value or raw lets the next rows run. The trace names the row in the failure.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->what);
    const XmlObject smbios = decode(c->structure, c->version);
    // Error elements stand before the structure's own element.
    ASSERT_GT(smbios.childCount(), 0u);
    // The pointers reach into smbios and hold only for this pass of the loop. Taking the last
    // child also means that extra error elements go unnoticed here; tests that care about them
    // compare childCount() themselves.
    const XmlObject* s = &smbios.getChildren().back();
    const XmlObject* p = s->selectNode("property[@name='" + std::string(c->property) + "']");
    if (!c->value) {
      EXPECT_EQ(p, nullptr) << s->toString();
      continue;
    }
    ASSERT_NE(p, nullptr) << s->toString();
    EXPECT_EQ(p->getAttribute("value"), c->value);
    if (*c->raw) {
      EXPECT_EQ(p->getAttribute("raw"), c->raw);
    }
  }
}

// Deduces the row count from the array, so rows can be added to a table without keeping a number
// in step.
template <std::size_t N>
void check(const Case (&cases)[N]) {
  check(cases, cases + N);
}

// Collects the values of a property that may occur several times, in document order, where
// selectNode yields a single node. The result holds copies, so the element may be a part of a
// temporary that dies at the end of the expression.
std::vector<std::string> values(const XmlObject& element, const std::string& property) {
  std::vector<std::string> found;
  for (const XmlObject& p : element.getChildren())
    if (p.getAttribute("name") == property) found.push_back(p.getAttribute("value"));
  return found;
}

// These two types depend on the minor version alone: 2.0 and 3.0 are decoded, while 2.1, 2.7 and
// 3.1 are dumped. That is why the rows state a version; with the default 2.8 the properties would
// not be there.
TEST(SmbiosMemoryControllerAndModule, TextsAndTheVersionGate) {
  // The flag fields list one text per set bit: speeds 0x1C has bits 2, 3 and 4 (raw 28), types
  // 0x580 has bits 7, 8 and 10. The correcting capability 0x0C has bits 2 and 3 but shows only the
  // lower one, "None". Byte 0Eh counts two slot handles of two bytes from 0Fh, so the enabled byte
  // lies at 0Fh + 2 * 2 = 13h, and 0x28 there gives the texts of bits 3 and 5.
  const std::string controller = byteAt(4, 3) + byteAt(5, 0x0C) + byteAt(6, 4) + byteAt(7, 0) + byteAt(8, 0x0B) +
                                 wordAt(9, 0x1C) + wordAt(0x0B, 0x580) + byteAt(0x0D, 3) + byteAt(0x0E, 2) +
                                 wordAt(0x0F, 0x10) + wordAt(0x11, 0x11) + byteAt(0x13, 0x28);
  // The 13h-byte form cuts the last byte element off the controller string, because offset 13h is
  // then outside the structure; this works only while that element stands last in the string. For
  // installed module sizes, bit 7 marks a double bank and the low seven bits are the exponent:
  // 0x87 is 2^7 = 128MB. The low values 7Fh and 7Dh are markers rather than exponents, so 0xFD
  // reads as not determinable. A maximum size exponent of 0 reads as unknown, not as 1MB.
  const Case cases[] = {
      {"lowest correcting bit", structure(5, 0x14, controller), "errCorrectingCapability", "None", "12", "2.0"},
      {"speeds", structure(5, 0x14, controller), "supportedSpeeds", "70ns, 60ns, 50ns", "28", "2.0"},
      {"types", structure(5, 0x14, controller), "supportedMemTypes", "SIMM, DIMM, SDRAM", "", "2.0"},
      {"volts", structure(5, 0x14, controller), "memModuleVolts", "5V, 3.3V", "", "2.0"},
      {"slot count", structure(5, 0x14, controller), "numAssociatedMemorySlots", "0002h", "", "2.0"},
      {"enabled byte after two handles", structure(5, 0x14, controller), "enabledErrCorrectingCapabilities",
       "Single Bit Error Correcting, Error Scrubbing", "", "2.0"},
      {"maximum module size 2^11 MB", structure(5, 0x14, controller), "maxMemoryModuleSize", "2GB", "", "2.0"},
      {"interleave 0", structure(5, 0x14, controller), "interleaveCurrent", "Not available", "0", "2.0"},
      {"2.0 form: the enabled byte lies past the structure",
       structure(5, 0x13, controller.substr(0, controller.rfind("<byte"))), "enabledErrCorrectingCapabilities",
       nullptr, "", "2.0"},
      {"speed bits past the list", structure(5, 0x14, byteAt(4, 3) + wordAt(9, 0x20)), "supportedSpeeds",
       "Not available", "32", "2.0"},
      {"correcting 0", structure(5, 0x10, byteAt(4, 3)), "errCorrectingCapability", nullptr, "", "2.0"},
      {"size exponent 0", structure(5, 0x10, byteAt(4, 3)), "maxMemoryModuleSize", "Unknown", "", "3.0"},
      {"module speed", structure(6, 0x0C, wordAt(6, 0x3C)), "currentMemSpeed", "60ns", "60", "2.0"},
      {"module bank", structure(6, 0x0C, byteAt(5, 0xFF)), "bankConnections", "00FFh", "", "2.0"},
      {"not installed", structure(6, 0x0C, byteAt(9, 0x7F)), "installedMemSize", "Not installed", "", "2.0"},
      {"not determinable", structure(6, 0x0C, byteAt(9, 0xFD)), "installedMemSize", "Not determinable", "", "2.0"},
      {"double bank", structure(6, 0x0C, byteAt(9, 0x87)), "installedMemSize", "double-bank connection, Size Value 128MB",
       "", "2.0"},
      {"error status", structure(6, 0x0C, byteAt(0x0B, 6)), "errStatus", "Correctable Errors Received", "", "2.0"},
      {"error status log", structure(6, 0x0C, byteAt(0x0B, 4)), "errStatus", "Obtain Errors From Event Log", "", "2.0"},
  };
  check(cases);
  // Past minor version 0 the two are not decoded, yet their bytes stand as a raw dump.
  for (const char* version : {"2.1", "2.7", "3.1"}) {
    SCOPED_TRACE(version);
    // Both structures stand in one table, so index 0 is the type 5 dump and index 1 the type 6
    // dump.
    const XmlObject smbios = decode(structure(5, 0x14, controller) + structure(6, 0x0C, byteAt(9, 8)), version);
    ASSERT_EQ(smbios.childCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const XmlObject& dumped = smbios.getChildren()[i];
      EXPECT_EQ(dumped.getAttribute("type"), i == 0 ? "5" : "6");
      // rfind with position 0 can match only at the start, so this is a prefix test; what follows
      // the prefix is left open.
      EXPECT_EQ(dumped.getAttribute("name").rfind("SMBSTRUCT", 0), 0u);
      const auto rows = values(dumped, "SmbiosStructureData");
      // Must be an ASSERT, since the next line indexes rows[0]. The dump begins with the header
      // itself, type and then length in hex: 05 14 and 06 0C.
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows[0].substr(0, 6), i == 0 ? "05 14 " : "06 0C ");
    }
  }
  // The exponent n means 2^n MB, and from 2^10 MB on the text is in GB, that is 2^(n-10): n = 20
  // gives 2^10 = 1024GB and n = 31 gives 2^21 = 2097152GB.
  EXPECT_EQ(FormatMemorySizeExponent(1), "2MB");
  EXPECT_EQ(FormatMemorySizeExponent(20), "1024GB");
  EXPECT_EQ(FormatMemorySizeExponent(30), "1048576GB");
  EXPECT_EQ(FormatMemorySizeExponent(31), "2097152GB");
  // Counts past 64 bits (a shift of 64 or more was undefined) stay exact powers of two.
  EXPECT_EQ(FormatMemorySizeExponent(73), "9223372036854775808GB");
  // 74 is the first exponent whose GB figure, 2^64, no longer fits 64 bits; 73 gives 2^63, which
  // still does. 255 is the largest a byte can hold and gives all the digits of 2^245.
  EXPECT_EQ(FormatMemorySizeExponent(74), "18446744073709551616GB");
  EXPECT_EQ(FormatMemorySizeExponent(255), "56539106072908298546665520023773392506479484700019806659891398441363832832GB");
}

TEST(SmbiosProbesAndCoolers, ValuesLocationsAndInvalidCodes) {
  // Byte 5 packs the status in its top three bits and the location in the low five: 0x67 is 011
  // 00111, status 3 (OK) and location 7 (Motherboard), 103 as raw. The word 0x8000 is the marker
  // for an unknown reading.
  const std::string probe = stringAt(4, "CPU") + byteAt(5, 0x67) + wordAt(6, 0x8000) + wordAt(8, 0x3A98);
  // The location texts depend on the probe type: code 0Fh has a text for temperature (28) but none
  // for voltage (26), where the part after the label stays empty. The cooling device byte is
  // packed the same way, so 0x71 is status 3 with device type 11h. The optional last word needs
  // two more bytes: nominal value at 14h needs 16h bytes, nominal speed at 0Ch needs 0Eh.
  const Case cases[] = {
      {"unknown maximum", structure(26, 0x14, probe), "probeMaximumValue", "Unknown"},
      {"minimum", structure(26, 0x14, probe), "probeMinimumValue", "3A98h"},
      {"location and status", structure(26, 0x14, probe), "probeLocationAndStatus", "Location: Motherboard, Status: OK",
       "103"},
      {"zero codes", structure(26, 0x14, byteAt(5, 0)), "probeLocationAndStatus", "Location: , Status: ", "0"},
      {"20 bytes: no nominal value", structure(26, 0x14, probe), "probeNominalValue", nullptr},
      {"22 bytes: nominal value", structure(26, 0x16, probe + wordAt(0x14, 0x2EE0)), "probeNominalValue", "2EE0h"},
      {"temperature location 0Fh", structure(28, 0x14, byteAt(5, 0x6F)), "probeLocationAndStatus",
       "Location: Drive Back Plane, Status: OK"},
      {"voltage location 0Fh has no text", structure(26, 0x14, byteAt(5, 0x6F)), "probeLocationAndStatus",
       "Location: , Status: OK"},
      {"probe status 7 has no text", structure(29, 0x14, byteAt(5, 0xE7)), "probeLocationAndStatus",
       "Location: Motherboard, Status: "},
      {"fan", structure(27, 0x0C, byteAt(6, 0x63)), "devTypeAndStatus", "Device Type: Fan, Status: OK", "99"},
      {"active cooling", structure(27, 0x0C, byteAt(6, 0x70)), "devTypeAndStatus",
       "Device Type: Active Cooling, Status: OK"},
      {"passive cooling", structure(27, 0x0C, byteAt(6, 0x71)), "devTypeAndStatus",
       "Device Type: Passive Cooling, Status: OK"},
      {"12 bytes: no nominal speed", structure(27, 0x0C, byteAt(6, 0x63)), "coolingNominalSpeed", nullptr},
      {"unknown speed", structure(27, 0x0E, wordAt(0x0C, 0x8000)), "coolingNominalSpeed", "Unknown"},
      {"no probe", structure(27, 0x0C, wordAt(4, 0xFFFF)), "tempProbeHandle", "FFFFh"},
      {"group", structure(27, 0x0C, byteAt(7, 1)), "coolingUnitGroup", "0001h"},
  };
  check(cases);

  // An unnamed code adds one error element ahead of the structure; 11h is named.
  const struct {
    // 0x6A is 011 01010, a good status with the unnamed device type 0Ah; 0xE3 is 111 00011, a fan
    // with the unnamed status 7. Either half can be the invalid one, and the other half must still
    // show its normal text.
    unsigned byte;
    const char* text;
    // Null means that the structure must stand alone, without an error element.
    const char* error;
  } coolers[] = {
      {0x6A, "Device Type: invalid (0ah), Status: OK", "record type: 27, device type: 0ah"},
      {0xE3, "Device Type: Fan, Status: invalid (07h)", "record type: 27, status: 07h"},
      {0x71, "Device Type: Passive Cooling, Status: OK", nullptr},
  };
  for (const auto& c : coolers) {
    SCOPED_TRACE(c.text);
    const XmlObject smbios = decode(structure(27, 0x0C, byteAt(6, c.byte)), "2.8");
    // Asserted because the following lines index the children. The count also proves that one bad
    // code yields one error element and that the structure is still shown after it.
    ASSERT_EQ(smbios.childCount(), c.error ? 2u : 1u) << smbios.toString();
    if (c.error) {
      EXPECT_EQ(smbios.getChildren()[0].getName(), "error");
      EXPECT_EQ(smbios.getChildren()[0].getAttribute("caption"), "Invalid SMBIOS record");
      EXPECT_EQ(smbios.getChildren()[0].getText(), c.error);
    }
    // The structure is last with or without an error ahead of it, so this line serves both kinds
    // of row.
    EXPECT_EQ(smbios.getChildren().back().getValue("property[@name='devTypeAndStatus']/@value"), c.text);
  }
}

TEST(SmbiosSystemEventLog, FixedFieldsAndDescriptors) {
  // The fixed part runs to 14h: after the token at 0Ch comes the four-byte address at 10h, left at
  // zero here. Header format, descriptor count and descriptor length follow at 14h, 15h and 16h,
  // so descriptors start at 17h and one of two bytes needs a structure of 19h bytes.
  const std::string fixed = wordAt(4, 0x1000) + wordAt(6, 0) + wordAt(8, 0x10) + byteAt(0x0A, 3) +
                            dwordAt(0x0C, 0x12345678);
  const Case cases[] = {
      {"area", structure(15, 0x14, fixed), "logAreaLength", "1000h"},
      {"header offset", structure(15, 0x14, fixed), "logHdrStartOffset", "0000h"},
      {"data offset", structure(15, 0x14, fixed), "logDataStartOffset", "0010h"},
      {"method", structure(15, 0x14, fixed), "logAccessMethod", "0003h"},
      {"token", structure(15, 0x14, fixed), "logChangeToken", "12345678h"},
      {"20 bytes end with the address", structure(15, 0x14, fixed), "logHdrFormat", nullptr},
      {"23 bytes, no descriptors", structure(15, 0x17, fixed + byteAt(0x14, 1)), "logHdrFormat", "0001h"},
      {"no descriptor", structure(15, 0x17, fixed), "logType", nullptr},
      {"descriptor", structure(15, 0x19, byteAt(0x15, 1) + byteAt(0x16, 2) + byteAt(0x17, 1) + byteAt(0x18, 1)),
       "logType", "Single-bit ECC Memory Error", "1"},
      {"descriptor format", structure(15, 0x19, byteAt(0x15, 1) + byteAt(0x16, 2) + byteAt(0x17, 1) + byteAt(0x18, 1)),
       "logDataFormatType", "0001h"},
  };
  check(cases);
  // The type codes from 18h on go by range, so the rows take both ends: 18h and 7Fh for unused,
  // 80h and FEh for OEM, with FFh standing alone as the end. 0Fh lies below those ranges and has
  // no text of its own.
  const struct {
    unsigned type;
    const char* text;
  } types[] = {{0x18, "Unused Type"}, {0x7F, "Unused Type"}, {0x80, "OEM Type"}, {0xFE, "OEM Type"},
               {0xFF, "End of Log"},  {0x0F, "Not available"}};
  for (const auto& t : types) {
    const XmlObject smbios =
        decode(structure(15, 0x19, byteAt(0x15, 1) + byteAt(0x16, 2) + byteAt(0x17, t.type)), "2.8");
    EXPECT_EQ(smbios.getValue("structure/property[@name='logType']/@value"), t.text) << t.type;
  }
  // A descriptor length of 0 reads the first descriptor each time; a count past the length stops at the end.
  const XmlObject zeroLength = decode(structure(15, 0x19, byteAt(0x15, 3) + byteAt(0x17, 2)), "2.8");
  // The step between descriptors is the stated length, so with 0 the position stays at 17h. The
  // loop must still end after the count, here 3 entries.
  EXPECT_EQ(values(zeroLength.getChildren()[0], "logType").size(), 3u);
  // The length 1Bh leaves 4 bytes after 17h, room for two descriptors of 2 bytes, so the count of
  // 200 yields the types at 17h and 19h and then stops.
  const XmlObject tooMany =
      decode(structure(15, 0x1B, byteAt(0x15, 200) + byteAt(0x16, 2) + byteAt(0x17, 1) + byteAt(0x19, 2)), "2.8");
  EXPECT_EQ(values(tooMany.getChildren()[0], "logType"), (std::vector<std::string>{"Single-bit ECC Memory Error",
                                                                                   "Multi-bit ECC Memory Error"}));
}

// On-board devices have no count field: the number of entries is (length - 4) / 2, rounded down.
// Group associations likewise hold (length - 5) / 3 items, so a group of 7 bytes has a name but no
// item.
TEST(SmbiosBoardStructures, OnBoardDevicesOptionsAssociationsAndSecurity) {
  // A device type byte holds the enabled flag in bit 7 and the type below it: 0x89 is enabled with
  // type 9, 0x10 is disabled with type 10h. The security byte holds four two-bit fields, shown
  // from the lowest up: 0x1B is 00 01 10 11, so front panel 3, administrator 2, keyboard 1 and
  // power-on 0.
  const Case cases[] = {
      {"enabled, empty type text", structure(10, 6, byteAt(4, 0x80)), "deviceType", "Enabled, ", "128"},
      {"SATA controller is named", structure(10, 6, byteAt(4, 0x89)), "deviceType", "Enabled, SATA Controller"},
      {"UFS controller is named", structure(10, 6, byteAt(4, 0x10)), "deviceType", "Disabled, UFS Controller"},
      {"length 4: no entry", structure(10, 4, ""), "deviceType", nullptr},
      {"option strings", structure(12, 5, byteAt(4, 0)), "sysConfigOptionStrings", nullptr},
      {"group of length 7", structure(14, 7, stringAt(4, "Group")), "associatedItemType", nullptr},
      {"group name", structure(14, 7, stringAt(4, "Group")), "associationGroupName", "Group"},
      {"security", structure(24, 5, byteAt(4, 0x1B)), "hardwareSecuritySettings",
       "Front Panel Reset Status: Unknown, Administrator Password Status: Not Implemented, Keyboard Password Status: "
       "Enabled, Power-on Password Status: Disabled",
       "27"},
  };
  check(cases);

  const XmlObject two =
      decode(structure(10, 8, byteAt(4, 0x83) + stringAt(5, "Video") + byteAt(6, 0x05) + stringAt(7, "LAN")), "2.8");
  // A single child shows that neither device type raised an error element.
  ASSERT_EQ(two.childCount(), 1u);
  EXPECT_EQ(values(two.getChildren()[0], "deviceType"),
            (std::vector<std::string>{"Enabled, Video", "Disabled, Ethernet"}));
  EXPECT_EQ(values(two.getChildren()[0], "deviceDescription"), (std::vector<std::string>{"Video", "LAN"}));
  // Seven bytes leave three after the header, one whole pair and an odd byte, which must not
  // become a second device. The decoded document is a temporary, but it lives until the end of
  // this full expression and values() returns copies.
  EXPECT_EQ(values(decode(structure(10, 7, byteAt(4, 0x85)), "2.8").getChildren()[0], "deviceType").size(), 1u);

  // Past 10h a code is invalid: one error element ahead of the structure.
  const XmlObject invalid = decode(structure(10, 6, byteAt(4, 0x91)), "2.8");
  // 0x91 is bit 7 plus 11h, one past the last named type. The enabled half still decodes, and the
  // invalid code stands in the value where the type text would be.
  ASSERT_EQ(invalid.childCount(), 2u);
  EXPECT_EQ(invalid.getChildren()[0].getName(), "error");
  EXPECT_EQ(invalid.getChildren()[0].getText(), "record type: 10, device type: 11h");
  EXPECT_EQ(invalid.getChildren()[1].getValue("property[@name='deviceType']/@value"), "Enabled, invalid (11h)");

  // The byte at 4 is the number of strings; they carry no offset and are shown in the order of the
  // string set.
  const XmlObject options = decode(
      structure(12, 5, byteAt(4, 3) + "<string>one</string><string>two</string><string>three</string>"), "2.8");
  EXPECT_EQ(values(options.getChildren()[0], "sysConfigOptionStrings"),
            (std::vector<std::string>{"one", "two", "three"}));
  // Each item is three bytes, a type and then a handle word: 11h with 1100h at offset 5, and 04h
  // with 0400h at offset 8. The length of 11 is 5 + 2 * 3, so both fit exactly.
  const XmlObject group = decode(
      structure(14, 11, stringAt(4, "G") + byteAt(5, 17) + wordAt(6, 0x1100) + byteAt(8, 4) + wordAt(9, 0x400)), "2.8");
  EXPECT_EQ(values(group.getChildren()[0], "associatedItemType"), (std::vector<std::string>{"0011h", "0004h"}));
  EXPECT_EQ(values(group.getChildren()[0], "associatedItemHandle"), (std::vector<std::string>{"1100h", "0400h"}));
}

TEST(SmbiosSmallDevices, PointingBatteryResetAndPowerControls) {
  // This holds a capacity of 1130h at 0Ah, chemistry 6 at 9 and a maximum error of 5 at 0Fh. The
  // error byte is the last one inside the 16-byte form, so the multiplier at 15h is out of reach
  // there.
  const std::string battery = wordAt(0x0A, 0x1130) + byteAt(9, 6) + byteAt(0x0F, 5);
  const Case cases[] = {
      {"mouse", structure(21, 7, byteAt(4, 3) + byteAt(5, 4) + byteAt(6, 2)), "pointingDeviceType", "Mouse", "3"},
      {"PS/2", structure(21, 7, byteAt(4, 3) + byteAt(5, 4)), "pointingDeviceInterfaceType", "PS/2", "4"},
      {"buttons", structure(21, 7, byteAt(6, 2)), "pointingDeviceButtons", "0002h"},
      {"USB", structure(21, 7, byteAt(5, 0xA2)), "pointingDeviceInterfaceType", "USB", "162"},
      {"interface 09h", structure(21, 7, byteAt(5, 9)), "pointingDeviceInterfaceType", "Undetermined", "9"},
      {"type 0Ah", structure(21, 7, byteAt(4, 0x0A)), "pointingDeviceType", "Undetermined"},
      {"type 0", structure(21, 7, ""), "pointingDeviceType", "Not available", "0"},
      {"capacity times multiplier", structure(22, 0x1A, battery + byteAt(0x15, 0x0A)), "designCapacity", "ABE0h"},
      {"product past a word", structure(22, 0x1A, wordAt(0x0A, 0x1B58) + byteAt(0x15, 0x0A)), "designCapacity",
       "11170h"},
      {"16 bytes: not multiplied", structure(22, 0x10, battery), "designCapacity", "1130h"},
      {"16 bytes: no SBDS serial", structure(22, 0x10, battery), "sbdsSerialNo", nullptr},
      {"16 bytes: no OEM", structure(22, 0x10, battery), "oemSpecific", nullptr},
      {"error percent", structure(22, 0x10, battery), "batteryDataMaxError", "5 percent"},
      {"chemistry", structure(22, 0x10, battery), "deviceChemistry", "Lithium-ion"},
      {"chemistry 09h", structure(22, 0x10, byteAt(9, 9)), "deviceChemistry", "Undetermined"},
      {"reset 2Bh", structure(23, 0x0D, byteAt(4, 0x2B)), "resetCapabilities",
       "System Reset Enabled, Boot Option: Operating System, Boot Option on Limit: Operating System, Watchdog Timer "
       "Present",
       "43"},
      {"reset 0", structure(23, 0x0D, ""), "resetCapabilities",
       "System Reset Disabled, Boot Option: Unknown, Boot Option on Limit: Unknown, Watchdog Timer Not Present"},
      {"reset count", structure(23, 0x0D, wordAt(5, 0xFFFF)), "resetCount", "FFFFh"},
      {"power-on", structure(25, 9, byteAt(4, 0x12) + byteAt(5, 0x31) + byteAt(6, 0x23) + byteAt(7, 0x59) + byteAt(8, 0x58)),
       "nextScheduledPowerOn", "12/31/23/59/58"},
      {"power-on FFh", structure(25, 9, byteAt(4, 0xFF) + byteAt(5, 0xFF) + byteAt(6, 0xFF) + byteAt(7, 0xFF) + byteAt(8, 0xFF)),
       "nextScheduledPowerOn", "?\?/?\?/?\?/?\?/?\?"},
      {"power-on zero", structure(25, 9, ""), "nextScheduledPowerOn", "00/00/00/00/00"},
  };
  check(cases);
}

TEST(SmbiosProcessor, FamilyVoltageClocksAndLengthGroups) {
  // The external clock at 12h is left at 0, which means unknown, while the maximum speed at 14h is
  // a plain number of MHz. The two dwords at 8 and 0Ch are shown as eight hex digits without an h.
  const std::string base = byteAt(6, 0xB3) + dwordAt(8, 0x000306A9) + dwordAt(0x0C, 0xBFEBFBFF) + wordAt(0x12, 0) +
                           wordAt(0x14, 3400);
  // Handles of the L1, L2 and L3 caches. FFFFh stands for no cache, and such a property is left
  // out rather than shown, as the "no L2" row expects.
  const std::string caches = wordAt(0x1A, 0x0700) + wordAt(0x1C, 0xFFFF) + wordAt(0x1E, 0x0702);
  // The word at 26h is a set of flags; bit 2 marks a 64-bit processor, so 4 gives "Yes" and 2
  // gives "No".
  const std::string counts = byteAt(0x23, 0xFF) + byteAt(0x24, 8) + byteAt(0x25, 16) + wordAt(0x26, 4);
  // The core counts need two things at once, a structure that reaches them and a table version of
  // at least 2.5: the same 28h bytes show them at 2.5 and not at 2.4, and the 23h-byte form lacks
  // them at 2.8. For the socket only bit 6 of byte 18h matters: 0x41 is populated, 0x01 is not.
  const Case cases[] = {
      {"family 02h", structure(4, 0x1A, byteAt(6, 2)), "family", "Unknown"},
      {"family 01h", structure(4, 0x1A, byteAt(6, 1)), "family", "Other (01h)"},
      {"family FEh", structure(4, 0x1A, byteAt(6, 0xFE) + wordAt(0x28, 0x100)), "family", "Other (FEh)"},
      {"family B4h", structure(4, 0x1A, byteAt(6, 0xB4)), "family", "Other (B4h)"},
      {"family B3h", structure(4, 0x1A, base), "family", "Intel(R) Xeon(R)"},
      {"eax", structure(4, 0x1A, base), "cpuidStdLv1eax", "000306A9"},
      {"edx", structure(4, 0x1A, base), "cpuidStdLv1edx", "BFEBFBFF"},
      {"clock 0", structure(4, 0x1A, base), "externalClock", "Unknown"},
      {"clock", structure(4, 0x1A, base), "maximumSpeed", "3400 MHz"},
      {"26 bytes end with edx", structure(4, 0x1A, base), "l1cache", nullptr},
      {"35 bytes: caches", structure(4, 0x23, base + caches), "l1cache", "0700h"},
      {"no L2", structure(4, 0x23, base + caches), "l2cache", nullptr},
      {"L3", structure(4, 0x23, base + caches), "l3cache", "0702h"},
      {"35 bytes: no counts", structure(4, 0x23, base + caches), "cpuCoreCount", nullptr},
      {"2.5: counts", structure(4, 0x28, base + caches + counts), "cpuCoreCount", "255", "", "2.5"},
      {"2.5: 64-bit", structure(4, 0x28, base + caches + counts), "cpu64BitEnabled", "Yes", "", "3.1"},
      {"not 64-bit", structure(4, 0x28, base + wordAt(0x26, 2)), "cpu64BitEnabled", "No", "", "2.7"},
      {"2.4: no counts", structure(4, 0x28, base + caches + counts), "cpuCoreCount", nullptr, "", "2.4"},
      {"populated", structure(4, 0x1A, byteAt(0x18, 0x41)), "socketPopulated", "true"},
      {"empty socket", structure(4, 0x1A, byteAt(0x18, 0x01)), "socketPopulated", "false"},
  };
  check(cases);
  // With bit 7 set, the low seven bits are tenths of a volt: 0x8C is 12, so 1.2 V, and 0xFF is
  // 127, so 12.7 V. Otherwise bits 0, 1 and 2 stand for 5, 3.3 and 2.9 V, and several of them
  // together mean configurable. 0x0A has bit 3 set as well and reads as unknown, not as 3.3 V.
  const struct {
    unsigned byte;
    const char* text;
  } voltages[] = {{0x8C, "1.2 V"}, {0x80, "0.0 V"}, {0xFF, "12.7 V"},          {0x01, "5 V"},
                  {0x02, "3.3 V"}, {0x04, "2.9 V"}, {0x03, "Configurable Voltage"}, {0x07, "Configurable Voltage"},
                  {0x00, "Unknown"}, {0x0A, "Unknown"}};
  for (const auto& v : voltages)
    EXPECT_EQ(decode(structure(4, 0x1A, byteAt(0x11, v.byte)), "2.8")
                  .getValue("structure/property[@name='cpuvoltage']/@value"),
              v.text)
        << v.byte;
}

TEST(SmbiosCache, ConfigurationSizesAndTypes) {
  // The configuration word at 5 holds the level minus one in bits 0-2, the location in bits 5-6,
  // the enabled flag in bit 7 and the mode in bits 8-9. So 0x0180 is L1, internal, enabled, write
  // back, and 0x0221 is L2, external, varying. In the size words bit 15 selects 64 KB units:
  // 0x8100 is 256 * 64 = 16384 KB. The trailing space in "Unknown " is part of the expected text,
  // as the comparison is exact.
  const Case cases[] = {
      {"write back", structure(7, 0x13, wordAt(5, 0x0180)), "operationalMode", "Write Back"},
      {"enabled", structure(7, 0x13, wordAt(5, 0x0180)), "enableBit", "Enabled"},
      {"internal", structure(7, 0x13, wordAt(5, 0x0180)), "location", "Internal"},
      {"L1", structure(7, 0x13, wordAt(5, 0x0180)), "cacheLevel", "L1"},
      {"varies", structure(7, 0x13, wordAt(5, 0x0221)), "operationalMode", "Varies with Memory Address"},
      {"external", structure(7, 0x13, wordAt(5, 0x0221)), "location", "External"},
      {"L2", structure(7, 0x13, wordAt(5, 0x0221)), "cacheLevel", "L2"},
      {"other location", structure(7, 0x13, wordAt(5, 0x0040)), "location", "Other"},
      {"64 KB units", structure(7, 0x13, wordAt(9, 0x8100)), "installedCacheSize", "16MB", "16384"},
      {"not installed", structure(7, 0x13, ""), "installedCacheSize", "Not Installed", "0"},
      {"maximum 0", structure(7, 0x13, ""), "maxCacheSize", "0.0KB"},
      {"30720 KB is 31 MB of 1000 KB", structure(7, 0x13, wordAt(7, 0x81E0)), "maxCacheSize", "31MB"},
      {"the largest size", structure(7, 0x13, wordAt(7, 0xFFFF)), "maxCacheSize", "2097MB"},
      {"SRAM 80h", structure(7, 0x13, wordAt(0x0B, 0x80)), "supportedSRAM", "Not available"},
      {"SRAM 82h", structure(7, 0x13, wordAt(0x0B, 0x82)), "supportedSRAM", "Unknown "},
      {"SRAM 30h", structure(7, 0x13, wordAt(0x0D, 0x30)), "currentSRAM", "Pipeline Burst Synchronous"},
      {"associativity 09h", structure(7, 0x13, byteAt(0x12, 9)), "cacheAssociativity", "Undetermined", "9"},
      {"correction 0", structure(7, 0x13, ""), "errorCorrectionType", "Not available", "0"},
      {"speed 0", structure(7, 0x13, ""), "cacheSpeed", "Unknown"},
      {"speed", structure(7, 0x13, byteAt(0x0F, 10)), "cacheSpeed", "10 nanoseconds"},
      {"2.0 form ends with the SRAM types", structure(7, 0x0F, byteAt(0x0F - 1, 0)), "cacheSpeed", nullptr},
      {"handle", structure(7, 0x13, ""), "cpu2cachecrossreference", "4007"},
  };
  check(cases);
  const struct {
    // This is the encoded size word, which equals a number of kilobytes only while bit 15 is
    // clear; 30720 / 64 | 0x8000 is 0x81E0. Megabytes count as 1000 KB and begin above 1000: 1536
    // gives 1.5MB and 30720 gives 30.72, shown as 31MB. Up to 1.5MB the text keeps one decimal,
    // while 2048 shows as plain 2MB. The function takes the word as its low byte and then its high
    // byte.
    unsigned kilobytes;
    const char* text;
  } sizes[] = {{256, "256KB"},  {1000, "1000KB"}, {1001, "1.0MB"},
               {1023, "1.0MB"}, {1024, "1.0MB"},  {1536, "1.5MB"},
               {2048, "2MB"},   {30720 / 64 | 0x8000, "31MB"}, {1, "1.0KB"}};
  for (const auto& s : sizes)
    EXPECT_EQ(FormatCacheSize(static_cast<std::uint8_t>(s.kilobytes), static_cast<std::uint8_t>(s.kilobytes >> 8)), s.text);
}

TEST(SmbiosIpmiAndPowerSupply, InterfaceAddressesAndInterrupts) {
  // The revision byte reads as two digits, 20h being 2.0, and FFh at 7 means no storage device.
  // Bit 0 of the base address marks I/O space, so CA3h is I/O and FED40000h is memory; the shown
  // address keeps that bit. The bytes at 10h and 11h stay zero.
  const std::string kcs = byteAt(4, 1) + byteAt(5, 0x20) + byteAt(6, 0x20) + byteAt(7, 0xFF) + qwordAt(8, 0xCA3);
  // In the byte at 10h, bits 6-7 are the spacing, bit 3 says whether interrupt information is
  // given, bit 1 is the polarity and bit 0 the trigger. 0x4B is 01 00 1011: 32-bit, active high,
  // level. 0xC8 is 11 00 1000: reserved, active low, edge. With bit 3 clear the polarity is left
  // out. A structure of 16 bytes ends before this byte, yet the spacing and interrupt rows expect
  // the texts for zero.
  const Case cases[] = {
      {"KCS", structure(38, 0x12, kcs), "InterfaceType", "KCS: Keyboard Controller Style"},
      {"revision", structure(38, 0x12, kcs), "IPMISpecRev", "2.0"},
      {"I2C", structure(38, 0x12, kcs), "I2CSlaveAddr", "20h"},
      {"no NV storage", structure(38, 0x12, kcs), "NVStorageDevAddr", "Unavailable"},
      {"base", structure(38, 0x12, kcs), "BaseAddress", "0000000000000CA3h"},
      {"I/O", structure(38, 0x12, kcs), "BaseAddressMapping", "IO"},
      {"spacing", structure(38, 0x12, kcs), "RegisterSpacing", "Successive Byte Boundaries"},
      {"no polarity", structure(38, 0x12, kcs), "IntrPolarity", nullptr},
      {"no interrupt", structure(38, 0x12, kcs), "IntNumber", "Unspecified"},
      {"16 bytes: the interrupt reads as none", structure(38, 0x10, kcs + byteAt(0x0F, 0)), "IntNumber",
       "Unspecified"},
      {"16 bytes: the spacing reads as bytes", structure(38, 0x10, kcs + byteAt(0x0F, 0)), "RegisterSpacing",
       "Successive Byte Boundaries"},
      {"16 bytes: no interrupt information", structure(38, 0x10, kcs + byteAt(0x0F, 0)), "IntrPolarity", nullptr},
      {"16 bytes: the address before them stands", structure(38, 0x10, kcs + byteAt(0x0F, 0)), "BaseAddressMapping",
       "IO"},
      {"SSIF", structure(38, 0x12, byteAt(4, 4)), "InterfaceType", "SSIF: SMBus System Interface"},
      {"type 5", structure(38, 0x12, byteAt(4, 5)), "InterfaceType", "Unspecified"},
      {"memory mapped", structure(38, 0x12, qwordAt(8, 0xFED40000)), "BaseAddress", "00000000FED40000h"},
      {"memory", structure(38, 0x12, qwordAt(8, 0xFED40000)), "BaseAddressMapping", "Memory"},
      {"4Bh spacing", structure(38, 0x12, byteAt(0x10, 0x4B)), "RegisterSpacing", "32-bit Boundaries"},
      {"4Bh polarity", structure(38, 0x12, byteAt(0x10, 0x4B)), "IntrPolarity", "Active High"},
      {"4Bh trigger", structure(38, 0x12, byteAt(0x10, 0x4B)), "IntrTrigMode", "Level"},
      {"C8h spacing", structure(38, 0x12, byteAt(0x10, 0xC8)), "RegisterSpacing", "Reserved"},
      {"C8h polarity", structure(38, 0x12, byteAt(0x10, 0xC8)), "IntrPolarity", "Active Low"},
      {"C8h trigger", structure(38, 0x12, byteAt(0x10, 0xC8)), "IntrTrigMode", "Edge"},
      {"interrupt 10", structure(38, 0x12, byteAt(0x11, 0x0A)), "IntNumber", "10"},
      {"supply without strings", structure(39, 0x16, byteAt(4, 3)), "PowerUnitGroup", "3"},
      {"supply location", structure(39, 0x16, byteAt(4, 3)), "Location", "Not available"},
      {"supply revision", structure(39, 0x16, byteAt(4, 3)), "RevisionLevel", "Not available"},
  };
  check(cases);
  // The IPMI structure is named like an unrecognised one and carries its own type.
  const XmlObject ipmi = decode(structure(38, 0x12, kcs), "2.8");
  // Code that picks out this structure has to go by the type attribute, since the name is only the
  // generic prefix and the handle, 0x4000 + 26h.
  EXPECT_EQ(ipmi.getChildren()[0].getAttribute("name"), "SMBSTRUCT4026");
  EXPECT_EQ(ipmi.getChildren()[0].getAttribute("type"), "38");
}

TEST(SmbiosManagementDevices, TypesAddressesAndHandles) {
  // 0Dh is the last named device type, so 0Eh tests the first code past the list, which still
  // shows its number as raw. The three handles of type 35 are all different, so a mix-up of their
  // offsets would show.
  const Case cases[] = {
      {"LM75", structure(34, 0x0B, byteAt(5, 3)), "mgmtDeviceType", "National Semiconductor LM75", "3"},
      {"last", structure(34, 0x0B, byteAt(5, 0x0D)), "mgmtDeviceType", "Holtek HT82h791"},
      {"past", structure(34, 0x0B, byteAt(5, 0x0E)), "mgmtDeviceType", "Undetermined", "14"},
      {"address", structure(34, 0x0B, dwordAt(6, 0x2E) + byteAt(0x0A, 5)), "mgmtDeviceAddress", "0000002Eh"},
      {"SM bus", structure(34, 0x0B, dwordAt(6, 0x2E) + byteAt(0x0A, 5)), "mgmtDeviceAddressType", "SM Bus"},
      {"device", structure(35, 0x0B, wordAt(5, 0x22) + wordAt(7, 0x23) + wordAt(9, 0xFFFF)), "mgmtDeviceHandle",
       "0022h"},
      {"component", structure(35, 0x0B, wordAt(5, 0x22) + wordAt(7, 0x23) + wordAt(9, 0xFFFF)),
       "mgmtDevComponentHandle", "0023h"},
      {"threshold", structure(35, 0x0B, wordAt(5, 0x22) + wordAt(7, 0x23) + wordAt(9, 0xFFFF)),
       "mgmtDevThresholdHandle", "FFFFh"},
  };
  check(cases);
}

TEST(SmbiosMemoryErrorsRemoteAccessAndBootIntegrity, MarkersAndLayouts) {
  // In the 32-bit form 80000000h means an unknown address or resolution. The dword at 7, the
  // syndrome, is left at 0, which is its own value for unknown.
  const std::string none = byteAt(4, 3) + byteAt(5, 2) + byteAt(6, 2) + dwordAt(0x0B, 0x80000000) +
                           dwordAt(0x0F, 0x80000000) + dwordAt(0x13, 0x80000000);
  // Types 18 and 33 show the same properties, but both addresses grow from 4 to 8 bytes. That
  // moves the device address from 0Fh to 13h and the resolution from 13h to 1Bh, and the length
  // from 17h to 1Fh. The offset 13h thus means two different fields, and 80000000h there is a
  // marker in one form and an ordinary address in the other.
  const Case cases[] = {
      {"OK", structure(18, 0x17, none), "errorType", "OK"},
      {"granularity", structure(18, 0x17, none), "errorGranularity", "Unknown"},
      {"syndrome 0", structure(18, 0x17, none), "vendorECCSyndrome", "Unknown"},
      {"array marker", structure(18, 0x17, none), "memArrayErrAddress", "Unknown"},
      {"device marker", structure(18, 0x17, none), "devErrorAddress", "Unknown"},
      {"resolution marker", structure(18, 0x17, none), "errorResolution", "Unknown"},
      {"32-bit address", structure(18, 0x17, dwordAt(0x0B, 0x0012A000)), "memArrayErrAddress", "0012A000"},
      {"64-bit address", structure(33, 0x1F, qwordAt(0x0B, 0x123456000ull)), "memArrayErrAddress", "0000000123456000"},
      {"80000000h in 64 bits is an address", structure(33, 0x1F, qwordAt(0x13, 0x80000000ull)), "devErrorAddress",
       "0000000080000000"},
      {"syndrome", structure(18, 0x17, dwordAt(7, 0x1234)), "vendorECCSyndrome", "0000000000001234h"},
      {"resolution", structure(18, 0x17, dwordAt(0x13, 0x40)), "errorResolution", "00000040h"},
      {"64-bit resolution", structure(33, 0x1F, dwordAt(0x1B, 0x40)), "errorResolution", "00000040h"},
      {"type 0Fh", structure(18, 0x17, byteAt(4, 0x0F)), "errorType", "Undetermined", "15"},
      {"type 0", structure(18, 0x17, ""), "errorType", "Not available", "0"},
      {"inbound", structure(30, 6, byteAt(5, 1)), "remoteAccessConnections",
       "Inbound Connection: Enabled, Outbound Connection: Disabled", "1"},
      {"both", structure(30, 6, byteAt(5, 3)), "remoteAccessConnections",
       "Inbound Connection: Enabled, Outbound Connection: Enabled", "3"},
  };
  check(cases);
  const XmlObject wide = decode(structure(33, 0x1F, ""), "2.8");
  // The name says 32 bit for the 64-bit form too, so the type attribute is what tells 33 from 18.
  EXPECT_EQ(wide.getChildren()[0].getAttribute("name"), "memError32BitInfo4021");
  EXPECT_EQ(wide.getChildren()[0].getAttribute("type"), "33");
  const XmlObject bis = decode(structure(31, 0x1C, ""), "2.8");
  // The boot integrity structure is listed but yields no properties at all.
  EXPECT_EQ(bis.getChildren()[0].childCount(), 0u);
  EXPECT_EQ(bis.getChildren()[0].getAttribute("type"), "31");
}

TEST(SmbiosPortConnector, PortTypes) {
  // The port type is the byte at 8, the last of the nine. The rows around the gaps matter: codes
  // such as 22h and A2h have no text, while FFh is a named value.
  const Case cases[] = {
      {"USB", structure(8, 9, byteAt(8, 0x10)), "portType", "USB", "Not available"},
      {"FireWire", structure(8, 9, byteAt(8, 0x11)), "portType", "FireWire (IEEE 1394)"},
      {"video", structure(8, 9, byteAt(8, 0x1C)), "portType", "Video Port"},
      {"other", structure(8, 9, byteAt(8, 0xFF)), "portType", "Other"},
      {"22h", structure(8, 9, byteAt(8, 0x22)), "portType", "Not available", "Not available"},
      {"A2h", structure(8, 9, byteAt(8, 0xA2)), "portType", "Not available"},
      {"no internal designator", structure(8, 9, stringAt(6, "USB 1")), "internalReferenceDesignator", "Not available"},
  };
  check(cases);
}

TEST(SmbiosMemoryArrayAndDevice, CapacitiesSizesAndLengthBlocks) {
  // The array capacity is in KB and is divided down without rounding: FFFFFh is 1048575 KB and
  // shows as 1023 MB, one more gives 1 GB. 80000000h is a marker for unknown, not 2048 GB. In a
  // device's size word bit 15 selects KB, so 8200h is 512 KB and 0400h is 1024 MB; 0 and FFFFh
  // have their own meanings. 7FFFh keeps its literal text and adds the extended size from 1Ch,
  // which appears for no other size word tested here.
  const Case cases[] = {
      {"3FFh", structure(16, 0x0F, dwordAt(7, 0x3FF)), "maxCapacity", "1023 KB"},
      {"400h", structure(16, 0x0F, dwordAt(7, 0x400)), "maxCapacity", "1 MB"},
      {"FFFFFh", structure(16, 0x0F, dwordAt(7, 0xFFFFF)), "maxCapacity", "1023 MB"},
      {"100000h", structure(16, 0x0F, dwordAt(7, 0x100000)), "maxCapacity", "1 GB"},
      {"0", structure(16, 0x0F, ""), "maxCapacity", "0 KB"},
      {"FFFFFFFFh", structure(16, 0x0F, dwordAt(7, 0xFFFFFFFF)), "maxCapacity", "4095 GB"},
      {"80000000h", structure(16, 0x0F, dwordAt(7, 0x80000000)), "maxCapacity", "Unknown", "Not available"},
      {"location A0h", structure(16, 0x0F, byteAt(4, 0xA0)), "location", "PC-98/C20 add-on card"},
      {"location 0Bh", structure(16, 0x0F, byteAt(4, 0x0B)), "location", "Not available"},
      {"location 9Fh", structure(16, 0x0F, byteAt(4, 0x9F)), "location", "Not available"},
      {"location A4h", structure(16, 0x0F, byteAt(4, 0xA4)), "location", "Undetermined"},
      {"use 0", structure(16, 0x0F, ""), "use", "Not available", "0"},
      {"use 8", structure(16, 0x0F, byteAt(5, 8)), "use", "Undetermined", "8"},
      {"size 8200h", structure(17, 0x15, wordAt(0x0C, 0x8200)), "size", "512 Kilobytes", "8200h"},
      {"size 0400h", structure(17, 0x15, wordAt(0x0C, 0x0400)), "size", "1024 Mbytes", "0400h"},
      {"size 8000h", structure(17, 0x15, wordAt(0x0C, 0x8000)), "size", "0 Kilobytes"},
      {"size 0", structure(17, 0x15, ""), "size", "Not Installed", "0000h"},
      {"size FFFFh", structure(17, 0x15, wordAt(0x0C, 0xFFFF)), "size", "Unknown", "FFFFh"},
      {"size 7FFFh", structure(17, 0x22, wordAt(0x0C, 0x7FFF) + dwordAt(0x1C, 0x10000)), "size", "32767 Mbytes",
       "7FFFh"},
      {"extended size", structure(17, 0x22, wordAt(0x0C, 0x7FFF) + dwordAt(0x1C, 0x10000)), "extendedSize",
       "65536 Mbytes", "65536"},
      {"no extended size", structure(17, 0x22, wordAt(0x0C, 0x4000) + dwordAt(0x1C, 0x10000)), "extendedSize", nullptr},
      {"1Bh bytes end with the part number", structure(17, 0x1B, ""), "partNumber", "Not available"},
      {"1Ch bytes: no attributes", structure(17, 0x1C, ""), "attributes", nullptr},
      {"28h bytes: voltages", structure(17, 0x28, wordAt(0x26, 1200)), "cfgVoltage", "1200 mV", "1200"},
      {"voltage 0", structure(17, 0x28, ""), "minimumVoltage", "Unknown", "0"},
      {"no voltages before 28h", structure(17, 0x22, ""), "cfgVoltage", nullptr},
      {"empty locator", structure(17, 0x15, ""), "deviceLocator", "Unknown"},
      {"empty manufacturer", structure(17, 0x1B, ""), "manufacturer", "Not available"},
      {"DDR3", structure(17, 0x15, byteAt(0x12, 0x18)), "memoryType", "DDR3"},
      {"DDR4", structure(17, 0x15, byteAt(0x12, 0x1A)), "memoryType", "DDR4"},
      {"19h", structure(17, 0x15, byteAt(0x12, 0x19)), "memoryType", "Not available"},
      {"1Bh", structure(17, 0x15, byteAt(0x12, 0x1B)), "memoryType", "Undetermined"},
      {"type detail", structure(17, 0x15, wordAt(0x13, 0x2080)), "typeDetail", "8320"},
      {"width unknown", structure(17, 0x15, wordAt(8, 0xFFFF)), "totalWidth", "Unknown", "65535"},
  };
  check(cases);
  // The handle of the owning array is an attribute of the element itself, not a property, so the
  // table above cannot test it.
  EXPECT_EQ(decode(structure(17, 0x15, wordAt(4, 0x1000)), "2.8").getChildren()[0].getAttribute("arrayHandle"),
            "1000h");
}

TEST(SmbiosMappedAddresses, RangesInGigabytes) {
  // Start and end are in KB and the end is inclusive. The length and the extra fields default to
  // the short form without extended addresses.
  const auto array = [](unsigned start, unsigned end, int length = 0x0F, const std::string& more = "") {
    return structure(19, length, dwordAt(4, start) + dwordAt(8, end) + more);
  };
  // The extended fields are in bytes: start at 0Fh, inclusive end at 17h. 3FFFFFFFFh + 1 is 2^34
  // bytes, 16 GB. The end field's last byte is 1Eh, so a length of 1Fh is the least that holds
  // both.
  const std::string extended = qwordAt(0x0F, 0) + qwordAt(0x17, 0x3FFFFFFFFull);
  // The size is end - start + 1 in 32 bits: 3FFFFFh + 1 = 400000h KB is 4 GB, and a start of 1
  // with an end of 0 wraps to 0. The extended fields count only when both words are FFFFFFFFh and
  // the structure holds them; otherwise that pair is a range of 1 KB, 0.000001 GB. The sum
  // 1000001h KB needs 25 bits, so single precision drops the last KB; in double precision the text
  // would be 16.000001.
  const Case cases[] = {
      {"4 GB", array(0, 0x3FFFFF), "memoryRange", "4.000000 Gbytes", "4.000000"},
      {"end", array(0, 0x3FFFFF), "EndAddr", "003FFFFFh"},
      {"half", array(0x100000, 0x17FFFF), "memoryRange", "0.500000 Gbytes"},
      {"wraps", array(1, 0), "memoryRange", "0.000000 Gbytes"},
      {"extended start", array(0xFFFFFFFF, 0xFFFFFFFF, 0x1F, extended), "extendedStartAddress", "0000000000000000"},
      {"extended end", array(0xFFFFFFFF, 0xFFFFFFFF, 0x1F, extended), "extendedEndAddress", "00000003FFFFFFFF"},
      {"extended size", array(0xFFFFFFFF, 0xFFFFFFFF, 0x1F, extended), "memoryRange", "16.000000 Gbytes"},
      {"0Fh bytes: one kilobyte", array(0xFFFFFFFF, 0xFFFFFFFF), "memoryRange", "0.000001 Gbytes"},
      {"0Fh bytes: no extended", array(0xFFFFFFFF, 0xFFFFFFFF), "extendedStartAddress", nullptr},
      {"equal but not FFFFFFFFh", array(5, 5, 0x1F, extended), "extendedStartAddress", nullptr},
      {"single precision", array(0, 0x1000000), "memoryRange", "16.000000 Gbytes"},
      {"too short for both extended fields", array(0xFFFFFFFF, 0xFFFFFFFF, 0x1E, extended), "extendedEndAddress",
       nullptr},
      {"device row", structure(20, 0x13, byteAt(0x10, 1)), "PartitionRowPosition", "1", "Not available"},
      {"device array handle", structure(20, 0x13, wordAt(0x0E, 0x1300)), "MemArrayHandle", "1300h"},
  };
  check(cases);
  const XmlObject device = decode(structure(20, 0x13, ""), "2.8");
  // An empty structure still shows all seven properties, since its full 13h bytes are there.
  EXPECT_EQ(device.getChildren()[0].childCount(), 7u);
  EXPECT_FALSE(device.getValue("structure/property[@name='InterleaveDataDepth']/@description").empty());
}

TEST(SmbiosSystemSlot, TypesSpeedsUsageAndPciAddress) {
  // The length is fixed at 11h, which just includes the PCI bus at 0Fh and the device and function
  // byte at 10h. The case that needs a shorter slot therefore builds its structure directly.
  const auto slot = [](unsigned type, const std::string& more = "") {
    return structure(9, 0x11, byteAt(5, type) + more);
  };
  // The second byte holds the device in its upper five bits and the function in the lower three:
  // 0x1F is 00011 111, device 3 and function 7.
  const std::string pci = byteAt(0x0F, 5) + byteAt(0x10, 0x1F);
  // The PCI address needs version 2.6 and both bytes. It is missing only when bus and device byte
  // are both FFh: a bus of FFh alone is a real number and shows as 255. The link speed exists just
  // for the PCI Express types, so A4h has none while A5h starts at 2.5 GT/s. The slot id is shown
  // in decimal, 102h being 258.
  const Case cases[] = {
      {"gen3", slot(0xB1), "slotType", "PCI Express Gen3", "177"},
      {"gen3 speed", slot(0xB1), "slotLinkSpeed", "8.0 GT/s"},
      {"A5h", slot(0xA5), "slotLinkSpeed", "2.5 GT/s"},
      {"B0h", slot(0xB0), "slotType", "PCI Express Gen 2 16x"},
      {"B0h speed", slot(0xB0), "slotLinkSpeed", "5.0 GT/s"},
      {"A4h", slot(0xA4), "slotType", "PC-98/Card"},
      {"A4h no speed", slot(0xA4), "slotLinkSpeed", nullptr},
      {"14h", slot(0x14), "slotType", "Not available", "20"},
      {"B7h is given in hex", slot(0xB7), "slotType", "Slot type out of range: (B7h)", "Not available"},
      {"width 0Dh", slot(6, byteAt(6, 0x0D)), "slotDataBusWidth", "16x"},
      {"width 0Fh", slot(6, byteAt(6, 0x0F)), "slotDataBusWidth", "Undetermined", "15"},
      {"in use", slot(6, byteAt(7, 4)), "CurrentUsage", "In Use"},
      {"usage 0", slot(6), "CurrentUsage", "Unknown", "0"},
      {"usage 5", slot(6, byteAt(7, 5)), "CurrentUsage", "Unknown", "5"},
      {"slot id", slot(6, wordAt(9, 0x102)), "SlotID", "258"},
      {"2.6 bus", slot(6, pci), "PCIBus", "5", "", "2.6"},
      {"2.6 device", slot(6, pci), "PCIDev", "3", "", "2.6"},
      {"2.6 function", slot(6, pci), "PCIFun", "7", "", "2.6"},
      {"2.5 none", slot(6, pci), "PCIBus", nullptr, "", "2.5"},
      {"3.0", slot(6, pci), "PCIBus", "5", "", "3.0"},
      {"bus FFh", slot(6, byteAt(0x0F, 0xFF)), "PCIBus", "255"},
      {"bus and device FFh", slot(6, byteAt(0x0F, 0xFF) + byteAt(0x10, 0xFF)), "PCIBus", nullptr},
      {"too short for the bus", structure(9, 0x0D, byteAt(5, 6)), "PCIBus", nullptr},
  };
  check(cases);
}

TEST(SmbiosProductIdLanguageAndBoot, CountsStringsAndStatuses) {
  // The language count comes from the byte at 4, not from the strings, so it shows 3 with two
  // strings given. The current language at 15h is a string number counted from 1: 2 picks "de",
  // and 0 means none. The boot status at 0Ah has texts up to 8, then 9 as reserved; 0Ah and 80h
  // fall outside.
  const Case cases[] = {
      {"one string", structure(11, 5, byteAt(4, 1) + "<string>ABC123</string>"), "productID", "ABC123"},
      {"languages", structure(13, 0x16, byteAt(4, 3) + byteAt(0x15, 2) + "<string>en</string><string>de</string>"),
       "installableLanguages", "3"},
      {"current", structure(13, 0x16, byteAt(4, 3) + byteAt(0x15, 2) + "<string>en</string><string>de</string>"),
       "currentLanguage", "de"},
      {"current 0", structure(13, 0x16, byteAt(4, 1)), "currentLanguage", "Not available"},
      {"no error", structure(32, 0x0B, ""), "BootStatus", "No Error", "0"},
      {"watchdog", structure(32, 0x0B, byteAt(0x0A, 8)), "BootStatus", "Watchdog Expired Reboot"},
      {"reserved", structure(32, 0x0B, byteAt(0x0A, 9)), "BootStatus", "Reserved"},
      {"0Ah", structure(32, 0x0B, byteAt(0x0A, 0x0A)), "BootStatus", "Undetermined", "10"},
      {"80h", structure(32, 0x0B, byteAt(0x0A, 0x80)), "BootStatus", "Undetermined", "128"},
  };
  check(cases);
  // Any other count, or no count byte, leaves the structure out of the document; the walk goes on
  // behind it.
  const struct {
    const char* what;
    // In the last row the structure is 4 bytes long, so it ends with the header and the string
    // after it must not stand in for a count.
    std::string structure;
  } leftOut[] = {
      {"two strings", structure(11, 5, byteAt(4, 2) + "<string>A</string><string>B</string>")},
      {"no string", structure(11, 5, "")},
      {"no count byte", structure(11, 4, "<string>A</string>")},
  };
  for (const auto& c : leftOut) {
    SCOPED_TRACE(c.what);
    // The boot structure appended behind it is the probe: being the only child proves both that
    // the first structure is gone and that its strings were skipped to the right place.
    const XmlObject smbios = decode(c.structure + structure(32, 0x0B, ""), "2.8");
    ASSERT_EQ(smbios.childCount(), 1u);
    EXPECT_EQ(smbios.getChildren()[0].getAttribute("type"), "32");
  }
}

}  // namespace

namespace {

// Runs the shipped machine description through the real builder with only its version changed, so
// the same bytes can be read under different version gates. The file must contain the text
// version="2.8": if it is missing, or the file cannot be read, find() returns npos and replace()
// throws std::out_of_range, which fails the test.
XmlObject defaultTableAt(const std::string& version) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/machines/default/smbios.xml");
  // The empty braces make a default iterator, which marks the end of the stream, so the whole file
  // is read.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string from = "version=\"2.8\"";
  text.replace(text.find(from), from.size(), "version=\"" + version + "\"");
  return walk(smbiostable::tableOf(smbiostable::buildFromXml(text)), static_cast<std::uint8_t>(version[0] - '0'),
              static_cast<std::uint8_t>(std::atoi(version.c_str() + 2)));
}

// The default machine's memory: 15 DIMMs of 16 GB and one of 32 GB.
constexpr double describedGigabytes = 272;

// Reads the decoded document the way its consumers do, by parsing the texts back into numbers. A
// change to the format of a value or raw can therefore break this test even when the decoding is
// right.
TEST(SmbiosReaders, TheDefaultMachineReadsAsItsReadersReadIt) {
  const XmlObject smbios = defaultTableAt("2.8");
  // The memory component's sum: the size raw as a hexadecimal word, 7FFFh sending it to the extended size.
  double megabytes = 0;
  int installed = 0;
  for (const XmlObject& s : smbios.getChildren()) {
    if (s.getAttribute("type") != "17") continue;
    const std::string size = s.getValue("property[@name='size']/@value");
    // Only slots with a module count; the others would add to neither the number nor the sum.
    if (size == "Unknown" || size == "Not Installed" || size == "0") continue;
    ++installed;
    // strtoul stops at the trailing h of a raw such as "4000h", which is 16384 MB or 16 GB. The 32
    // GB module is 32768 MB and does not fit 15 bits, so it needs 7FFFh and the extended size,
    // whose raw is decimal. A word with bit 15 set is in KB and is divided by 1024 to give MB.
    const unsigned word = static_cast<unsigned>(std::strtoul(s.getValue("property[@name='size']/@raw").c_str(), nullptr, 16));
    if (word == 0x7FFF)
      megabytes += std::atof(s.getValue("property[@name='extendedSize']/@raw").c_str());
    else
      megabytes += word & 0x8000 ? (word & 0x7FFF) / 1024.0 : word;
    const std::string voltage = s.getValue("property[@name='cfgVoltage']/@value");
    EXPECT_TRUE(voltage != "Unknown" && voltage != "0") << voltage;
    // Again a prefix test: the locator must begin with the processor it belongs to.
    EXPECT_EQ(s.getValue("property[@name='deviceLocator']/@value").rfind("PROC ", 0), 0u);
  }
  EXPECT_EQ(installed, 16);
  // 15 * 16 + 32 = 272. All the terms are whole megabytes or binary fractions, so the doubles add
  // without error and can be compared exactly.
  EXPECT_EQ(megabytes / 1024, describedGigabytes);
  // The mapped memory, from the type-19 ranges.
  double mapped = 0;
  for (const XmlObject& s : smbios.getChildren())
    if (s.getAttribute("type") == "19") mapped += std::atof(s.getValue("property[@name='memoryRange']/@raw").c_str());
  // The mapped ranges must cover as much as the modules hold. Their raw is the number of gigabytes
  // without the unit.
  EXPECT_DOUBLE_EQ(mapped, describedGigabytes);
}

TEST(SmbiosReaders, SlotsCarryThePciAddressesOfTheCardsInThemFrom26On) {
  // The machine's PCI functions that sit in slots: slot 1 bus 3, slot 2 bus 4, slot 3 bus 6, slot 4 bus 9.
  const struct {
    const char* slot;
    const char* bus;
  } cards[] = {{"1", "3"}, {"2", "4"}, {"3", "6"}, {"4", "9"}};
  // 3.2 has a smaller minor number than 2.6, so the pair shows that the slot's gate compares the
  // whole version and not the minor number alone.
  for (const char* version : {"2.6", "3.2"}) {
    SCOPED_TRACE(version);
    const XmlObject smbios = defaultTableAt(version);
    std::vector<std::string> listed;  // what the survey lists: slots whose id is not "0"
    for (const XmlObject& s : smbios.getChildren())
      if (s.getAttribute("type") == "9" && s.getValue("property[@name='SlotID']/@value") != "0")
        listed.push_back(s.getValue("property[@name='slotDesignation']/@value") + " " +
                         s.getValue("property[@name='CurrentUsage']/@value"));
    // All five slots are in use, but only the first four are listed in cards with a bus to
    // compare.
    EXPECT_EQ(listed, (std::vector<std::string>{"PCIe Slot 1 In Use", "PCIe Slot 2 In Use", "PCIe Slot 3 In Use",
                                                "PCIe Slot 4 In Use", "PCIe Slot 5 In Use"}));
    for (const auto& card : cards) {
      const XmlObject* s = nullptr;
      for (const XmlObject& c : smbios.getChildren())
        if (c.getAttribute("type") == "9" && c.getValue("property[@name='SlotID']/@value") == card.slot) s = &c;
      // Stops before the null pointer would be used below. The slot is found by its id, so the
      // order of the slots in the table does not matter.
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->getValue("property[@name='PCIBus']/@value"), card.bus);
      EXPECT_EQ(s->getValue("property[@name='PCIDev']/@value"), "0");
      EXPECT_EQ(s->getValue("property[@name='PCIFun']/@value"), "0");
    }
  }
  // One step below 2.6 the same bytes must give no bus. selectNode is used because null tells an
  // absent property from one with an empty value.
  const XmlObject before = defaultTableAt("2.5");
  for (const XmlObject& s : before.getChildren()) {
    if (s.getAttribute("type") == "9") {
      EXPECT_EQ(s.selectNode("property[@name='PCIBus']"), nullptr);
    }
  }
}

}  // namespace

namespace {

// Counts that point past the structure: each structure is the last of a table held in a buffer of its
// exact size, without strings, so a read past the formatted area leaves the buffer (the sanitizer build
// and the fuzz target catch it).
TEST(SmbiosCountsPastTheStructure, ReadNothingOutsideIt) {
  // Each count is worked out from the room that is left. Nine bytes of on-board devices give (9 -
  // 4) / 2 = 2, and a group of 0Ah bytes gives (10 - 5) / 3 = 1. Descriptors start at 17h, so 17h
  // bytes hold none and 19h hold the type and format of one, though its stated length is FFh. The
  // speed word at 15h and the L2 handle at 1Ch each have one byte inside and are left out whole.
  const struct {
    const char* what;
    std::string structure;
    const char* property;
    std::size_t count;  // how many times the property is shown
  } cases[] = {
      {"controller slots past the end", structure(5, 0x0F, byteAt(4, 3) + byteAt(0x0E, 0xFF)),
       "enabledErrCorrectingCapabilities", 0},
      {"event log descriptors past the end", structure(15, 0x17, byteAt(0x15, 0xFF) + byteAt(0x16, 0xFF)), "logType", 0},
      {"one descriptor fits", structure(15, 0x19, byteAt(0x15, 0xFF) + byteAt(0x16, 0xFF) + byteAt(0x17, 1)), "logType",
       1},
      {"on-board devices with an odd byte", structure(10, 0x09, byteAt(4, 0x83) + byteAt(6, 0x85) + byteAt(8, 0x85)),
       "deviceType", 2},
      {"group items with trailing bytes", structure(14, 0x0A, byteAt(5, 4)), "associatedItemType", 1},
      {"short battery", structure(22, 0x0A, ""), "designCapacity", 0},
      // Fields not wholly inside the formatted area are left out, never shown as zero.
      {"short IPMI device", structure(38, 0x06, byteAt(4, 1)), "IntNumber", 0},
      {"short IPMI device's revision", structure(38, 0x06, byteAt(4, 1)), "IPMISpecRev", 1},
      {"short processor", structure(4, 0x08, byteAt(6, 0xB3)), "cpuidStdLv1edx", 0},
      {"short processor's family", structure(4, 0x08, byteAt(6, 0xB3)), "family", 1},
      {"short slot", structure(9, 0x06, byteAt(5, 0xB1)), "SlotID", 0},
      {"a speed with only its low byte inside", structure(17, 0x16, wordAt(0x0C, 0x4000) + byteAt(0x15, 0x60)),
       "speed", 0},
      {"the memory device's last whole field", structure(17, 0x16, wordAt(0x0C, 0x4000) + byteAt(0x15, 0x60)),
       "typeDetail", 1},
      {"an L2 handle with only its low byte inside", structure(4, 0x1D, wordAt(0x1A, 0x0700) + byteAt(0x1C, 0)),
       "l2cache", 0},
      {"the L1 handle inside", structure(4, 0x1D, wordAt(0x1A, 0x0700) + byteAt(0x1C, 0)), "l1cache", 1},
      {"short memory device", structure(17, 0x23, wordAt(0x0C, 0x7FFF)), "extendedSize", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Version 2.0 is needed for the memory controller row, which is decoded only at minor version
    // 0. The bytes are held in a variable instead of going through decode(), so that the buffer
    // can be trimmed to its size before the walk.
    std::vector<std::uint8_t> bytes = table(c.structure, "2.0");
    // Without strings the structure ends in two zero bytes; the table ends with them.
    bytes.shrink_to_fit();
    const XmlObject smbios = walk(bytes, 2, 0);
    ASSERT_GT(smbios.childCount(), 0u);
    // A structure cut short must still appear, so the last child is the one tested; a count of 0
    // means the element is there without the property.
    EXPECT_EQ(values(smbios.getChildren().back(), c.property).size(), c.count) << smbios.toString();
  }
}

}  // namespace
