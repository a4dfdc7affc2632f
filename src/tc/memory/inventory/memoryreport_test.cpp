#include "tc/memory/inventory/memoryreport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/text/translator.h"
#include "platform/mp/management_processor.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/tamselinterface.h"

namespace {

using ramtest::array16;
using ramtest::device17;
using ramtest::machineWith;
using drivertest::pciSummaryEntry;
using ramtest::Rig;

// Two modules of 0x4000 = 16384 MB each, the second with its own bank text. Tests that only need
// some installed memory share this table; the SMBIOS-only test also relies on the two being
// reported under card 1 and card 2.
const std::string twoDimms = array16() + device17(0x1100, "PROC 1 DIMM 1", 0x4000) +
                             device17(0x1101, "PROC 2 DIMM 1", 0x4000, "CPU 2");

// Bytes as hexadecimal text: `size` bytes, little-endian 32-bit words set by index.
std::string words(std::size_t size, const std::map<std::size_t, std::uint32_t>& values) {
  // Words that are not named stay zero. The index is not checked against the size: 116 bytes hold
  // words 0 to 28 and 60 bytes hold words 0 to 14, so a larger index would write past the vector.
  std::vector<std::uint8_t> bytes(size, 0);
  // The low byte goes first. For example {21, 1} sets bytes 84 to 87 to 01 00 00 00.
  for (auto [index, value] : values)
    for (int i = 0; i < 4; ++i) bytes[index * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X ", b);
  return text;
}

// 256 bytes of configuration space with 16-bit words set by byte offset.
std::string config(std::uint32_t id, const std::map<std::size_t, std::uint16_t>& values) {
  std::vector<std::uint8_t> bytes(256, 0);
  // The identity fills bytes 0 to 3 with the low byte first, so 0x11011022 becomes 22 10 01 11:
  // vendor 1022 in the first word, device 1101 in the second.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
  // The comma keeps both byte writes in the loop body. Offsets count bytes, not words, and the
  // highest usable one is 254, because the high byte goes to offset + 1.
  for (auto [offset, value] : values) bytes[offset] = value & 0xFF, bytes[offset + 1] = value >> 8;
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X ", b);
  return text;
}

std::string health(const std::string& tables) { return "<healthDriver version='3.4.12'>" + tables + "</healthDriver>"; }
// Word indices in the tests below refer to this 116-byte table with code 1700; a test names just
// the words its rule depends on.
std::string amp(const std::map<std::size_t, std::uint32_t>& values) {
  return "<table code='1700' bytes='" + words(116, values) + "'/>";
}
std::string ev(const char* bytes) { return std::string("<bmc imb='yes'><variable name='JXSBKT' bytes='") + bytes + "'/></bmc>"; }

// The fallback separates a missing property from one whose value is empty, so a test can require
// that a row is absent.
std::string valueOf(const XmlObject& element, const std::string& path) { return element.getValue(path + "/@value", "<none>"); }

// Each row starts from a fresh rig, so a flag or method left by one configuration cannot hide a
// wrong default in the next. A missing method attribute is expected to leave 1.
TEST(MemoryReport, SystemConfigurationFlags) {
  struct Case {
    const char* entries;
    bool led, amp, cards, ecc;
    std::uint32_t method, eccMethod, ledMechanism;
  };
  // The LED and CARDSINSTALLED entries both set the card detection method, while the ECC entry
  // sets only eccMethod and leaves card detection at 1. MemoryLEDmechanism 261 is 0x105 and yields
  // 5, its low byte.
  const Case cases[] = {
      {"", false, false, false, false, 1, 1, 0},
      {"<APPARATUS name='L' type='LED' method='2' MemoryLEDmechanism='261'/>", true, false, false, false, 2, 1, 5},
      {"<APPARATUS name='L' type='LED'/>", true, false, false, false, 1, 1, 0},
      {"<APPARATUS name='C' type='CARDSINSTALLED' method='3'/><APPARATUS name='A' type='AMP'/>", false, true, true,
       false, 3, 1, 0},
      {"<APPARATUS name='E' type='ECC' method='2'/>", false, false, false, true, 1, 2, 0},
      {"<APPARATUS name='E' type='ECC'/>", false, false, false, true, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    Rig rig(machineWith(twoDimms), c.entries);
    // The key is checked first because configuration entries are matched by it. With another key
    // the flags would stay at their defaults, as the fallback test below shows.
    EXPECT_EQ(rig.device.GetSystemKey(), "A4B");
    rig.device.ReadSystemConfiguration();
    EXPECT_EQ(rig.device.ledApparatus, c.led);
    EXPECT_EQ(rig.device.ampApparatus, c.amp);
    EXPECT_EQ(rig.device.cardsInstalledApparatus, c.cards);
    EXPECT_EQ(rig.device.eccApparatus, c.ecc);
    EXPECT_EQ(rig.device.cardDetectionMethod, c.method);
    EXPECT_EQ(rig.device.eccMethod, c.eccMethod);
    EXPECT_EQ(rig.device.ledMechanism, c.ledMechanism);
  }
}

TEST(MemoryReport, TheKeyFallsBackWhenTheMachineIdCannotBeRead) {
  // No system id structure and no board product: the key is the product name or "0", and no entry of
  // the configuration matches.
  const std::vector<std::uint8_t> dump =
      smbiostable::buildFromXml("<smbiosTable version='2.8'>" + twoDimms + "</smbiosTable>");
  // The table is passed as raw bytes instead of through machineWith, so that it holds the two
  // modules and no system id structure.
  std::string hex;
  for (std::uint8_t b : dump) hex += formatString("%02X", b);
  Rig rig("<machine><smbios bytes='" + hex + "'/></machine>", "<APPARATUS name='E' type='ECC' method='2'/>");
  EXPECT_NE(rig.device.GetSystemKey(), "A4B");
  rig.device.ReadSystemConfiguration();
  EXPECT_FALSE(rig.device.eccApparatus);
  EXPECT_EQ(rig.device.eccMethod, 1u);
}

// The lock word is read through a port at mpIoBase + 0xB8, which is why base 0x1000 goes with
// address 0x10B8. In method 1 a set bit means locked out: the last byte 05 has bits 0 and 2 set,
// so cards 1 and 3 are absent and cards 2 and 4 are installed.
TEST(MemoryReport, CardDetectionByPortLockWordScanChainAndOnlineFlags) {
  struct Case {
    const char* name;
    std::uint32_t method;
    bool found;
    std::string machine;
    std::vector<bool> online;
    std::vector<bool> installed;  // cards 1-4
  };
  const std::string port = "<ioPorts><port address='0x10B8' scanChain='11 22 33 44 55 05'/></ioPorts>";
  const std::string stuck = "<ioPorts><port address='0x10B8' value='0x0305'/></ioPorts>";
  const std::string chain = "<pci><function bus='0' device='5' function='0' config='10 0E 03 B2' scanChain='00 40'/></pci>";
  // The rows also fix the fallbacks. A lock word that does not answer with the expected index
  // reports no card, whereas a missing processor or an unknown method reports every card. The
  // online row has three flags for four cards, so card 4, past the end of the list, counts as not
  // installed.
  const Case cases[] = {
      {"lock word: cards 1 and 3 locked out", 1, true, port, {}, {false, true, false, true}},
      {"lock word of the wrong index: no card", 1, true, stuck, {}, {false, false, false, false}},
      {"switch bits: card 1 absent", 2, true, chain, {}, {false, true, false, false}},
      {"online flags", 3, true, "", {true, false, true}, {true, false, true, false}},
      {"no management processor: every card", 1, false, stuck, {}, {true, true, true, true}},
      {"another method: every card", 7, true, "", {}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The PCI summary entry names the same bus 0, device 5, function 0 and the same identity
    // (0E10, B203) as the simulated function in the chain machine, so the two descriptions agree.
    Rig rig(machineWith(twoDimms, c.machine), "", pciSummaryEntry("0E10", "B203", 0, 5, 0));
    // These fields are set by hand so that the test reaches IsCardInstalled without a
    // configuration or a processor search having run.
    rig.device.mpFound = c.found;
    rig.device.mpIoBase = 0x1000;
    rig.device.cardDetectionMethod = c.method;
    rig.device.cardOnline = c.online;
    // Card numbers start at 1 and the expected list at 0, hence card - 1.
    for (std::uint32_t card = 1; card <= 4; ++card)
      EXPECT_EQ(rig.device.IsCardInstalled(card), c.installed[card - 1]) << "card " << card;
  }
}

// The last chain byte 05 locks out cards 1 and 3, so the count is 2 and rows exist for cards 2 and
// 4 only. The detection method is not set here, so the result also depends on a new device
// starting with the lock word method.
TEST(MemoryReport, InstalledCardsTwoAndFour) {
  Rig rig(machineWith(twoDimms, "<ioPorts><port address='0x20B8' scanChain='00 00 00 00 00 05'/></ioPorts>"), "");
  rig.device.mpFound = true;
  rig.device.mpIoBase = 0x2000;
  XmlObject element;
  rig.device.AddInstalledCards(element);
  EXPECT_EQ(valueOf(element, "property[@name='cardsInstalled']"), "2");
  EXPECT_EQ(valueOf(element, "property[@name='memoryCard2']"), "Installed");
  EXPECT_EQ(element.getValue("property[@name='memoryCard4']/@caption", ""), "Memory Card 4");
  EXPECT_EQ(element.selectNode("property[@name='memoryCard1']"), nullptr);
  EXPECT_EQ(element.selectNode("property[@name='memoryCard3']"), nullptr);
}

// A protection mode is "Yes" when both words of its pair are set. Words 21 and 22 give
// advancedEcc; 25 and 26 give mirrored, with 7 in word 26 counting as set just as 1 does. Online
// spare has only word 4 of the pair 4 and 7, so it stays "No".
TEST(MemoryReport, ProtectionPairsAndTheirSupport) {
  struct Case {
    const char* name;
    std::string machine;
    std::vector<const char*> yes;  // modes reported "Yes"
  };
  // Advanced ECC (21, 22) and mirrored (25, 26) on both sides; online spare (4, 7) on one side only.
  const std::string record = health(amp({{0, 16}, {1, 2}, {4, 1}, {21, 1}, {22, 1}, {25, 1}, {26, 7}}));
  // Both rows carry the same table. Without the bmc variable each mode is expected to read "No",
  // although the words are set, and the structure itself is still written.
  const Case cases[] = {
      {"both words of a pair", record + ev("00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00"),
       {"advancedEcc", "mirrored"}},
      {"without the variable nothing is read", record, {}},
  };
  const char* const modes[] = {"advancedEcc", "onlineSpare", "singleBoardMirrored", "dualBoardMirrored", "raidSpare",
                               "mirrored"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(machineWith(twoDimms, c.machine), "");
    XmlObject element;
    rig.device.AddAmpInformation(element);
    const XmlObject* structure = element.selectNode("structure[@name='memoryProtection']");
    // A fatal check, because the loop below dereferences the pointer.
    ASSERT_NE(structure, nullptr);
    for (const char* mode : modes) {
      // The names are compared as strings; comparing the const char pointers would compare
      // addresses.
      const bool yes = std::find_if(c.yes.begin(), c.yes.end(), [&](const char* m) { return std::string(m) == mode; }) !=
                       c.yes.end();
      EXPECT_EQ(valueOf(*structure, std::string("property[@name='") + mode + "']"), yes ? "Yes" : "No") << mode;
    }
  }
  // EV byte 8 = 05h: online spare and dual mirror are not supported.
  Rig rig(machineWith(twoDimms, record + ev("00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00")), "");
  XmlObject element;
  // The support structure is tested apart from the protection structure: here byte 8 of the
  // variable decides the rows, and a set of protection words does not turn a "No" into "Yes".
  rig.device.AddAmpConfigurationSupport(element);
  EXPECT_EQ(valueOf(element, "structure/property[@name='onlineSpareSupport']"), "No");
  EXPECT_EQ(valueOf(element, "structure/property[@name='singleMirrorSupport']"), "Yes");
  EXPECT_EQ(valueOf(element, "structure/property[@name='dualMirrorSupport']"), "No");
}

// In factory mode the AMP tests come before the AMP information and configuration support, and the size
// test after them.
TEST(MemoryReport, AFactoryIdentificationListsTheAmpTestsThenTheirInformationThenTheSizeTest) {
  const std::string record = health(amp({{0, 16}, {1, 2}, {4, 1}, {21, 1}, {22, 1}}));
  Rig rig(machineWith(twoDimms, record), "<APPARATUS name='A' type='AMP'/>");
  // The mode is set through a static call and not held by this rig, so it is switched on just for
  // the identification and off again before the checks.
  Rig::setFactory(true);
  XmlObject element = rig.identify();
  Rig::setFactory(false);
  std::string order;
  // Other children are skipped, so new rows elsewhere in the report do not break this test. The
  // prefix "amp" catches both the three tests and ampConfigurationSupport, and the kept names are
  // joined in document order.
  for (const XmlObject& child : element.getChildren()) {
    const std::string name = child.getAttribute("name");
    if (name.rfind("amp", 0) == 0 || name == "memoryProtection" || name == "MemSizeTest") order += name + " ";
  }
  EXPECT_EQ(order, "ampolsTest ampmirrorTest ampraidTest memoryProtection ampConfigurationSupport MemSizeTest ");
}

// Word 4 says whether online spare is supported and word 7 whether it is configured. The
// configured row depends on support first: {4, 0} with {7, 1} gives no row at all, while {4, 1}
// without word 7 gives "No". The whole structure is left out for one module, for sixteen
// cartridges and without the health driver.
TEST(MemoryReport, ResilientMemoryRules) {
  struct Case {
    const char* name;
    std::string tables;
    bool shown;
    const char* onlineSpare;  // value of configuredForOnlineSpare, or null when absent
  };
  const Case cases[] = {
      {"support and configuration", health(amp({{0, 2}, {1, 2}, {4, 1}, {7, 1}})), true, "Yes"},
      {"no support hides the configuration", health(amp({{0, 2}, {1, 2}, {4, 0}, {7, 1}})), true, nullptr},
      {"supported, not configured", health(amp({{0, 8}, {1, 2}, {4, 1}})), true, "No"},
      {"one module is not reported", health(amp({{0, 1}, {1, 1}, {4, 1}, {7, 1}})), false, nullptr},
      {"sixteen cartridges are not reported", health(amp({{0, 32}, {1, 16}})), false, nullptr},
      {"no health driver", "", false, nullptr},
  };
  // The health driver's flags come in the run's language: a catalog that translates "Yes" and "No"
  // changes the texts shown, never which modes are supported or configured.
  for (const char* language : {"", "fr"}) {
    // The same rows run in both languages. Support is decided before the text is shown, so a
    // method comparing a translated "Oui" with "Yes" would fail the French pass.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", language " + language);
      Rig rig(machineWith(twoDimms, c.tables), "");
      std::string expected = c.onlineSpare ? c.onlineSpare : "";
      if (*language) {
        testsupport::writeTextFile("rambench.fr.xml",
                                   "<strings><string><key>Yes</key><value>Oui</value></string>"
                                   "<string><key>No</key><value>Non</value></string></strings>");
        // The language is chosen before the table is loaded, since the catalog written above
        // belongs to that language.
        initLocalization(language);
        loadStringTable("rambench");
        if (c.onlineSpare) expected = expected == "Yes" ? "Oui" : "Non";
      }
      XmlObject element;
      rig.device.AddResilientMemoryInfo(element);
      // Localization is switched off before the first fatal check. A failing ASSERT returns from
      // the test at once and would otherwise leave French active for the tests that follow.
      translator_testing::deactivateLocalization();
      const XmlObject* structure = element.selectNode("structure[@name='resilientMemory']");
      ASSERT_EQ(structure != nullptr, c.shown);
      if (!structure) continue;
      EXPECT_NE(structure->selectNode("property[@name='numberOfModules']"), nullptr);
      const XmlObject* spare = structure->selectNode("property[@name='configuredForOnlineSpare']");
      // Compares presence with presence: a null expectation means that the row must be missing,
      // not that its value is empty.
      ASSERT_EQ(spare != nullptr, c.onlineSpare != nullptr);
      if (spare) {
        EXPECT_EQ(spare->getAttribute("value"), expected);
      }
    }
  }
}

// A table that says nothing of ECC or of the memory's sets (no memory array, no device: a VM's) gives
// neither row, never "No".
TEST(MemoryReport, NoEccOrSymmetricModeRowWhereTheTableSaysNothingOfThem) {
  Rig rig(machineWith(""), "");
  XmlObject element;
  rig.device.AddEccDualChannelAndInterleave(element);
  EXPECT_EQ(valueOf(element, "property[@name='eccStatus']"), "<none>");
  EXPECT_EQ(valueOf(element, "property[@name='interleaved']"), "<none>");
}

TEST(MemoryReport, DualChannelAndInterleave) {
  // A type 208 structure of 5 bytes: the 4-byte SMBIOS header and then the mode at offset 4. Mode
  // 0 is off, 1 is interleaved and 2 is asymmetric.
  auto dual = [](int mode) {
    return formatString("<structure type='208' handle='0xD000' length='5'><byte offset='4' value='%d'/></structure>",
                        mode);
  };
  struct Case {
    const char* name;
    std::string structures;
    const char* dual;
    const char* interleaved;
  };
  // The last argument is the device set. Four modules in sets 1, 1, 2, 2 share sets and count as
  // interleaved; the two modules below in sets 1 and 2 share none and do not.
  const std::string sets = array16() + device17(0x1100, "DIMM 1", 0x4000, "CPU 1", 2400, 1) +
                           device17(0x1101, "DIMM 2", 0x4000, "CPU 1", 2400, 1) +
                           device17(0x1102, "DIMM 3", 0x4000, "CPU 1", 2400, 2) +
                           device17(0x1103, "DIMM 4", 0x4000, "CPU 1", 2400, 2);
  const std::string distinct = array16() + device17(0x1100, "DIMM 1", 0x4000, "CPU 1", 2400, 1) +
                               device17(0x1101, "DIMM 2", 0x4000, "CPU 1", 2400, 2);
  // The dual-channel text comes from the type 208 structure and the interleaved row from the
  // device sets. Without that structure dualInfo1 is absent, yet interleaved is still answered.
  const Case cases[] = {
      {"interleaved mode, two sets of two", sets + dual(1), "Yes - Interleaved Mode", "Yes"},
      {"asymmetric mode, one device per set", distinct + dual(2), "Yes - Asymmetric Mode", "No"},
      {"dual channel off", distinct + dual(0), "No", "No"},
      {"no dual-channel structure", distinct, "<none>", "No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(machineWith(c.structures), "");
    XmlObject element;
    rig.device.AddEccDualChannelAndInterleave(element);
    EXPECT_EQ(valueOf(element, "property[@name='eccStatus']"), "Yes");
    EXPECT_EQ(valueOf(element, "property[@name='dualInfo1']"), c.dual);
    EXPECT_EQ(valueOf(element, "property[@name='interleaved']"), c.interleaved);
  }
}

// Calls the query functions directly on hand-built structures, to reach inputs a real table would
// hardly give. An empty table counts nothing, has mode 0 and falls back to a cache size of 4096.
TEST(MemoryReport, LayoutQueries) {
  XmlObject smbios;
  smbios.setName("structure");
  EXPECT_EQ(CountMemoryDevices(smbios), 0u);
  EXPECT_EQ(DimmSetCount(smbios), 0u);
  EXPECT_FALSE(IsInterleaved(smbios));
  EXPECT_FALSE(HasDualChannelInfo(smbios));
  EXPECT_EQ(GetDualChannelMode(smbios), 0);
  EXPECT_EQ(ReadLargestCacheSize(smbios), 4096u);
  // The set texts "x" and "" together must count as one set without an error. Two devices for one
  // set then read as interleaved.
  for (const char* set : {"x", ""}) {
    XmlObject device;
    device.setName("structure");
    device.setStringAttribute("type", "17");
    addProperty(device, "deviceSet", "", set);
    smbios.addChild(device);
  }
  EXPECT_EQ(DimmSetCount(smbios), 1u);
  EXPECT_TRUE(IsInterleaved(smbios));
  XmlObject oem;
  oem.setName("structure");
  oem.setStringAttribute("type", "208");
  smbios.addChild(oem);
  // A type 208 structure without a mode is not the same as no structure: GetDualChannelMode
  // returned 0 above but throws here. A caller therefore has to ask HasDualChannelInfo first.
  EXPECT_FALSE(HasDualChannelInfo(smbios));
  EXPECT_ANY_THROW(GetDualChannelMode(smbios));
  // The raw sizes are in kilobytes and the result is in bytes: 8192 * 1024 = 8388608. The texts
  // "abc" and "" must neither throw nor displace the largest size.
  for (const char* raw : {"512", "8192", "abc", ""}) {
    XmlObject cache;
    cache.setName("structure");
    cache.setStringAttribute("type", "7");
    addProperty(cache, "installedCacheSize", "", "x")->setStringAttribute("raw", raw);
    smbios.addChild(cache);
  }
  EXPECT_EQ(ReadLargestCacheSize(smbios), 8388608u);
}

// The controller is recognised by its PCI identity, which selects the registers and the unit. The
// keys 128, 132, 136 and 160 are byte offsets of the words 64, 66, 68 and 80 named in the cases.
TEST(MemoryReport, EnabledMemoryPerController) {
  struct Case {
    const char* name;
    std::string pci;
    const char* value;
  };
  auto function = [](int device, int fn, const std::string& space) {
    return formatString("<function bus='0' device='%d' function='%d' config='%s'/>", device, fn, space.c_str());
  };
  // In the first row a limit of 0x3F ends after 0x40 units of 16 MB, or 1024 MB, and the range
  // 0x40 to 0x7F adds another 1024. The third range has 1 instead of 3 in its low word and is not
  // counted. For word 68, 0x0105 gives 4096, so its low bits are dropped, and it wins over the
  // larger word 66. Word 80 holds 0x20 = 32, hence 32 * 64 = 2048 or 32 * 128 = 4096.
  const Case cases[] = {
      // Two enabled DRAM ranges, 0-1 GB and 1-2 GB: each range's own size, not the sum of the limits.
      {"ranges 0-1 and 1-2 GB", function(24, 1, config(0x11011022, {{0x40, 3}, {0x42, 0}, {0x46, 0x3F}, {0x48, 3},
                                                                    {0x4A, 0x40}, {0x4E, 0x7F}, {0x50, 1},
                                                                    {0x56, 0xFF}})),
       "2048 Mbytes"},
      {"the second maker's identity reads alike",
       function(24, 1, config(0x12011022, {{0x40, 3}, {0x46, 0xFF}})), "4096 Mbytes"},
      {"limit word 68", function(16, 1, config(0x25F08086, {{136, 0x0105}, {132, 0x0200}})), "4096 Mbytes"},
      {"limit word 66 when 68 is 0", function(16, 1, config(0x25F08086, {{132, 0x0200}})), "8192 Mbytes"},
      {"word 80 by 64", function(0, 0, config(0x29F08086, {{160, 0x20}})), "2048 Mbytes"},
      {"word 80 by 128", function(0, 0, config(0x27788086, {{160, 0x20}})), "4096 Mbytes"},
      {"the larger of two", function(16, 1, config(0x65F08086, {{128, 0x0100}, {132, 0x0300}})), "12288 Mbytes"},
      {"no known controller", function(16, 1, config(0x12348086, {})), "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(machineWith(twoDimms, "<pci>" + c.pci + "</pci>"), "");
    XmlObject element;
    rig.device.AddEnabledSystemMemory(element);
    EXPECT_EQ(valueOf(element, "property[@name='enabledSize']"), c.value);
  }
}

// A name matches when a word begins with WP or QY in either case, followed by 1 and two more
// digits. "AWP110" fails because the letters are not at the start of a word, "WP1" and "WP1A0"
// because digits are missing. "WP200 QY110" shows that a failed candidate does not end the search,
// and "qy199x" that text may follow the digits.
TEST(MemoryReport, ModelSeriesByProductName) {
  const std::pair<const char*, bool> cases[] = {
      {"Calvorin WP110", true}, {"Calvorin WP350", false}, {"wp150 Tower", true}, {"Calvorin WP1", false},
      {"QY120", true},          {"Calvorin qy199x", true}, {"AWP110", false},     {"Server WP200 QY110", true},
      {"???", false},           {"Calvorin WP1A0", false},
  };
  for (auto [name, series] : cases) EXPECT_EQ(IsModel100SeriesName(name), series) << name;
}

// In the names memDevice0_0 to memDevice1_3 the first number is the board or card and the second
// runs on across groups, so card 1 starts at 2. Board rows show the speed beside the size, card
// rows the size alone, and an empty socket has no memory type in its caption.
TEST(MemoryReport, DimmListByBoardAndCard) {
  const std::string dimms = array16() + device17(0x1100, "DIMM 1", 0x4000, "SYSTEM") +
                            device17(0x1101, "DIMM 2", 0, "SYSTEM") +
                            device17(0x1102, "CART 1 DIMM 1", 0x2000, "Bank 1", 1600) +
                            device17(0x1103, "CART 1 DIMM 2", 0x2000, "Bank 1", 2400);
  // Card 1 online with its DIMMs, card 2 online without any, card 3 offline.
  const std::string status = health(amp({{0, 4}, {1, 3}}) + "<table code='1705' param='1' bytes='" + words(60, {{1, 2}}) +
                                    "'/><table code='1705' param='2' bytes='" + words(60, {{1, 2}}) +
                                    "'/><table code='1705' param='3' bytes='" + words(60, {{1, 1}}) + "'/>");
  // The module list must be the same in both modes; only the summary rows at the end depend on
  // factory.
  for (bool factory : {false, true}) {
    SCOPED_TRACE(factory ? "factory" : "field");
    Rig rig(machineWith(dimms, status), "");
    Rig::setFactory(factory);
    XmlObject element = rig.identify();
    const XmlObject* board = element.selectNode("structure[@name='systemBoard']");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->getAttribute("caption"), "Board 0");
    EXPECT_EQ(board->getValue("property[@name='memDevice0_0']/@caption", ""), "DIMM 1 ( DDR4  )");
    EXPECT_EQ(valueOf(*board, "property[@name='memDevice0_0']"), "16384 Mbytes (2400 MHz)");
    EXPECT_EQ(board->getValue("property[@name='memDevice0_1']/@caption", ""), "DIMM 2");
    EXPECT_EQ(valueOf(*board, "property[@name='memDevice0_1']"), "Not Installed");
    const XmlObject* card = element.selectNode("structure[@name='card1']");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(valueOf(*card, "property[@name='card1status']"), "Online");
    EXPECT_EQ(card->getValue("property[@name='memDevice1_2']/@caption", ""), "DIMM 1 (DDR4)");
    EXPECT_EQ(valueOf(*card, "property[@name='memDevice1_3']"), "8192 Mbytes");
    // A card online without DIMMs of its own is not listed, yet its flag is set.
    EXPECT_EQ(element.selectNode("structure[@name='card2']"), nullptr);
    EXPECT_EQ(element.selectNode("structure[@name='card3']"), nullptr);
    // The list has 32 entries whatever number of cards is present, and index 0 is card 1.
    ASSERT_EQ(rig.device.cardOnline.size(), 32u);
    EXPECT_TRUE(rig.device.cardOnline[0]);
    EXPECT_TRUE(rig.device.cardOnline[1]);
    EXPECT_FALSE(rig.device.cardOnline[2]);
    EXPECT_FALSE(rig.device.smallBoardMemory);
    // Sizes and speeds differ: the factory's summaries say so; the field run shows neither.
    EXPECT_EQ(valueOf(element, "property[@name='installedDimmSizes']"), factory ? "Mismatch" : "<none>");
    EXPECT_EQ(valueOf(element, "property[@name='installedDimmSpeeds']"), factory ? "Mismatch" : "<none>");
    // The empty socket is not counted: three modules of 16384, 8192 and 8192 MB make the 32768 of
    // the Size row.
    EXPECT_EQ(valueOf(element, "property[@name='installedDimmQty']"), factory ? "3" : "<none>");
    EXPECT_EQ(valueOf(element, "property[@name='Size']"), factory ? "32768 Mbytes" : "<none>");
  }
}

// With two entries the type bits become 0xFF01 and the installed bits 0xFF02. Card 1 has type bit
// 1 and reads Millbrook-1, card 3 has 0 and reads Millbrook-2, and card 2 is skipped for its
// installed bit. A third entry shifts the types to 0xFF0100, so the low byte that these cards use
// is zero.
TEST(MemoryReport, RiserTypesFromTheLastRiserEntryForTheFirstCards) {
  const std::string dimms = array16() + device17(0x1100, "DIMM 1", 0x4000, "CART 1") +
                            device17(0x1101, "DIMM 1", 0x4000, "CART 2") + device17(0x1102, "DIMM 1", 0x4000, "CART 3");
  // Two riser entries: the first one's bytes move up by eight bits, so cards 1-8 read the second's.
  const std::string risers =
      "<APPARATUS name='MemoryRiserTypeDiscovery' enable='1'/>"
      "<APPARATUS name='R1' type='memoryriser' method='MemID' RiserTypeByte='2' RiserInstallByte='3'/>"
      "<APPARATUS name='R2' type='memoryriser' method='MemID' RiserTypeByte='4' RiserInstallByte='5'/>"
      "<APPARATUS name='R3' type='memoryriser' method='GPI' RiserTypeByte='4' RiserInstallByte='5'/>";
  platform::ManagementProcessorDescription processor;
  processor.ioBits = {{2, 0xFF}, {3, 0xFF}, {4, 0x01}, {5, 0x02}};
  // The destructor restores the process-wide state on every way out of the test, including a fatal
  // check or an exception. It is declared before the loop, so it runs after the rigs are gone.
  struct Restore {
    ~Restore() {
      platform::setManagementProcessor(nullptr);
      vm::detail::resetChannelLibraryForTests();
    }
  } restore;
  // With the third entry (not read by MemID) the bytes move up once more: every card reads zeros.
  for (bool third : {false, true}) {
    SCOPED_TRACE(third ? "a third entry of another method" : "two entries");
    // Cutting at the last "<APPARATUS" drops only the third riser entry; the discovery switch and
    // the first two entries remain.
    Rig rig(machineWith(dimms), third ? risers : risers.substr(0, risers.rfind("<APPARATUS")));
    // After the rig, which starts without a processor.
    platform::registerStandInModule(dwek::channelLibraryName, channeltest::simulated());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetChannelLibraryForTests();
    // Each pass gets its own copy of the description, so nothing done to it in the first pass
    // reaches the second.
    platform::setManagementProcessor(std::make_shared<platform::ManagementProcessorDescription>(processor));
    XmlObject element = rig.identify();
    EXPECT_EQ(valueOf(element, "structure[@name='card1']/property[@name='cardType']"),
              third ? "Millbrook-2" : "Millbrook-1");
    // Card 2's installed bit is set: no card type.
    EXPECT_EQ(valueOf(element, "structure[@name='card2']/property[@name='cardType']"), third ? "Millbrook-2" : "<none>");
    EXPECT_EQ(valueOf(element, "structure[@name='card3']/property[@name='cardType']"), "Millbrook-2");
  }
}

// Without driver tables the cards are still listed from the SMBIOS locations, but no online status
// is written and the resilient memory structure is left out.
TEST(MemoryReport, AnSmbiosOnlyReportWithoutHealthDriverOrIpmi) {
  Rig rig(machineWith(twoDimms), "");
  XmlObject element = rig.identify();
  EXPECT_EQ(element.getAttribute("caption"), "Total memory");
  EXPECT_NE(element.selectNode("structure[@name='card1']"), nullptr);
  EXPECT_NE(element.selectNode("structure[@name='card2']"), nullptr);
  EXPECT_EQ(element.selectNode("structure/property[@name='card1status']"), nullptr);
  EXPECT_EQ(element.selectNode("structure[@name='resilientMemory']"), nullptr);
  EXPECT_EQ(valueOf(element, "property[@name='eccStatus']"), "Yes");
  EXPECT_EQ(valueOf(element, "property[@name='interleaved']"), "Yes");
  // The six word tests, in their order.
  std::string tests;
  for (const XmlObject* test : element.selectNodes("test")) tests += test->getAttribute("name") + " ";
  EXPECT_EQ(tests, "addressTest randomAddressTest readTest marchTest noiseTest walkTest ");
  // Same sizes and speeds: the summaries carry the first DIMM's texts.
  Rig::setFactory(true);
  // The same device is identified a second time, so identification has to be repeatable: the word
  // tests must appear again once each, followed by the size test alone.
  XmlObject factory = rig.identify();
  std::string factoryTests;
  for (const XmlObject* test : factory.selectNodes("test")) factoryTests += test->getAttribute("name") + " ";
  EXPECT_EQ(factoryTests, tests + "MemSizeTest ");
  // Both modules agree here, so the summary shows their common text where the mixed modules of the
  // board and card test give "Mismatch".
  EXPECT_EQ(valueOf(factory, "property[@name='installedDimmSizes']"), "16384 Mbytes");
  EXPECT_EQ(valueOf(factory, "property[@name='installedDimmSpeeds']"), "2400 MHz");
}

}  // namespace
