#include "tc/memory/spd/dimmspdcollector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/files/namedfile.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "tc/memory/spd/partnumberlist.h"
#include "tc/memory/spd/spdinfo.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/health.h"
#include "vm/health/healthrequests.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/ipmii2c.h"
#include "vm/memory/dimmspd.h"
#include "vm/memory/spdclear.h"
#include "vm/mp/tamselcontroller.h"

namespace {

namespace rec = spdrecord;

constexpr int maxBoards = 32;
// The page-select addresses of a 512-byte SPD EEPROM (8-bit form): page 0, page 1.
constexpr std::uint8_t selectPage0 = 0x6C, selectPage1 = 0x6E;

std::optional<bool> dwekCapable;
std::optional<std::vector<DimmSpdImage>> dwekList;

const std::vector<DimmSpdImage>& dwekSpdList() {
  if (!dwekList) {
    const MemoryTestComponent* component = GetMemoryTestComponent();
    const std::uint8_t count = static_cast<std::uint8_t>(component ? component->GetArraySize() : 0);
    dwekList = ReadAllDimmSpd(count);
  }
  return *dwekList;
}

bool isDwekCapable() {
  if (!dwekCapable) dwekCapable = IsXmcHardwareGen4OrLater();
  return *dwekCapable;
}

const DimmSpdImage* dwekEntry(std::uint16_t handle) {
  for (const DimmSpdImage& entry : dwekSpdList())
    if (entry.handle == handle) return &entry;
  return nullptr;
}

void markRead(std::uint8_t* record, const std::uint8_t* image, std::size_t size, std::uint32_t board, std::uint32_t dimm) {
  rec::put(record, rec::presentOffset, 1);
  rec::put(record, rec::validOffset, 1);
  std::memcpy(record + rec::imageOffset, image, std::min(size, rec::imageSize));
  rec::put(record, rec::cartIdOffset, board);
  rec::put(record, rec::moduleOffset, dimm);
}

// The system's sysconf entry, or null.
const XmlObject* systemEntry(const XmlObject& database) {
  try {
    return database.selectNode("SYSTEM", "@key=" + quotePathValue(trimString(dvmGetMachineOrProductId())));
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

std::string boardText(bool processorBased, int board) {
  if (processorBased) return formatString("Proc %0d,", board);
  return board > 0 ? formatString("Card %0d,", board) : "SystemBoard,";
}

}  // namespace

bool IsValidSpdImage(const std::uint8_t* image) { return image[2] == 8 || image[2] == 11 || image[2] == 12; }

// A 256-byte EEPROM has no pages: asked for page 1 it answers page 0 again.
bool SpdUpperPageMissing(const std::uint8_t* image) {
  return image[2] == 12 && std::memcmp(image + 256, image, 256) == 0;
}

namespace rambench::detail {
void resetDwekSpdForTests() {
  dwekCapable.reset();
  dwekList.reset();
}
}  // namespace rambench::detail

bool TotalMemoryDevice::ReadDimmSpd(int boardIndex, int dimm, std::uint8_t* record, MemDevice& device,
                                    std::string& source) {
  const int board = boardIndex + 1;
  if (isDwekCapable()) {
    source = "dwek";
    debugPrint("Getting DIMM SPD through DWEK command\n");
    const DimmSpdImage* entry = dwekEntry(device.type17_Handle);
    if (!entry || entry->spd.size() <= 2 || !IsValidSpdImage(entry->spd.data())) return false;
    markRead(record, entry->spd.data(), entry->spd.size(), static_cast<std::uint32_t>(board),
             static_cast<std::uint32_t>(dimm));
    // The processor gave 256 bytes of a DDR4 module: the record shows what such an EEPROM answers for
    // the upper page, the lower one again, so the collection names the page missing.
    if (entry->spd.size() == 256 && entry->spd[2] == 12)
      std::memcpy(record + rec::imageOffset + 256, entry->spd.data(), 256);
    device.dwekModuleIndex = static_cast<std::uint8_t>(entry->dimmIndex);
    return true;
  }
  if (dvmIsHealthAvailable()) {
    debugPrint("Getting DIMM SPD using Tammsel I2C read\n");
    if (dvmGetSPDInfo(static_cast<std::uint32_t>(board), static_cast<std::uint32_t>(dimm), record)) {
      // The driver marks whatever it read valid, a blank EEPROM too: an image of no known memory type is
      // a present module without a valid image, as on every other path.
      if (rec::get(record, rec::validOffset) != 0 && !IsValidSpdImage(record + rec::imageOffset))
        rec::put(record, rec::validOffset, 0);
      if (rec::get(record, rec::validOffset) != 0 || rec::get(record, rec::presentOffset) == 0) return true;
    }
    return ReadDimmSpdThroughTamsel(record, device);
  }
  if (IsIpmiAvailable()) {
    source = "ipmi";
    debugPrint("Getting DIMM SPD using IPMI I2C\n");
    if (!ReadDimmSpdThroughIpmi(board, dimm, record, device)) return false;
    rec::put(record, rec::cartIdOffset, static_cast<std::uint32_t>(device.boardNumber));
    rec::put(record, rec::moduleOffset, static_cast<std::uint32_t>(device.dimmNumber));
    debugPrint("\nGot DIMM SPD through IPMI successfully. \n");
    return true;
  }
  return false;
}

bool TotalMemoryDevice::ReadDimmSpdThroughTamsel(std::uint8_t* record, MemDevice& device) {
  WindowsNamedSemaphore semaphore("xmc_pavo_semaphore", 300, true);
  TamselController controller;
  rec::put(record, rec::presentOffset, 0);
  rec::put(record, rec::validOffset, 0);
  // Address 0 is the general call, not a module.
  if (device.i2cAddress == 0) {
    debugPrint("No I2C location for the DIMM\n");
    return false;
  }
  try {
    controller.PowerSupplyDiagnosisChannelOpen();
  } catch (...) {
    debugPrint("Failed to open I2C Controller Channel\n");
    return false;
  }
  bool result = true;
  std::uint8_t image[rec::imageSize] = {};
  auto readPage = [&](std::uint8_t* into) {
    for (unsigned offset = 0; offset < 256; offset += 16) {
      const std::uint8_t at = static_cast<std::uint8_t>(offset);
      controller.PowerSupplyDiagnosisWriteRead(device.i2cBus, device.i2cAddress, into + offset, &at, 16, 1);
    }
  };
  auto selectPage = [&](std::uint8_t selector) {
    const std::uint8_t dummy = 0;
    std::uint8_t none[1] = {};
    controller.PowerSupplyDiagnosisWriteRead(device.i2cBus, selector, none, &dummy, 0, 1);
  };
  try {
    readPage(image);
    // A 512-byte module answers 256 bytes at a time: its upper half lies behind page 1.
    if (image[2] == 12) {
      selectPage(selectPage1);
      try {
        readPage(image + 256);
      } catch (...) {
        selectPage(selectPage0);
        throw;
      }
      selectPage(selectPage0);
    }
    if (IsValidSpdImage(image))
      markRead(record, image, image[2] == 12 ? 512 : 256, static_cast<std::uint32_t>(device.boardNumber),
               static_cast<std::uint32_t>(device.dimmNumber));
  } catch (...) {
    debugPrint("Failed to read SPD data using I2C Controller\n");
    result = false;
  }
  try {
    controller.PowerSupplyDiagnosisChannelClose();
  } catch (...) {
    debugPrint("Failed to close I2C Controller Channel\n");
    result = false;
  }
  return result;
}

bool TotalMemoryDevice::ReadDimmSpdThroughIpmi(int, int, std::uint8_t* record, MemDevice& device) {
  rec::put(record, rec::presentOffset, 0);
  rec::put(record, rec::validOffset, 0);
  std::uint8_t image[1024] = {};
  std::uint8_t channel = 0, bus = device.i2cBus, address = device.i2cAddress;
  if (useIpmiLocator) channel = device.sysconfChannel, bus = device.sysconfBus, address = device.sysconfAddress;
  debugPrint("IPMI Request for %s, at ch=%02x, bus=%02x, address=%02x\n", device.deviceLocator.c_str(),
             unsigned{channel}, unsigned{bus}, unsigned{address});
  if (address == 0) {
    debugPrint("No I2C location for the DIMM\n");
    return false;
  }
  // One Master Write-Read: `write` bytes after the count (none continues at the EEPROM's pointer); the
  // reply is taken only with completion code 0 and all the bytes asked for.
  auto transfer = [&](std::uint8_t target, std::uint8_t count, const std::uint8_t* write, std::uint8_t writeCount,
                      std::uint8_t* into) {
    IpmiReply reply;
    if (!ipmii2c::MasterWriteRead(static_cast<std::uint8_t>(channel & 0x0F), static_cast<std::uint8_t>(bus & 7), target,
                                  write, writeCount, count, reply, 20))
      return false;
    if (reply.completionCode != 0 || reply.dataLength < count) {
      debugPrint("Master Write-Read answered code %02x with %d bytes\n", unsigned{reply.completionCode},
                 static_cast<int>(reply.dataLength));
      return false;
    }
    if (count) std::memcpy(into, reply.data, count);
    return true;
  };
  const std::uint8_t zero = 0;
  auto readPage = [&](std::uint8_t* into, bool first) {
    if (!transfer(address, 15, &zero, 1, into)) {
      if (first) debugPrint("Unable to Read SPD Perhaps not present...\n");
      else debugPrint("No ack from IPMI I2C request \n");
      return false;
    }
    for (unsigned p = 15; p < 256;) {
      const std::uint8_t n = static_cast<std::uint8_t>(std::min(256u - p, 15u));
      debugPrint(" %0x02:%0x02 ", p, unsigned{n});
      if (!transfer(address, n, nullptr, 0, into + p)) {
        debugPrint("No ack from IPMI I2C request \n");
        return false;
      }
      p += n;
    }
    return true;
  };
  if (!readPage(image, true)) return false;
  bool carried = true;
  if (image[2] == 12) {
    std::uint8_t none[1] = {};
    carried = transfer(selectPage1, 0, &zero, 1, none) && readPage(image + 256, false);
    // Back to page 0 whatever happened, so the next reader starts where it expects.
    transfer(selectPage0, 0, &zero, 1, none);
  }
  std::string dump;
  for (int i = 0; i < 256; ++i) dump += formatString(i % 16 == 0 ? "\n%02x " : "%02x ", unsigned{image[i]});
  debugPrint("%s\n", dump.c_str());
  if (carried && IsValidSpdImage(image)) {
    rec::put(record, rec::presentOffset, 1);
    rec::put(record, rec::validOffset, 1);
    std::memcpy(record + rec::imageOffset, image, image[2] == 12 ? 512 : 256);
  }
  return carried;
}

void TotalMemoryDevice::AddSpdDimmData(int board, int dimm, const std::string& source, int dimmIndex, int memoryType,
                                       const std::string& partNumber, XmlObject& root) {
  XmlObject data;
  data.setName("spdDIMMdata");
  data.setStringAttribute("Card", formatString("%d", board));
  data.setStringAttribute("DIMM", formatString("%d", dimm));
  data.setStringAttribute("dimmIndex", formatString("%d", dimmIndex));
  data.setStringAttribute("sourceOfDiscovery", source);
  data.setStringAttribute("dimmType", formatString("%d", memoryType));
  data.setStringAttribute("spdPartNumber", partNumber);
  root.addChild(std::move(data));
}

// A damaged list is read as none; the identification names it.
XmlObject TotalMemoryDevice::LoadSparePartsXml() const {
  XmlObject document;
  loadIdentificationList("MemorySpareParts.xml", document);
  return document;
}

XmlObject TotalMemoryDevice::LoadVendorExcludePartsXml() const {
  XmlObject document;
  loadIdentificationList("MemoryVendorExcludeParts.xml", document);
  return document;
}

bool TotalMemoryDevice::SysConfUseIPMIForDimmSPDCollection() const {
  const XmlObject database = LoadSysconfXml();
  debugPrint("We are in TotalMemoryDevice::SysConfUseIPMIForDimmSPDCollection\n");
  const XmlObject* system = systemEntry(database);
  if (!system) return false;
  const XmlObject* apparatus = system->selectNode("APPARATUS", "@name='IPMISPD'");
  if (!apparatus) {
    debugPrint("Cannot find IPMISPD\n");
    return false;
  }
  const std::uint8_t enable = static_cast<std::uint8_t>(std::atoi(apparatus->getAttribute("enable").c_str()));
  const std::uint8_t version = static_cast<std::uint8_t>(std::atoi(apparatus->getAttribute("version").c_str()));
  if (enable == 1 && version == 2) return true;
  debugPrint("Either IPMISPD is not enabled or version is not 2.0\n");
  return false;
}

bool TotalMemoryDevice::GetDimmIPMIDeviceLocatorInfo() {
  bool result = false;
  const XmlObject database = LoadSysconfXml();
  debugPrint("We are in TotalMemoryDevice::GetDimmIPMIDeviceLocatorInfo\n");
  const XmlObject* system = systemEntry(database);
  MemoryTestComponent* component = GetMemoryTestComponent();
  if (!system || !component || !SysConfUseIPMIForDimmSPDCollection()) return false;
  const int capacity = static_cast<int>(component->GetArraySize());
  debugPrint("We are using sysconf.xml for MAX_DIMMS=%i\n", capacity);
  for (int i = 0; i < capacity; ++i) {
    const std::string predicate = formatString("@name='DIMM%i'", i);
    const XmlObject* entry = system->selectNode("APPARATUS", predicate);
    if (!entry) break;
    bool incomplete = false;
    auto hex = [&](const char* name, const char* missing) -> std::uint8_t {
      const std::string text = entry->getAttribute(name);
      if (text.empty()) {
        debugPrint(missing, predicate.c_str());
        incomplete = true;
        return 0;
      }
      return static_cast<std::uint8_t>(parselong(text, 16));
    };
    hex("type", "Missing type for %s\n");
    const std::string locator = entry->getAttribute("locatorID");
    if (locator.empty()) {
      debugPrint("Missing locatorID for= %s\n", predicate.c_str());
      incomplete = true;
    }
    const std::uint8_t channel = hex("channel", "Missing channel for %s\n");
    const std::uint8_t bus = hex("bus", "Missing bus for %s\n");
    const std::uint8_t address = hex("address", "Missing address for %s\n");
    debugPrint("Looking for %s, ch=%02x, bus=%02x, add=%02x\n", locator.c_str(), unsigned{channel}, unsigned{bus},
               unsigned{address});
    if (incomplete) {
      debugPrint("we bHaveError missing info");
      continue;
    }
    for (std::size_t k = 0; k < component->GetArraySize(); ++k) {
      MemDevice* device = component->GetRecord(k);
      if (!device) continue;
      debugPrint("Looking for Match %s:%s\n", trimString(device->deviceLocator).c_str(), trimString(locator).c_str());
      if (device->deviceLocator != locator) continue;
      debugPrint("Found Match %s\n", locator.c_str());
      device->sysconfChannel = channel, device->sysconfBus = bus, device->sysconfAddress = address;
      device->sysconfLocationFound = device->size > 0;
      if (device->size > 0) result = true;
    }
  }
  return result;
}

void TotalMemoryDevice::CollectDimmSpdInfo(XmlObject& element) {
  std::vector<std::uint8_t> record(rec::size, 0);
  const XmlObject exclude = LoadVendorExcludePartsXml();
  const bool useExclude = exclude.getName() == "excludeDimmVendor";
  debugPrint(useExclude ? "Found MemoryVendorExcludeParts.xml\n" : "MemoryVendorExcludeParts.xml is not present\n");
  std::int32_t first = -1, boards = maxBoards, dimms = GetDeviceCount();
  bool processorBased = false;
  if (dvmIsHealthAvailable()) {
    processorBased = dvmGetResMemDimmStatus(boards, dimms, first);
    if (dimms == 0) boards = maxBoards, dimms = GetDeviceCount();
    if (first == boards) boards += 1;
  }
  // The driver's counts steer the walk: at most the boards a server has.
  boards = std::clamp(boards, 0, maxBoards + 1);
  first = std::clamp(first, -1, boards);
  std::string source = processorBased || ddr3 ? "ipmi" : "health";
  debugPrint("Start Index: %d, Max Cards: %d, Max Dimms: %d   \n", first, boards, dimms);
  debugPrint("GetDeviceCount() is %d   \n", GetDeviceCount());
  const std::string configLogPath = memoryFilePath(dimmConfigLogName);
  // Opened only to hold the lock: the old log stays whole until the walk's one is put in its place, so a
  // walk killed midway leaves the last one rather than an emptied file.
  const int configLog = platform::openForWriting(configLogPath, platform::WriteOpen::append);
  if (configLog >= 0) platform::lockWholeFile(configLog);
  std::string configText, excludeText, undecoded;
  bool excludeFound = false;
  PartNumberList list;
  list.Load();
  XmlObject root;
  root.setName("spdDIMMinfo");
  const bool factory = dvmIsFactory() != 0;
  MemoryTestComponent* component = GetMemoryTestComponent();
  for (int i = first; i < boards; ++i) {
    int counter = 1;
    for (int j = 1; j <= GetDeviceCount(); ++j, ++counter) {
      if (GetDeviceCard(j - 1) != i + 1) {
        --counter;
        continue;
      }
      MemDevice* device = component ? component->GetRecord(static_cast<std::size_t>(j - 1)) : nullptr;
      if (!device) continue;
      auto fail = [&](const std::string& why) {
        if (!undecoded.empty()) undecoded += "; ";
        undecoded += formatString("Card %d DIMM %d: %s", i + 1, device->dimmNumber, why.c_str());
      };
      std::fill(record.begin(), record.end(), 0);
      if (!ReadDimmSpd(i, device->dimmNumber, record.data(), *device, source)) {
        debugPrint("Unable to get DIMM SPD information. Card: %d, Module: %d \n", i, device->dimmNumber);
        // An installed module whose SPD does not read is a fault of its socket; the walk goes on.
        if (device->size > 0) fail(spdNotReadText);
        continue;
      }
      const std::uint32_t present = rec::get(record.data(), rec::presentOffset);
      const std::uint32_t valid = rec::get(record.data(), rec::validOffset);
      const std::uint8_t* image = record.data() + rec::imageOffset;
      debugPrint("spdConfig->ulPresent= %d, ulValidSPD=%d\n", present, valid);
      if (image[2] == 12) ddr4 = true;
      if (present != 1 || valid == 0) {
        if (device->size > 0 && present == 1) fail(spdNotReadText);
        continue;
      }
      // A DDR4 image without its upper page would decode an invented maker, date and serial number.
      if (SpdUpperPageMissing(image)) {
        fail(spdUpperPageMissingText);
        continue;
      }
      debugPrint("spdConfig->ulCartID= %d\n", rec::get(record.data(), rec::cartIdOffset));
      // A DDR4 module's error log lies past what the 8-bit sources reach: when the management processor
      // answers for the module, the clear goes there.
      std::string dimmSource = source;
      int dimmIndex = device->dwekModuleIndex;
      if (image[2] == 12 && dimmSource != "dwek") {
        if (const DimmSpdImage* entry = dwekEntry(device->type17_Handle)) {
          dimmSource = "dwek";
          dimmIndex = static_cast<int>(entry->dimmIndex);
          device->dwekModuleIndex = static_cast<std::uint8_t>(entry->dimmIndex);
        }
      }
      try {
        SpdInfo info(static_cast<std::int32_t>(rec::get(record.data(), rec::cartIdOffset)),
                     rec::get(record.data(), rec::moduleOffset), image, &list);
        XmlObject structure = info.GetSpdInfoXml();
        const std::string partNumber = structure.getValue("property[@name='spdPartNumber']/@value");
        addProperty(structure, "spdDIMMSize", getLocalizedString("DIMM Size"), device->sizeDisplayText, 0);
        if (factory) {
          debugPrint("HwPath = %s\n", device->hardwarePath.c_str());
          addProperty(structure, "hwPath", getLocalizedString("hwPath"), device->hardwarePath, 0);
        }
        const std::string name = trimString(device->dimmName);
        std::string line = boardText(processorBased, i + 1);
        line += !name.empty() && (i + 1 == 0 || processorBased) ? name + "," : formatString("DIMM %0d,", counter);
        // Every lookup first: a module is listed everywhere or nowhere.
        const std::string excluded = useExclude ? info.CheckExcludeList(exclude) : "";
        const std::string config = info.GetDimmConfig();
        element.addChild(std::move(structure));
        element.addChild(info.GetSpdRawXml());
        if (!excluded.empty()) {
          if (!excludeFound) debugPrint("Creating DimmVendorExcludeParts.log\n");
          excludeFound = true;
          excludeText += line + excluded + "\n";
        }
        configText += line + config + "\n";
        AddSpdDimmData(i + 1, device->dimmNumber, dimmSource, dimmIndex, image[2], partNumber, root);
      } catch (const std::exception& error) {
        // A damaged list file fails this module's decoding; the other modules are still listed, and the
        // identification ends with the error.
        debugPrint("SPD of card %d DIMM %d not decoded: %s\n", i + 1, device->dimmNumber, error.what());
        fail(error.what());
      }
    }
  }
  // Written whole, for its owner only: the file names the modules the SPD clear writes to.
  if (!platform::writeFileAtomic(memoryFilePath(spdInfoFileName), root.toString()))
    debugPrint("%s could not be written\n", spdInfoFileName);
  if (configLog >= 0) {
    // The walk held the lock from the start; the lines go in whole.
    if (!platform::writeFileAtomic(configLogPath, configText, 0600, false))
      debugPrint("%s could not be written\n", dimmConfigLogName);
    platform::unlockWholeFile(configLog);
    platform::closeFile(configLog);
  }
  // The log names this walk's excluded modules: an earlier walk's, of modules since taken out, would
  // stay to name them as found now.
  const std::string excludeLogPath = memoryFilePath(dimmExcludeLogName);
  if (excludeFound && !platform::writeFileAtomic(excludeLogPath, excludeText, 0600, false))
    debugPrint("%s could not be written\n", dimmExcludeLogName);
  if (!excludeFound && platform::entryExists(excludeLogPath) && !platform::removeFile(excludeLogPath))
    debugPrint("%s could not be removed\n", dimmExcludeLogName);
  if (!undecoded.empty()) throw ZunError(spdNotDecodedCaption, undecoded, "");
}

bool TotalMemoryDevice::WaitMcpHostReady(std::uint32_t statusPort) const {
  IoportInByte(0x80);
  for (int reads = 0; reads <= 2000; ++reads) {
    const std::uint8_t status = IoportInByte(statusPort);
    if (status & 0x80) return reads < 2000 && status == 0x80;
    IoportInByte(0x80);
  }
  return false;
}

void TotalMemoryDevice::CollectMcpDimmSpdInfo(XmlObject& element) {
  const std::uint32_t base = static_cast<std::uint32_t>(mcpSmbusIoBase);
  debugPrint("GetDeviceCount() is %d\n", GetDeviceCount());
  const MemoryTestComponent* component = GetMemoryTestComponent();
  for (int i = 0; component && i < GetDeviceCount(); ++i) {
    const MemDevice* device = component->GetRecord(static_cast<std::size_t>(i));
    if (!device || device->mcpSpdAddress < 0xA0 || device->mcpSpdAddress > 0xAF) continue;
    IoportOutByte(base + 0x24, 1);
    IoportOutByte(base + 2, device->mcpSpdAddress);
    IoportOutByte(base + 3, 0);
    IoportOutByte(base + 0, 7);
    const bool valid = WaitMcpHostReady(base + 1);
    std::uint8_t image[SpdInfo::imageSize] = {};
    auto readPage = [&](std::uint8_t* into) {
      IoportOutByte(base + 2, device->mcpSpdAddress);
      for (unsigned offset = 0; offset < 256; ++offset) {
        IoportOutByte(base + 3, static_cast<std::uint8_t>(offset));
        IoportOutByte(base + 0, 7);
        if (WaitMcpHostReady(base + 1)) into[offset] = IoportInByte(base + 4);
      }
    };
    // A byte-data write (protocol 6) to a page-select address sets the bus's page of 512-byte modules.
    auto selectPage = [&](std::uint8_t selector) {
      IoportOutByte(base + 2, selector);
      IoportOutByte(base + 3, 0);
      IoportOutByte(base + 4, 0);
      IoportOutByte(base + 0, 6);
      return WaitMcpHostReady(base + 1);
    };
    if (valid) {
      readPage(image);
      if (image[2] == 12) {
        if (selectPage(selectPage1)) readPage(image + 256);
        selectPage(selectPage0);
      }
    }
    debugPrint("ValidSPD=%d\n", valid ? 1 : 0);
    if (!valid) continue;
    PartNumberList unloaded;
    SpdInfo info(0, static_cast<std::uint32_t>(i), image, &unloaded);
    element.addChild(info.GetSpdInfoXml());
    element.addChild(info.GetSpdRawXml());
  }
}
