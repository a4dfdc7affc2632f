/*
 * Identifies the machine's memory as one inventory device and offers the tests that fit it. DoID
 * drives the work: it loads the system's entry from the configuration database into member flags,
 * then appends properties and tests to the caller's element, with those flags and the run mode
 * deciding which. A catalog request lists tests without looking at the modules, while a full
 * identification also collects module data by one of several routes. The module records belong to
 * the shared memory test component, which may be absent, so it is checked for null before use.
 */
#include "tc/memory/inventory/totalmemorydevice.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "tc/memory/component/frameworktestfactory.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/component/memorytext.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/memoryreport.h"
#include "tc/memory/inventory/memoryusage.h"
#include "tc/memory/tests/amptests.h"
#include "tc/memory/tests/dimmtemperaturetest.h"
#include "tc/memory/tests/membisttest.h"
#include "tc/memory/tests/memledpaneltest.h"
#include "tc/memory/tests/memsizetest.h"
#include "tc/memory/tests/partnumberwritetest.h"
#include "tc/memory/tests/spdlogtests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/scanchain.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/health.h"
#include "vm/ipmi/ipmi.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(TotalMemoryDevice);

TotalMemoryDevice::TotalMemoryDevice(const std::string& name) : Device(name, true) {
  SetCaption(getLocalizedString("Total memory"));
}

// Replaces the object in place: it is destroyed and then copy-constructed at the same address. The
// self check has to come first, since destroying the object would also destroy the source. An
// object of another type is ignored without an error.
void TotalMemoryDevice::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const TotalMemoryDevice*>(&other);
  if (!source || source == this) return;
  this->~TotalMemoryDevice();
  new (this) TotalMemoryDevice(*source);
}

// Fields are matched by position alone, so both branches must name the same fields in the same
// order and width; a field added to one needs its twin at the same place in the other. The version
// is handed to the base class and changes nothing here.
void TotalMemoryDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeUInt32(reservedWord);
    for (bool flag : {smallBoardMemory, fbd, ddr3, ddr4, ledApparatus, ampApparatus, cardsInstalledApparatus})
      out.writeBool(flag);
    out.writeUInt32(cardDetectionMethod);
    out.writeBool(mpFound);
    for (uint8_t value : {mpBus, mpDevice, mpFunction}) out.writeByte(value);
    out.writeInt32(mpIoBase);
    out.writeBool(mcpBusAvailable);
    for (uint8_t value : {mcpBus, mcpDevice, mcpFunction}) out.writeByte(value);
    out.writeInt32(mcpSmbusIoBase);
    out.writeBool(eccApparatus);
    out.writeUInt32(eccMethod);
    out.writeUInt32(ledMechanism);
    // The count goes ahead of the flags so that loading knows how many to read.
    out.writeUInt64(cardOnline.size());
    for (bool online : cardOnline) out.writeBool(online);
    for (const std::string* text : {&startText, &lengthText, &descriptionText, &Size, &SizeK}) out.writeString(*text);
    out.writeUInt32(largestCacheSize);
    out.writeByte(firstDeviceEcc);
    return;
  }
  iptstream& in = stream.input();
  reservedWord = in.readUInt32();
  for (bool* flag : {&smallBoardMemory, &fbd, &ddr3, &ddr4, &ledApparatus, &ampApparatus, &cardsInstalledApparatus})
    *flag = in.readBool();
  cardDetectionMethod = in.readUInt32();
  mpFound = in.readBool();
  for (uint8_t* value : {&mpBus, &mpDevice, &mpFunction}) *value = in.readByte();
  mpIoBase = in.readInt32();
  mcpBusAvailable = in.readBool();
  for (uint8_t* value : {&mcpBus, &mcpDevice, &mcpFunction}) *value = in.readByte();
  mcpSmbusIoBase = in.readInt32();
  eccApparatus = in.readBool();
  eccMethod = in.readUInt32();
  ledMechanism = in.readUInt32();
  const uint64_t cards = in.readUInt64();
  // A count larger than what is left in the stream is refused before the loop, so a damaged count
  // cannot grow the vector far beyond the data. With 4 left, 5 throws and 4 passes. The fields
  // above have already been overwritten by then, but cardOnline still has its old content.
  if (cards > in.remaining()) throw std::runtime_error("card-online flags past the end");
  cardOnline.clear();
  for (uint64_t i = 0; i < cards; ++i) cardOnline.push_back(in.readBool());
  for (std::string* text : {&startText, &lengthText, &descriptionText, &Size, &SizeK}) in.readString(*text);
  // An empty stored text leaves the description as the base class loaded it.
  if (!descriptionText.empty()) SetDescription(descriptionText);
  largestCacheSize = in.readUInt32();
  firstDeviceEcc = in.readByte();
  // Not part of the stream, so a loaded object starts from this fixed value.
  useIpmiLocator = true;
}

int TotalMemoryDevice::GetDeviceCount() const {
  const MemoryTestComponent* component = GetMemoryTestComponent();
  return component ? component->MemDeviceCount : 0;
}

int TotalMemoryDevice::GetDeviceCard(int index) const {
  const MemoryTestComponent* component = GetMemoryTestComponent();
  // The sign is tested before the cast, as -1 would otherwise become a huge index. A missing
  // component and a missing record both end in -1.
  const MemDevice* record = component && index >= 0 ? component->GetRecord(static_cast<std::size_t>(index)) : nullptr;
  return record ? record->boardNumber : -1;
}

// The result is the caller's own object, filled here, so nodes selected from it last only as long
// as the caller keeps it.
XmlObject& TotalMemoryDevice::GetSysconfXml(XmlObject& database) const {
  database = LoadSysconfXml();
  return database;
}

// Tries the machine id, then the product name, then stays at "0". Only an exception moves it on to
// the next choice. The id is written in upper-case hex without prefix or padding, so 0x00A5 looks
// up "A5", and the database keys have to be spelled the same way.
std::string TotalMemoryDevice::GetSystemKey() const {
  std::string key = "0";
  try {
    key = formatString("%X", unsigned{dvmGetMachineId()});
  } catch (const std::exception& error) {
    debugPrint("Couldn't get MachineId, trying ProductId... %s\n", error.what());
    try {
      key = dvmGetProductName();
    } catch (const std::exception& again) {
      debugPrint("Exception in dvmGetProductId: %s\n", again.what());
    }
  }
  return key;
}

namespace {


// A decimal attribute masked to 8 bits; `fallback` when it is empty.
uint32_t byteAttribute(const XmlObject& node, const char* name, uint32_t fallback) {
  const std::string text = node.getAttribute(name);
  // The text is decimal and only its low 8 bits count: "260" gives 4. The fallback is returned
  // unmasked.
  return text.empty() ? fallback : static_cast<uint32_t>(parselong(text, 10)) & 0xFF;
}

// The PCI summary's function of an 8-character vendor and device id.
bool findPciFunction(const std::string& pciid, uint8_t& bus, uint8_t& device, uint8_t& function) {
  XmlObject summary{dvmGetPCISummary()};
  const XmlObject* node = nullptr;
  try {
    // The id is split into two halves: "12345678" looks for vendor 1234 and device 5678, and
    // characters after the eighth are ignored. Callers check the length first. An id that cannot
    // be used in a path counts as not found.
    node = summary.selectNode(formatString("structure[$vendorId=%s $deviceId=%s]", quotePathValue(pciid.substr(0, 4)).c_str(),
                                           quotePathValue(pciid.substr(4, 4)).c_str()));
  } catch (const std::invalid_argument&) {
    return false;
  }
  if (!node) return false;
  // The outputs are written only once a node is found, so a failed search leaves the caller's
  // values alone. The properties are read as decimal numbers.
  bus = static_cast<uint8_t>(std::atoi(getPropertyValue(*node, "bus").c_str()));
  device = static_cast<uint8_t>(std::atoi(getPropertyValue(*node, "device").c_str()));
  function = static_cast<uint8_t>(std::atoi(getPropertyValue(*node, "function").c_str()));
  return true;
}

}  // namespace

void TotalMemoryDevice::ReadSystemConfiguration() {
  XmlObject database;
  GetSysconfXml(database);
  const std::string key = GetSystemKey();
  std::string filter;
  try {
    filter = "@key=" + quotePathValue(key);
  } catch (const std::invalid_argument&) {
    // Leaving here, or below when the system is not listed, keeps all settings at their previous
    // values, the ECC ones included.
    return;
  }
  const XmlObject* system = database.selectNode("SYSTEM", filter);
  if (!system) {
    debugPrint("Couldn't find '%s' in the list\n", filter.c_str());
    return;
  }
  debugPrint("Found '%s' in the list, setting up other stuff.\n", filter.c_str());
  if (const XmlObject* led = system->selectNode("APPARATUS", "@type='LED'")) {
    ledApparatus = true;
    cardDetectionMethod = byteAttribute(*led, "method", 1);
    // Without the attribute the mechanism keeps its earlier value, so the fallback of 0 never
    // comes into play.
    if (!led->getAttribute("MemoryLEDmechanism").empty()) ledMechanism = byteAttribute(*led, "MemoryLEDmechanism", 0);
  }
  if (system->selectNode("APPARATUS", "@type='AMP'")) ampApparatus = true;
  if (const XmlObject* cards = system->selectNode("APPARATUS", "@type='CARDSINSTALLED'")) {
    cardsInstalledApparatus = true;
    // Runs after the LED entry and wins over it: with LED method 2 and CARDSINSTALLED method 3 the
    // result is 3, and with no method on the latter it is 1.
    cardDetectionMethod = byteAttribute(*cards, "method", 1);
  }
  debugPrint("About to get the EccMethod stuff\n");
  // Reset first, so a system without an ECC entry ends with no apparatus and method 1.
  eccApparatus = false;
  eccMethod = 1;
  if (const XmlObject* ecc = system->selectNode("APPARATUS", "@type='ECC'")) {
    eccApparatus = true;
    eccMethod = byteAttribute(*ecc, "method", 1);
  }
  debugPrint("mEccMethod is %d\n", static_cast<int>(eccMethod));
  if (dvmIsFactory()) ReadFactoryApparatus(*system);
}

// The two lookups have separate try blocks, so a driver error in the MCP part does not stop the
// TAMSEL part from being read.
void TotalMemoryDevice::ReadFactoryApparatus(const XmlObject& system) {
  try {
    const std::string mcp = system.getValue("APPARATUS[@type='MCP']/@pciid", "");
    if (mcp.size() >= 8 && findPciFunction(mcp, mcpBus, mcpDevice, mcpFunction)) {
      mcpBusAvailable = true;
      // Keeps bits 8 to 15 only: a register value of 0x5001 gives the base 0x5000.
      mcpSmbusIoBase = static_cast<int32_t>(dvmGetPciConfigDWORD(mcpBus, mcpDevice, mcpFunction, 8) & 0xFF00);
      MemoryTestComponent* component = GetMemoryTestComponent();
      // Entries are numbered from 1 and records from 0, but the two are paired by locator text and
      // not by number. Each record whose locator equals the description gets the address, which is
      // read as hex: "A2" is stored as 162.
      for (unsigned i = 1; component && i <= component->MemDeviceCount; ++i) {
        const std::string desc = system.getValue(formatString("APPARATUS[@name='EEPROM%u']/@desc", i), "");
        const std::string dev = system.getValue(formatString("APPARATUS[@name='EEPROM%u']/@device", i), "");
        for (std::size_t k = 0; k < component->MemDeviceCount; ++k)
          if (MemDevice* record = component->GetRecord(k); record && record->deviceLocator == desc)
            record->mcpSpdAddress = static_cast<uint8_t>(parselong(dev, 16));
      }
    }
  } catch (const ZunError&) {
    debugPrint("Caught error because driver isn't loaded\n");
    // The flag was set before the register read that can throw, so it has to be taken back here.
    mcpBusAvailable = false;
  }
  // Cleared on each factory read, so a TAMSEL function found earlier does not outlive an entry
  // that is gone or no longer matches.
  mpFound = false;
  mpIoBase = 0;
  try {
    if (const XmlObject* tamsel = system.selectNode("APPARATUS", "@type='TAMSEL'")) {
      const std::string pciid = tamsel->getAttribute("pciid", "0");
      if (pciid != "0" && pciid.size() == 8 && findPciFunction(pciid, mpBus, mpDevice, mpFunction)) {
        mpFound = true;
        mpIoBase = static_cast<int32_t>(dvmGetPciConfigDWORD(mpBus, mpDevice, mpFunction, 4) & 0xFF00);
      }
    }
  } catch (const ZunError&) {
    debugPrint("Caught error because driver isn't loaded\n");
    mpFound = false;
  }
}

bool TotalMemoryDevice::IsCardInstalled(uint32_t card) const {
  ScanChainSwitchPort scanChain;
  // With no port to ask, each card counts as installed.
  if (!mpFound || mpIoBase == 0) return true;
  switch (cardDetectionMethod) {
    case 1: {
      const uint32_t port = static_cast<uint32_t>(mpIoBase) + 0xB8;
      IoportOutWord(port, 0);
      uint16_t word = 0;
      // Reads six words whose high bytes should count 0 to 5. A mismatch on the way is only
      // logged; the last word decides.
      for (unsigned i = 0; i <= 5; ++i) {
        word = IoportInWord(port);
        if ((word >> 8) != i) debugPrint("I was looking for index %x and I got %x", i, unsigned{word} >> 8);
      }
      debugPrint("boardLockStatus was %X\n", unsigned{word});
      // A clear bit means installed: 0x05FE has bit 0 clear, so card 1 is present and card 2 is
      // not. The range test stands before the shift, which keeps the shift count between 0 and 7
      // and answers false for card 0 or 9.
      return (word >> 8) == 5 && card >= 1 && card <= 8 && (word & (1u << (card - 1))) == 0;
    }
    case 2: {
      ScanChainSwitchPort again;
      const uint16_t word = again.ReadWord(2);
      // Active low as well, with one bit for each of the two cards; other card numbers are not
      // installed.
      if (card == 1) return (word & 0x40) == 0;
      if (card == 2) return (word & 0x80) == 0;
      return false;
    }
    // Cards count from 1 and the vector from 0; a card beyond the stored flags is not installed.
    case 3: return card >= 1 && card <= cardOnline.size() && cardOnline[card - 1];
    default: return true;
  }
}

void TotalMemoryDevice::DetectMemoryTechnology() {
  fbd = false;
  ddr3 = false;
  const XmlObject smbios = GetSmbiosXml();
  for (const XmlObject* device : smbios.selectNodes("structure", "@type='17'")) {
    std::string size;
    for (const XmlObject* property : device->selectNodes("property"))
      if (sameNoCase(property->getAttribute("name"), "size")) {
        size = property->getAttribute("raw");
        break;
      }
    // A size of 0 marks an empty slot, which says nothing about the technology in use.
    if (ParseScaledNumber32(size) == 0) continue;
    for (const XmlObject* property : device->selectNodes("property")) {
      if (property->getAttribute("name") != "memoryType") continue;
      const std::string raw = property->getAttribute("raw");
      // The raw value is decimal text; 20 and 24 are the SMBIOS memory types 14h and 18h.
      if (raw == "20")
        fbd = true;
      else if (raw == "24")
        ddr3 = true;
      else
        debugPrint("found %s, but I was looking for 20\n", raw.c_str());
      // The first populated module that has a memory type settles the answer for the whole
      // machine, even when its type is neither of the two. A module without the property passes
      // the decision to the next one.
      return;
    }
  }
}

bool TotalMemoryDevice::EnableDimmTempTest() const {
  bool enabled = false;
  const std::string text = GetApparatusXml("SDRDIMMTEMPTEST");
  if (!text.empty()) {
    XmlObject apparatus{text};
    debugPrint("EnableDimmTempTest: SDRDIMMTEMPTEST found.\n");
    const std::string enable = apparatus.getAttribute("enable");
    // The test is off unless the entry exists and has a non-empty "enable"; then any text other
    // than "0" turns it on.
    if (!enable.empty()) enabled = enable != "0";
  }
  debugPrint("EnableDimmTempTest: bEnabled = %d.\n", enabled ? 1 : 0);
  return enabled;
}

void TotalMemoryDevice::AddAmpTests(XmlObject& element) {
  AddTestWithXml(new AmpOlsTest(this), element);
  AddTestWithXml(new AmpMirrorTest(this), element);
  AddTestWithXml(new AmpRaidTest(this), element);
}

void TotalMemoryDevice::DoID(XmlObject& element, bool catalogRequested) {
  debugPrint("TotalMemoryDevice::DoID running... catalogRequested=%d\n", catalogRequested ? 1 : 0);
  // Has to run first: the flags it sets for cards, AMP and the MCP bus are tested further down.
  ReadSystemConfiguration();
  element.setStringAttribute("description", descriptionText);
  element.setStringAttribute("value", Size);
  DetectMemoryTechnology();
  const XmlObject smbios = GetSmbiosXml();
  // A catalog request keeps the cache size from an earlier identification or a loaded stream.
  if (!catalogRequested) largestCacheSize = ReadLargestCacheSize(smbios);
  FrameworkTestFactory testFactory;
  for (const char* name : frameworkTestNames) AddTestWithXml(testFactory.create(name, this), element);
  // The catalog offers these tests whether or not the machine has the hardware, and returns before
  // any module is listed or read.
  if (catalogRequested) {
    element.setStringAttribute("caption", getLocalizedString("Total memory"));
    AddAmpTests(element);
    AddTestWithXml(new MemBistTest(this), element);
    AddTestWithXml(new MemSizeTest(this), element);
    AddSpdErrorLogTests(*this, element, true);
    AddFirmwareAndFactoryTests(element, true);
    return;
  }
  element.setStringAttribute("caption", GetCaption());
  // Before anything reads the panels: a host killed in their test left them dark.
  PutBackLedPanelsAKilledRunLeft(this);
  AddDimmList(element);
  // Needs both the configuration entry and the port that ReadFactoryApparatus found.
  if (dvmIsFactory() && cardsInstalledApparatus && mpFound) AddInstalledCards(element);
  AddEccDualChannelAndInterleave(element);
  if (dvmIsOnline()) GetMemoryUsageInfo(element);
  bool ipmi = false;
  try {
    ipmi = IsIpmiAvailable();
  } catch (const std::exception& error) {
    // A hardware-summary library that does not load leaves IPMI out of this identification.
    debugPrint("IPMI availability not known: %s\n", error.what());
  }
  // A module the list files fail is an error of the identification, raised once the rest is listed.
  std::optional<ZunError> spdError;
  // Holds back only a ZunError; any other exception leaves DoID at once. At most one of the routes
  // below runs, so there is never a second error to overwrite the first.
  auto collectSpd = [&] {
    try {
      CollectDimmSpdInfo(element);
    } catch (const ZunError& error) {
      spdError = error;
    }
  };
  // The configuration can put IPMI ahead of the health driver; otherwise the driver comes first
  // and IPMI is the fallback. With both available and no such setting, the driver route runs.
  // Locators are fetched before the SPD data only on the first route, and with neither source no
  // SPD data is collected here.
  if (SysConfUseIPMIForDimmSPDCollection() && ipmi) {
    debugPrint("Health driver is not available\n");
    useIpmiLocator = true;
    AddResilientMemoryInfo(element);
    GetDimmIPMIDeviceLocatorInfo();
    collectSpd();
  } else if (dvmIsHealthAvailable()) {
    debugPrint("Health driver is available\n");
    AddResilientMemoryInfo(element);
    collectSpd();
    AddSpdErrorLogTests(*this, element, false);
  } else if (ipmi) {
    debugPrint("Retrieving DIMM SPD through IPMI. \n");
    useIpmiLocator = false;
    collectSpd();
  } else {
    debugPrint("Health driver is not available\n");
  }
  AddDimmTemperatureTest(*this, element);
  // True after a factory read that found the MCP function, or when a loaded stream said so.
  if (mcpBusAvailable) {
    debugPrint("MCP Bus is available\n");
    CollectMcpDimmSpdInfo(element);
  } else {
    debugPrint("MCP Bus is not available\n");
  }
  const MemoryTestComponent* component = GetMemoryTestComponent();
  int installed = 0;
  uint64_t total = 0;
  for (std::size_t k = 0; component && k < component->MemDeviceCount; ++k) {
    const MemDevice* record = component->GetRecord(k);
    if (!record) continue;
    // atol gives 0 for empty or non-numeric text, so such a record counts as no module.
    const long size = std::atol(record->sizeText.c_str());
    if (size == 0) continue;
    ++installed;
    total += static_cast<uint64_t>(size);
  }
  const bool factory = dvmIsFactory() != 0;
  if (factory) addIntProperty(element, "installedDimmQty", getLocalizedString("Installed DIMM Qty"), installed, 3);
  // Sizes are summed in KB and shown in MB: two modules of 1048576 KB give 2 installed and "2048
  // Mbytes". Outside factory mode an online run skips this, having already listed the operating
  // system's figures.
  if (factory || !dvmIsOnline()) {
    addProperty(element, "Size", getLocalizedString("Total System Memory"),
                total == 0 ? getLocalizedString("Not available")
                           : formatString("%lld %s", static_cast<long long>(total >> 10), getLocalizedString("Mbytes").c_str()),
                0);
    if (IsModel100Series(smbios)) AddEnabledSystemMemory(element);
  }
  if (factory) {
    if (ampApparatus) {
      AddAmpTests(element);
      AddAmpInformation(element);
    }
    if (dvmIsHealthAvailable()) AddAmpConfigurationSupport(element);
    AddTestWithXml(new MemSizeTest(this), element);
  }
  AddFirmwareAndFactoryTests(element, false);
  // Thrown last, so the element already has all its properties and tests when the caller receives
  // the error.
  if (spdError) throw *spdError;
}

// The tests both lists end with: the firmware's memory test when the firmware offers it (in the catalog it
// takes the place of the first), then in factory mode the LED panel and part-number tests.
void TotalMemoryDevice::AddFirmwareAndFactoryTests(XmlObject& element, bool catalogRequested) {
  // The survey check comes first, so the firmware is not asked in a survey-only run.
  if (!dvmIsSurveyOnly() && MemBistTest::EnabledByFirmware()) AddTestWithXml(new MemBistTest(this), element);
  if (!dvmIsFactory()) return;
  // For a catalog the panels are not even created; otherwise at least one must exist for the test
  // to be offered.
  if (catalogRequested || !CreateMemoryLedPanels().empty()) AddTestWithXml(new MemoryLedPanelTest(this), element);
  if (catalogRequested || ddr4) AddTestWithXml(new PartNumberWriteTest(this), element);
}
