#include "vm/smbios/smbiosstructure.h"

#include <cctype>
#include <memory>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

std::uint8_t smbiosMajorVersion = 0;
std::uint8_t smbiosMinorVersion = 0;

void setSmbiosVersion(std::uint8_t major, std::uint8_t minor) {
  smbiosMajorVersion = major;
  smbiosMinorVersion = minor;
}

bool& smbiosFieldOutsideNoted() {
  thread_local bool noted = false;
  return noted;
}

SmbiosTextSink*& smbiosTextSink() {
  thread_local SmbiosTextSink* sink = nullptr;
  return sink;
}

namespace {
// The room of the last written element's text, handed to the next (one structure at a time).
std::string& spareElementText() {
  thread_local std::string spare;
  return spare;
}
}  // namespace

SmbiosElement::~SmbiosElement() {
  std::string& spare = spareElementText();
  if (body_.capacity() > spare.capacity()) {
    body_.clear();
    spare.swap(body_);
  }
}

void writeChildrenToSmbiosTextSink(XmlObject& element) {
  SmbiosTextSink* sink = smbiosTextSink();
  if (!sink) return;
  for (const XmlObject& child : element.getChildren()) child.appendTo(*sink->text);
  element.removeAllChildren();
}

void SmbiosElement::placeProperty(const std::string& propertyName, const std::string& caption,
                                  const std::string& description, const std::string& value, const std::string& raw) {
  if (!written_) {
    XmlObject::placeProperty(propertyName, caption, description, value, raw);
    return;
  }
  if (body_.empty() && body_.capacity() < spareElementText().capacity()) body_.swap(spareElementText());
  appendPropertyText(body_, depth_ + 1, propertyName, caption, description, value, raw);
}

void SmbiosElement::appendTextTo(std::string& out) {
  // The start tag as the writer makes it for a node without children, opened again for the body.
  setLevel(depth_);
  appendTo(out);
  if (body_.empty()) return;
  out.resize(out.size() - 3);
  out += ">\n";
  out += body_;
  out.append(2 * static_cast<std::size_t>(depth_), ' ');
  out += "</";
  out += getName();
  out += ">\n";
}

void addSmbiosElement(SmbiosElement& parent, SmbiosElement&& element) {
  if (parent.written_ && element.written_) {
    element.appendTextTo(parent.body_);
    return;
  }
  addSmbiosElement(static_cast<XmlObject&>(parent), std::move(element));
}

void addSmbiosElement(XmlObject& smbios, SmbiosElement&& element) {
  if (!element.writesText()) {
    smbios.addChild(std::move(element));
    return;
  }
  SmbiosTextSink* sink = smbiosTextSink();
  if (!sink || sink->top != &smbios) {
    // An element written as text for another parent: read back into a node there.
    std::string text;
    element.appendTextTo(text);
    smbios.addChild(XmlObject(text));
    return;
  }
  // What the document was given before this structure goes first.
  writeChildrenToSmbiosTextSink(smbios);
  element.appendTextTo(*sink->text);
}

bool smbiosVersionAtLeast(std::uint8_t major, std::uint8_t minor) {
  return smbiosMajorVersion > major || (smbiosMajorVersion == major && smbiosMinorVersion >= minor);
}

namespace {

struct DecoderEntry {
  std::uint8_t type;
  SmbiosDecoder decoder;
};

// Types without an entry are dumped raw.
const DecoderEntry decoders[] = {
    {4, PrintProcessorInformation},
    {5, PrintMemoryControllerInformation},
    {6, PrintMemoryModuleInformation},
    {7, PrintCacheInformation},
    {8, PrintPortConnector},
    {9, PrintSystemSlots},
    {10, PrintOnBoardDevicesInformation},
    {11, PrintProductIdInformation},
    {12, PrintSystemConfigurationOptions},
    {13, PrintBiosLanguageInformation},
    {14, PrintGroupAssociations},
    {15, PrintSystemEventLog},
    {16, PrintPhysicalMemoryArray},
    {17, PrintMemoryDevice},
    {18, PrintMemoryErrorInformation},
    {19, PrintMemoryArrayMappedAddress},
    {20, PrintMemoryDeviceMappedAddress},
    {21, PrintBuiltInPointingDevice},
    {22, PrintPortableBattery},
    {23, PrintSystemReset},
    {24, PrintHardwareSecurity},
    {25, PrintSystemPowerControls},
    {26, PrintVoltageProbe},
    {27, PrintCoolingDevice},
    {28, PrintTemperatureProbe},
    {29, PrintElectricalCurrentProbe},
    {30, PrintOutOfBandRemoteAccess},
    {31, PrintBootIntegrityServices},
    {32, PrintSystemBootInformation},
    {33, PrintMemoryErrorInformation},
    {34, PrintManagementDevice},
    {35, PrintManagementDeviceComponent},
    {38, PrintIpmiDeviceInformation},
    {39, PrintSystemPowerSupply},
    {0, PrintBiosInformation},        {1, PrintSystemInformation},      {2, PrintBaseBoardInformation},
    {3, PrintSystemEnclosure},        {193, PrintOtherRomInfo},         {194, PrintSuperIoEnableDisable},
    {195, PrintServerSystemId},
    // The maker's OEM structures.
    {216, PrintVersionIndicatorRecord},
    {219, PrintRomFeatureSupport},
    {212, PrintBiosServiceInfo64},
    {213, PrintSmbiosEnvironmentSupport},
    {214, PrintImlSupportEntry},
    {218, PrintSmbiosInvalidationRecord},
    {203, PrintUpgradeMigrationPathRomInfo},
    {205, PrintEmbeddedRomVirtualDiskTable},
    {201, PrintSalAccessTable},
    {196, PrintOemSystemInformation},
    {197, PrintOemProcessorInformation},
    {220, PrintLogicalProcessorMapping},
    {217, PrintProcessorDiodeOffset},
    {211, PrintProcessorTControl},
    {199, PrintMicrocodePatchSupport},
    {198, PrintManagementAgentInformation},
    {210, PrintPowerConsumption},
    {200, PrintServiceRequiredDimmSpd},
    {202, PrintMemoryLocation},
    {206, PrintHotPlugMemoryExtensions},
    {208, PrintDualChannelMemory},
    {209, PrintEmbeddedNicMacAddresses},
    {221, PrintEmbeddedIscsiMacAddresses},
    {228, PrintI2CSegmentMapping},
    {230, PrintOemPowerSupply},
    {236, PrintBackplaneFruInfo},
    {204, PrintSystemRackLocator},
    {207, PrintHoodSensorExtensions},
    {224, PrintTpmInfo},
    {222, PrintFactoryInformation},
    {215, PrintShaftReplacementInfo},
};

void trimTrailingBlanks(std::string& text) {
  const std::size_t last = text.find_last_not_of(' ');
  text.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

namespace {
std::uint8_t overriddenType = 0;
SmbiosDecoder overridingDecoder = nullptr;
}  // namespace

namespace vm::detail {
void overrideSmbiosDecoderForTests(std::uint8_t type, SmbiosDecoder decoder) {
  overriddenType = type;
  overridingDecoder = decoder;
}
}  // namespace vm::detail

SmbiosDecoder smbiosDecoderFor(std::uint8_t type) {
  if (overridingDecoder && type == overriddenType) return overridingDecoder;
  static const auto byType = [] {
    std::array<SmbiosDecoder, 256> table;
    table.fill(DumpUnknownStructure);
    // The first entry of a type counts, as when the list is searched.
    for (auto entry = std::rbegin(decoders); entry != std::rend(decoders); ++entry) table[entry->type] = entry->decoder;
    return table;
  }();
  return byType[type];
}

const std::uint8_t* DecodeSmbiosStructure(const std::uint8_t* position, const std::uint8_t* tableEnd,
                                          XmlObject& smbios) {
  return DecodeSmbiosStructure(position, tableEnd, smbios, nullptr);
}

const std::uint8_t* DecodeSmbiosStructure(const std::uint8_t* position, const std::uint8_t* tableEnd,
                                          XmlObject& smbios, const SmbiosTypeSet* types) {
  if (position >= tableEnd || tableEnd - position < 4) return tableEnd;
  const std::uint8_t length = position[1];
  if (length < 4 || tableEnd - position < length) return tableEnd;
  if (types && !types->test(position[0])) {
    // The string set ends at the first two zero bytes.
    for (const std::uint8_t* p = position + length; p + 1 < tableEnd; ++p)
      if (p[0] == 0 && p[1] == 0) return p + 2;
    return tableEnd;
  }

  // One set of strings per thread, emptied again after each structure (their room kept); a decoder
  // that decodes a structure itself gets a set of its own.
  thread_local SmbiosStrings reused;
  thread_local bool inUse = false;
  std::unique_ptr<SmbiosStrings> own;
  SmbiosStrings& strings = inUse ? *(own = std::make_unique<SmbiosStrings>()) : reused;
  const bool reusing = !inUse;
  inUse = true;
  // Entries from 1 to `filled` may hold text.
  std::size_t filled = 0;
  struct Release {
    SmbiosStrings& strings;
    bool reusing;
    bool& inUse;
    const std::size_t& filled;
    ~Release() {
      if (!reusing) return;
      for (std::size_t i = 1; i <= filled && i < strings.size(); ++i) strings[i].clear();
      inUse = false;
    }
  } release{strings, reusing, inUse, filled};
  int stringCount = 1;
  const std::uint8_t* next = tableEnd;
  const std::uint8_t* p = position + length;
  if (tableEnd - p >= 2 && p[0] == 0 && p[1] == 0) {
    next = p + 2;
  } else {
    int index = 1;
    bool ended = false;
    for (; p + 1 < tableEnd && !ended; ++p) {
      if (*p != 0) {
        // The string's bytes up to its NUL (or the last byte looked at), taken at once.
        const std::uint8_t* run = p;
        while (run + 1 < tableEnd && *run != 0) ++run;
        if (index < 256) {
          strings[static_cast<std::size_t>(index)].append(reinterpret_cast<const char*>(p),
                                                         static_cast<std::size_t>(run - p));
          filled = static_cast<std::size_t>(index);
        }
        p = run - 1;
        continue;
      }
      if (index < 256) trimTrailingBlanks(strings[static_cast<std::size_t>(index)]);
      ++index;
      if (p[1] == 0) {
        ended = true;
        next = p + 2;
      }
    }
    // A string the table cut off is not a string.
    if (!ended && index < 256) strings[static_cast<std::size_t>(index)].clear();
    stringCount = index < 256 ? index : 256;
  }
  smbiosFieldOutsideNoted() = false;
  smbiosDecoderFor(position[0])(position, strings, stringCount, smbios);
  smbiosFieldOutsideNoted() = false;
  return next;
}

std::string formatStructureHandle(const std::uint8_t* structure) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[structure[3] >> 4], digits[structure[3] & 15], digits[structure[2] >> 4], digits[structure[2] & 15]};
}

void setStructureHeader(XmlObject& element, const std::uint8_t* structure, const std::string& caption,
                        const std::string& name, int type) {
  const std::string handle = formatStructureHandle(structure);
  element.setName("structure");
  element.reserveAttributes(6);
  // Hex digits and a number need no check for bytes XML cannot carry.
  element.setRawAttribute("refnum", handle);
  element.setStringAttribute("name", name + handle);
  const std::string typeText = std::to_string(type);
  element.setRawAttribute("type", typeText);
  std::string fullCaption;
  const std::string typeWord = getLocalizedString("Type");
  fullCaption.reserve(caption.size() + typeWord.size() + typeText.size() + 4);
  fullCaption.append(caption).append(" - ").append(typeWord).append(" ").append(typeText);
  element.setStringAttribute("caption", fullCaption);
  element.setRawAttribute("handle", handle + "h");
}

std::string textOrNotAvailable(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos ? getLocalizedString("Not available") : text;
}

std::string formatUnsigned(unsigned long number) { return formatString("%lu", number); }

bool startsWithAlphanumeric(const std::string& text) {
  return !text.empty() && std::isalnum(static_cast<unsigned char>(text[0])) && static_cast<unsigned char>(text[0]) < 0x80;
}

void reverseBytes(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count / 2; ++i) std::swap(bytes[i], bytes[count - 1 - i]);
}

void DumpUnknownStructure(const std::uint8_t* structure, const SmbiosStrings&, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, structure, "", "SMBSTRUCT", structure[0]);
  element.setStringAttribute("caption", formatLocalized("SMBIOS Structure Type %d", static_cast<int>(structure[0])));
  const std::string description = getLocalizedString("Raw hex dump of unrecognized SMBIOS entry");
  const std::size_t length = structure[1];
  static const char hex[] = "0123456789ABCDEF";
  for (std::size_t line = 0; line * 8 < length; ++line) {
    std::string text(24, ' ');
    for (std::size_t i = line * 8, at = 0; i < line * 8 + 8; ++i, at += 3) {
      text[at] = i < length ? hex[structure[i] >> 4] : '-';
      text[at + 1] = i < length ? hex[structure[i] & 15] : '-';
    }
    element.addTextProperty("SmbiosStructureData",
                            formatLocalized("SMBIOS Structure Data at offset 0x%X:", static_cast<unsigned>(line * 8)),
                            description, text, "");
  }
  addSmbiosElement(smbios, std::move(element));
}
