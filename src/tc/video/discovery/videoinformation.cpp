/*
 * Builds a VideoDevice for each Win32_VideoController row and adds it to the test component.
 * DiscoverDisplayControllers leads: WMI gives names, memory and the plug-and-play id,
 * ScanPnpDeviceId splits that id, and the PCI summary row with the same device id gives the slot
 * and the place, from which MonitorEdidOf finds the monitor. The registry supplies a memory size
 * that WMI lacks. In factory mode the firmware text and the bus speed from the shared table dd are
 * added. A failed property or summary read leaves its fields empty or zero, and the device is
 * still listed.
 */
#include "tc/video/discovery/videoinformation.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/files/text_encoding.h"
#include "platform/process/library.h"
#include "platform/video/edid.h"
#include "platform/video/machine_video.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/busspeed.h"
#include "tc/video/monitor/monsntest.h"
#include "tc/video/outputs/atitest.h"
#include "tc/video/outputs/pwrmtest.h"
#include "tc/video/patterns/patterntest.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/pciboards.h"
#include "vm/hardware/wmiclass.h"
#include "vm/osi/oswmi.h"

namespace {

constexpr const char* videoMapKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO";
constexpr const char* displayEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Enum\\Display";
constexpr std::uint32_t regSz = 1;
constexpr std::uint32_t regBinary = 3;
// Video map values name their keys from the kernel's root, "\Registry\Machine\", which is 18
// characters long. It is cut off and "HKEY_LOCAL_MACHINE\" put in its place.
constexpr std::size_t rootPrefixLength = 18;

// A text shorter than the prefix does not match. The casts are needed because tolower is undefined
// for negative char values.
bool startsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// UTF-16LE bytes up to their first NUL, in the 8-bit code page, at most `limit` bytes.
std::string ansiOfUtf16(const std::string& bytes, std::size_t limit) {
  std::wstring wide;
  // Steps by whole pairs, so an odd last byte is dropped. The bytes 41h 00h make 0041h, "A";
  // without the unsigned casts a low byte from 80h up would spread its sign over the high half.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                           static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (c == 0) break;
    wide.push_back(c);
  }
  // Text that cannot be encoded comes back empty. The limit counts encoded bytes, not characters.
  std::string text = platform::encodeCodePage(wide, 0).value_or(std::string());
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Data without a NUL is kept whole: find then returns npos, which substr takes as "to the end".
std::string textOf(const std::string& data) { return data.substr(0, data.find('\0')); }

// A summary value in hexadecimal; one that is no number reads 0, so the device is still listed.
std::uint32_t hexValue(const XmlObject& node, const char* name) {
  const std::string text = getPropertyValue(node, name);
  if (text.empty()) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  // The upper bound matters where unsigned long has 64 bits: 1FFFFFFFF would otherwise lose its
  // top digit in the cast below.
  if (*end != '\0' || value > 0xFFFFFFFFul) {
    debugPrint("PCI summary: %s \"%s\" is no hexadecimal number; read as 0\n", name, text.c_str());
    return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// A summary value in decimal, as the summary writes the bus, device and function; 0 for one that is none.
std::uint32_t decimalValue(const XmlObject& node, const char* name) {
  const std::string text = getPropertyValue(node, name);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Bus, device and function each fit one byte, so a larger number counts as unreadable and gives
  // 0.
  return text.empty() || *end != '\0' || value > 0xFF ? 0 : static_cast<std::uint32_t>(value);
}

// A failed read and an empty property both give empty text; callers cannot tell them apart.
std::string wmiText(WmiClass& wmi, const char* name) {
  char buffer[2048];
  std::size_t length = 0;
  if (wmi.GetProperty(name, buffer, sizeof buffer, length) != 0) return {};
  return std::string(buffer, length);
}

}  // namespace

PnpIdentifiers ScanPnpDeviceId(const std::string& pnpId) {
  PnpIdentifiers ids;
  // Each tag buffer is one byte larger than its width in the format, for the terminator.
  // "PCI\VEN_1B7F&DEV_0533&SUBSYS_00011B7F&REV_A1" splits by length alone: 8 characters of tag,
  // 1B7F, 5 of tag, 0533, 8 of tag, 00011B7F, 5 of tag, A1. The tag texts are not compared. sscanf
  // stops at the first field that does not fit, and the later ids keep their initial values.
  char tag1[9], tag2[6], tag3[9], tag4[6];
  std::sscanf(pnpId.c_str(), "%8s%4X%5s%4X%8s%8X%5s%2X", tag1, &ids.vendorId, tag2, &ids.deviceId, tag3, &ids.subsystem,
              tag4, &ids.revision);
  // %X takes a sign, which no identifier has ("-E" reads as FFFFFFF2): a field read with one, and the
  // fields after it, read as not given.
  if (ids.vendorId > 0xFFFF) ids.vendorId = ids.deviceId = ids.subsystem = ids.revision = 0;
  if (ids.deviceId > 0xFFFF) ids.deviceId = ids.subsystem = ids.revision = 0;
  if (ids.revision > 0xFF) ids.revision = 0;
  return ids;
}

std::uint32_t GetDirectXVersion() { return IsD3D9Available() ? 0x0900 : 0; }

bool IsD3D9Available() {
  // The library is opened only to learn whether it is there and closed at once; no Direct3D object
  // is created.
  platform::LibraryHandle handle = platform::openLibrary("D3D9.DLL");
  if (!handle) return false;
  platform::closeLibrary(handle);
  return true;
}

int RestoreDisplayMode() {
  platform::restoreRegistryDisplayMode();
  return 0;
}

void AddDirectXTests(XmlObject& deviceXml, VideoDevice& device, bool catalogMode) {
  // The test is handed to the device first and still used for its XML, so it must stay alive after
  // AddTest. A test with empty XML belongs to the device but gets no entry in the document.
  auto add = [&](Test* test) {
    device.AddTest(test);
    const std::string entry = test->ToXml();
    if (!entry.empty()) deviceXml.addChild(XmlObject(entry));
  };
  add(new MonSNTest(&device));
  add(new PwrMTest(&device));
  add(new DModeTest(&device, catalogMode));
  add(new DBltTest(&device, catalogMode));
  add(new DLineTest(&device, catalogMode));
  // The palette test gets false whatever catalogMode says, unlike the three other pattern tests.
  add(new DPalTest(&device, false));
  add(new ATITest(&device));
}

// Returns the adapter key paths in the order of the map, without their root prefix. An empty list
// means that no value qualified; nullopt means that an oversized value spoiled the whole
// enumeration, and the caller then reports no memory. At most 300 values are looked at and 50
// paths kept.
std::optional<std::vector<std::string>> VideoMapAdapterPaths(const std::vector<vm::RegistryValue>& mapValues) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < mapValues.size() && i < 300; ++i) {
    const vm::RegistryValue& v = mapValues[i];
    // A name longer than the enumeration's buffer ends the enumeration there.
    if (v.name.size() > 255) break;
    const std::string data = textOf(v.data);
    // These entries are passed over before the size check, so an oversized value among them does
    // not give up the enumeration.
    if (v.name.find("VgaCompatible") != std::string::npos || v.name.find("MaxObjectNumber") != std::string::npos ||
        data.find("VgaSave") != std::string::npos || data.find("mnmdd") != std::string::npos)
      continue;
    if (data.size() > 5000) return std::nullopt;
    if (data.size() <= rootPrefixLength) continue;
    const std::string path = data.substr(rootPrefixLength);
    // Goes on instead of stopping at 50 paths, so an oversized value further down still yields
    // nullopt.
    if (path.size() > 255 || paths.size() >= 50) continue;
    paths.push_back(path);
  }
  return paths;
}

// Returns the memory size in bytes of the first adapter key whose description or adapter string
// contains the pattern, and the first line of its BIOS string through biosText. 0 means either no
// match or a matching key without a usable size. The search ends at the first match even when its
// size is 0, and biosText may be filled in that case.
std::uint32_t GetAdapterRegistryInfo(const std::string& pattern, std::string& biosText) {
  biosText.clear();
  std::vector<vm::RegistryValue> mapValues;
  if (!vm::osRegistryTypedValues(videoMapKey, mapValues)) return 0;
  const auto paths = VideoMapAdapterPaths(mapValues);
  if (!paths) return 0;
  for (const std::string& path : *paths) {
    std::vector<vm::RegistryValue> values;
    if (!vm::osRegistryTypedValues("HKEY_LOCAL_MACHINE\\" + path, values)) continue;
    // Match, memory and BIOS text are collected over all the values of the key before any is used,
    // because the registry may list the size before the description.
    bool matches = false;
    std::uint32_t memory = 0;
    std::string bios;
    for (std::size_t i = 0; i < values.size() && i < 150; ++i) {
      const vm::RegistryValue& v = values[i];
      if (startsWithNoCase(v.name, "Device Description") || startsWithNoCase(v.name, "HardwareInformation.AdapterString")) {
        std::string text;
        if (v.type == regSz)
          text = textOf(v.data);
        else if (v.type == regBinary)
          text = ansiOfUtf16(v.data.substr(0, 2048), 2048);
        else
          continue;
        // The pattern is compared with case, unlike the value names, and may stand anywhere in the
        // text.
        if (text.find(pattern) != std::string::npos) matches = true;
      } else if (startsWithNoCase(v.name, "HardwareInformation.MemorySize") && v.type == regBinary) {
        // The size is stored low byte first: 00 00 00 10 gives 10000000h, which is 256 MB. The top
        // byte is widened to an unsigned 32-bit value before its shift, since 80h or more shifted
        // by 24 would not fit an int.
        if (v.data.size() >= 4)
          memory = static_cast<std::uint32_t>(static_cast<unsigned char>(v.data[0]) |
                                              static_cast<unsigned char>(v.data[1]) << 8 |
                                              static_cast<unsigned char>(v.data[2]) << 16 |
                                              static_cast<std::uint32_t>(static_cast<unsigned char>(v.data[3])) << 24);
      } else if (startsWithNoCase(v.name, "HardwareInformation.BiosString")) {
        bios = ansiOfUtf16(v.data, 2048);
        // Only the first line is kept; without a line break find_first_of gives npos and the text
        // stays whole.
        bios = bios.substr(0, bios.find_first_of("\r\n"));
      }
    }
    if (!matches) continue;
    biosText = bios.substr(0, 79);
    return memory;
  }
  return 0;
}

// Reports a card when the display enumeration holds one of two model names with a started instance
// and bit 3 of the bridge byte is clear. modelText is written only on success.
bool DetectAimCard(std::string& modelText) {
  std::uint8_t bridge = 0;
  try {
    VisitPciPlaces([&](std::uint8_t b, std::uint8_t d, std::uint8_t f) {
      // Base class 06h is a PCI bridge. Each bridge visited overwrites the byte, so the last one
      // counts; with no bridge it stays 0 and the bit test below passes.
      if (dvmGetPciConfigBYTE(b, d, f, 0x0B) == 6) bridge = dvmGetPciConfigBYTE(b, d, f, 0xC6);
      return false;
    });
  } catch (const std::domain_error& error) {
    // This one message means that configuration space cannot be read here, which counts as no
    // card. The comparison is exact, so the text must stay the same as where it is thrown; any
    // other domain_error goes on to the caller.
    if (std::string(error.what()) == "PCI config space access via driver failed") return false;
    throw;
  }
  std::vector<std::string> models;
  if (!vm::osRegistrySubkeys(displayEnumKey, models)) return false;
  for (std::size_t m = 0; m < models.size() && m < 20; ++m) {
    const std::string& model = models[m];
    if (model != "NA-389" && model != "SI-164") continue;
    const std::string modelKey = std::string(displayEnumKey) + "\\" + model;
    std::vector<std::string> instances;
    if (!vm::osRegistrySubkeys(modelKey, instances)) continue;
    for (const std::string& instance : instances) {
      std::vector<std::string> below;
      if (!vm::osRegistrySubkeys(modelKey + "\\" + instance, below)) continue;
      // A started device has a "Control" subkey, which "Cont" finds; an instance left over from an
      // unplugged monitor has none.
      for (const std::string& name : below)
        if (name.find("Cont") != std::string::npos && (bridge & 0x08) == 0) {
          modelText = model == "NA-389" ? "AIM 3.0 NA-389" : "AIM 3.0 SI164";
          return true;
        }
    }
  }
  return false;
}

// The EDID of the monitor on the adapter at bus:device.function: of the display enumeration's instances
// that name the function ("5&<bus><device><function>&..."), the first started one (a "Control" subkey:
// the enumeration keeps the monitors unplugged since) whose Device Parameters' EDID reads. An adapter of
// several outputs thus shows the monitor it drives, not an unplugged or unreadable one before it.
std::string MonitorEdidOf(std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
  // The numbers are written in hexadecimal: bus 16, device 31, function 1 gives "5&101F1&". The
  // closing ampersand keeps the prefix from matching a longer number.
  const std::string prefix = formatString("5&%02X%02X%X&", bus & 0xFF, device & 0xFF, function & 0xFF);
  std::vector<std::string> models;
  if (!vm::osRegistrySubkeys(displayEnumKey, models)) return {};
  for (const std::string& model : models) {
    std::vector<std::string> instances;
    if (!vm::osRegistrySubkeys(std::string(displayEnumKey) + "\\" + model, instances)) continue;
    for (const std::string& instance : instances) {
      if (!startsWithNoCase(instance, prefix.c_str())) continue;
      const std::string instanceKey = std::string(displayEnumKey) + "\\" + model + "\\" + instance;
      std::vector<std::string> below;
      if (!vm::osRegistrySubkeys(instanceKey, below)) continue;
      bool started = false;
      for (const std::string& name : below) started = started || name.find("Cont") != std::string::npos;
      std::vector<vm::RegistryValue> values;
      if (!started || !vm::osRegistryTypedValues(instanceKey + "\\Device Parameters", values)) continue;
      for (const vm::RegistryValue& value : values) {
        if (value.name != "EDID") continue;
        platform::EdidIdentity edid;
        std::string why;
        // readEdid serves here only as a test, and the raw bytes are returned for
        // SetMonitorFromEdid to read again. A block that fails is logged, and the search goes on
        // with the next value or instance.
        if (platform::readEdid(reinterpret_cast<const std::uint8_t*>(value.data.data()), value.data.size(), edid, why))
          return value.data;
        debugPrint("monitor EDID of %s unread: %s\n", instance.c_str(), why.c_str());
      }
    }
  }
  return {};
}

// The monitor rows of the device from its monitor's EDID; none for an adapter without one, or one whose
// EDID does not read.
void SetMonitorFromEdid(VideoDevice& device, const std::string& bytes) {
  if (bytes.empty()) return;
  platform::EdidIdentity edid;
  std::string why;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!platform::readEdid(data, bytes.size(), edid, why)) {
    debugPrint("monitor EDID unread: %s\n", why.c_str());
    return;
  }
  // The fixed offsets up to 17h are read without a length check of their own, so this must stay
  // behind the successful readEdid.
  const std::uint8_t input = data[0x14];
  std::string sync;
  if (input & 0x80) {
    sync = "Digital";
  } else {
    // The sync bits have this meaning only for an analog input, hence the branch on bit 7. An
    // input byte of 0Ah gives "Separate, Sync on green".
    for (const auto& [bit, name] : {std::pair{0x08, "Separate"}, {0x04, "Composite"}, {0x02, "Sync on green"}})
      if (input & bit) sync += (sync.empty() ? "" : ", ") + std::string(name);
  }
  // A size of zero means not given and leaves the row empty instead of showing "0 cm".
  auto centimetres = [](std::uint8_t size) { return size ? formatString("%u cm", size) : std::string(); };
  // The byte holds gamma times 100, less 100: 78h is 120 and prints as 2.20. FFh means that no
  // gamma is given.
  const std::uint8_t gamma = data[0x17];
  // A serial number field of zero is the EDID's "none": no serial row, rather than one of "0".
  const std::string serial = !edid.serialText.empty() ? edid.serialText
                             : edid.serial != 0       ? formatString("%u", edid.serial)
                                                      : std::string();
  device.SetMonitorIdentity(edid.manufacturer, serial);
  // The model is the manufacturer's letters followed by the product number as four hexadecimal
  // digits. A year of 0, a week of 0 and a week above 54 are left empty, as they name no date.
  device.SetMonitorDetails(formatString("%s%04X", edid.manufacturer.c_str(), edid.product),
                           edid.year ? formatString("%u", edid.year) : std::string(),
                           edid.week && edid.week <= 54 ? formatString("%u", edid.week) : std::string(), sync,
                           centimetres(data[0x15]), centimetres(data[0x16]),
                           gamma == 0xFF ? std::string() : formatString("%.2f", (gamma + 100) / 100.0));
}

// Returns an empty string in every case; the result is the devices added to the component. If the
// WMI query fails, no controller is listed but the AIM card is still looked for.
std::string DiscoverDisplayControllers(TestComponent& component) {
  WmiClass wmi("\\\\.\\root\\cimv2");
  // Counts from 1 and serves twice: as the number in the caption and, less one, as the index into
  // dd.
  int n = 1;
  if (wmi.ExecQuery("select * from Win32_VideoController") == 0) {
    while (wmi.Next() == 1) {
      const std::string compatibility = wmiText(wmi, "AdapterCompatibility");
      const std::string description = wmiText(wmi, "Description");
      std::uint32_t adapterRam = 0;
      // A failed read counts as 0, the same value that sends the memory size to the registry
      // below.
      if (wmi.GetProperty("AdapterRAM", adapterRam) != 0) adapterRam = 0;
      const std::string pnpId = wmiText(wmi, "PNPDeviceID");

      const PnpIdentifiers ids = ScanPnpDeviceId(pnpId);
      const unsigned vendorId = ids.vendorId, deviceId = ids.deviceId, subsystem = ids.subsystem,
                     revision = ids.revision;
      std::uint32_t memorySize = adapterRam;
      std::string bios;
      if (memorySize == 0) memorySize = GetAdapterRegistryInfo(description, bios);

      auto* device = new VideoDevice("Video");
      device->SetCaption(getLocalizedString("Graphics Controller") + formatString(" %d", n));
      device->SetDescription(description);
      device->SetVendor(compatibility);
      // Whole megabytes, rounded down: 268435456 bytes give "256MB", and anything under 1048576
      // gives "0MB".
      device->SetMemory(formatString("%dMB", static_cast<int>(memorySize / 1048576u)));
      device->SetRevisionId(formatString("%02Xh", revision));
      // The shift binds before the or, so the vendor takes the upper half: 1B7Fh and 0533h make
      // 1B7F0533h.
      device->SetControllerIdentity(vendorId << 16 | deviceId);
      device->SetSubsystemIdentity(subsystem);

      std::string slot;
      std::uint32_t subVendorId = 0, subsystemId = 0, bus = 0, deviceNumber = 0, function = 0;
      // The device's numbers are the summary's texts read in hexadecimal; the monitor is found at the
      // function's own place, which the summary gives in decimal.
      std::uint32_t placeBus = 0, placeDevice = 0, placeFunction = 0;
      // A summary that cannot be built or parsed must not lose the controller. The slot, subsystem
      // and place then stay empty or zero, as they do when no child has this device id.
      try {
        XmlObject summary(dvmGetPCISummary());
        for (const XmlObject& child : summary.getChildren()) {
          if (hexValue(child, "deviceID") != deviceId) continue;
          slot = getPropertyValue(child, "slotNumber");
          subVendorId = hexValue(child, "subVendorID");
          subsystemId = hexValue(child, "subsystemID");
          bus = hexValue(child, "bus");
          deviceNumber = hexValue(child, "device");
          function = hexValue(child, "function");
          placeBus = decimalValue(child, "bus");
          placeDevice = decimalValue(child, "device");
          placeFunction = decimalValue(child, "function");
          break;
        }
      } catch (const std::exception& error) {
        debugPrint("PCI summary unreadable: %s\n", error.what());
      }
      device->SetSlotNumber(slot);
      device->SetPciIdentity(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(deviceNumber),
                             static_cast<std::uint8_t>(function), static_cast<std::uint16_t>(vendorId),
                             static_cast<std::uint16_t>(deviceId), static_cast<std::uint16_t>(subVendorId),
                             static_cast<std::uint16_t>(subsystemId));
      // Printing with %x undoes the hexadecimal reading above: the summary's "16" was read as 22
      // and comes out as "16" again, so the text shows the summary's own digits.
      device->SetBusInfo(formatString("Bus %x, Device %x, Function %x", bus & 0xFF, deviceNumber & 0xFF, function & 0xFF));
      SetMonitorFromEdid(*device, MonitorEdidOf(placeBus, placeDevice, placeFunction));

      std::string name;
      // The lookup takes the subsystem ids of the summary, not the subsystem number from the
      // plug-and-play id, so it has to follow the summary loop.
      const bool named = dvmGetPCIDeviceName(name, static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(deviceId),
                                             static_cast<std::uint16_t>(subVendorId), static_cast<std::uint16_t>(subsystemId));
      debugPrint("PciBoardsDeviceName %s\n", name.c_str());
      if (named)
        device->SetProductName(name);
      else
        debugPrint("Device name not found \n");

      if (dvmIsFactory()) {
        std::string firmware;
        // The registry is asked again even if it was read for the memory size, since that happens
        // only when WMI gave none. The return value is the memory size, so the firmware text is
        // set only when the matching key also holds a nonzero size.
        if (GetAdapterRegistryInfo(description, firmware) != 0) device->SetFirmware(firmware);
        // Each call scans all display devices afresh and overwrites dd, so the entry is read only
        // after it.
        const bool status = GetAGPSpeed();
        debugPrint("AGPStatus=%d\n", status ? 1 : 0);
        // The table holds eight display devices; a later controller gets no speed.
        if (status && static_cast<std::size_t>(n) <= displayDeviceCount) {
          // Controllers and table entries are paired by position alone: controller 1 takes dd[0],
          // controller 8 takes dd[7].
          const DisplayDevice& entry = dd[n - 1];
          debugPrint("Count=%d\n", n);
          debugPrint("dd[%d].AGPSpeed=%d, dd[%d].PCIExpressSpeed=%d\n", n - 1, entry.AGPSpeed, n - 1,
                     entry.PCIExpressSpeed);
          // At most one of the two is nonzero, because the scan looks for an AGP rate only where
          // it found no link width. The AGP text is the bare number, such as "8", while the other
          // carries its name, "PCIExpressSpeed=4".
          if (entry.AGPSpeed) device->SetAGPSpeed(formatString("%d", entry.AGPSpeed));
          if (entry.PCIExpressSpeed) device->SetPCIExpressSpeed(formatString("PCIExpressSpeed=%d", entry.PCIExpressSpeed));
        }
      }
      // Handed over only now, with all its fields set; nothing in this function touches or deletes
      // the device afterwards.
      component.AddDevice(device);
      ++n;
    }
  }
  std::string model;
  // Comes after the controllers, so the card does not shift their numbering. The model text found
  // is not shown: both models get the same caption and description.
  if (DetectAimCard(model)) {
    auto* device = new VideoDevice("Video");
    device->SetCaption(getLocalizedString("AIM Card"));
    device->SetDescription(getLocalizedString("Intel AIM 3.0 SI164 DVI card"));
    component.AddDevice(device);
  }
  return std::string();
}
