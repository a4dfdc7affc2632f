// Processor (type 4) and cache (type 7) structures.
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "vm/smbios/smbiosdecoders.h"

namespace {

// One row of the family table. The texts are returned as they stand, without a pass through the
// translator.
struct FamilyText {
  std::uint8_t code;
  const char* text;
};

// The program's own wording for the family codes it names; every other code is "Other (xxh)".
const FamilyText familyTexts[] = {
    {0x03, "8086"},
    {0x04, "80286"},
    {0x05, "Intel386"},
    {0x06, "Intel486"},
    {0x07, "8087"},
    {0x08, "80287"},
    {0x09, "80387"},
    {0x0A, "80487"},
    {0x0B, "Intel(R) Pentium(R)"},
    {0x0C, "Intel(R) Pentium(R) Pro"},
    {0x0D, "Intel(R) Pentium(R) II"},
    {0x0E, "Intel(R) Pentium(R)/MMX"},
    {0x0F, "Intel(R) Celeron(R)"},
    {0x10, "Intel(R) Pentium(R) II Xeon"},
    {0x11, "Intel(R) Pentium(R) III"},
    {0x12, "M1"},
    {0x13, "M2"},
    {0x1D, "AMD Athlon"},
    {0x82, "Intel(R) Itanium"},
    {0x83, "AMD Athlon 64"},
    {0x84, "AMD Opteron"},
    {0x85, "AMD Sempron"},
    {0x86, "AMD Turion 64 Mobile Technology"},
    {0x87, "Dual-Core AMD Opteron"},
    {0x88, "AMD Athlon 64 X2 Dual-Core"},
    {0xA1, "Quad-Core Intel(R) Xeon(R) 3200 Series"},
    {0xA2, "Dual-Core Intel(R) Xeon(R) 3000 Series"},
    {0xA3, "Quad-Core Intel(R) Xeon(R) 5300 Series"},
    {0xA4, "Dual-Core Intel(R) Xeon(R) 5100 Series"},
    {0xA5, "Dual-Core Intel(R) Xeon(R) 5000 Series"},
    {0xA6, "Dual-Core Intel(R) Xeon(R) LV"},
    {0xA7, "Dual-Core Intel(R) Xeon(R) ULV"},
    {0xA8, "Dual-Core Intel(R) Xeon(R) 7100 Series"},
    {0xA9, "Quad-Core Intel(R) Xeon(R) 5400 Series"},
    {0xAA, "Quad-Core Intel(R) Xeon(R)"},
    {0xAB, "Dual-Core Intel(R) Xeon(R) 5200 Series"},
    {0xAC, "Dual-Core Intel(R) Xeon(R) 7200 Series"},
    {0xAD, "Quad-Core Intel(R) Xeon(R) 7300 Series"},
    {0xAE, "Quad-Core Intel(R) Xeon(R) 7400 Series"},
    {0xAF, "Multi-Core Intel(R) Xeon(R) 7400 Series"},
    {0xB0, "Pentium(R) III Xeon(R)"},
    {0xB1, "Pentium(R) III SpeedStep"},
    {0xB2, "Pentium(R) 4"},
    {0xB3, "Intel(R) Xeon(R)"},
    {0xB5, "Intel(R) Xeon(R) MP"},
    {0xB6, "AMD Athlon XP"},
    {0xB7, "AMD Athlon MP"},
    {0xB8, "Intel(R) Itanium 2"},
    {0xB9, "Intel(R) Pentium(R) M"},
    {0xBA, "Intel(R) Celeron(R) D"},
    {0xBB, "Intel(R) Pentium(R) D"},
    {0xBC, "Intel(R) Pentium(R) Extreme Edition"},
    {0xBD, "Intel(R) Core Solo"},
    {0xBF, "Intel(R) Core 2 Duo"},
    {0xC0, "Intel(R) Core 2 Solo"},
    {0xC1, "Intel(R) Core 2 Extreme"},
    {0xC2, "Intel(R) Core 2 Quad"},
    {0xC3, "Intel(R) Core 2 Extreme mobile"},
    {0xC4, "Intel(R) Core 2 Duo mobile"},
    {0xC5, "Intel(R) Core 2 Solo mobile"},
    {0xC6, "Intel(R) Core i7"},
    {0xC7, "Dual-Core Intel(R) Celeron(R)"},
    {0xCD, "Intel(R) Core i5"},
    {0xCE, "Intel(R) Core i3"},
    {0xD6, "Multi-Core Intel(R) Xeon(R)"},
    {0xD7, "Dual-Core Intel(R) Xeon(R) 3xxx Series"},
    {0xD8, "Quad-Core Intel(R) Xeon(R) 3xxx Series"},
    {0xDA, "Dual-Core Intel(R) Xeon(R) 5xxx Series"},
    {0xDB, "Quad-Core Intel(R) Xeon(R) 5xxx Series"},
    {0xDD, "Dual-Core Intel(R) Xeon(R) 7xxx Series"},
    {0xDE, "Quad-Core Intel(R) Xeon(R) 7xxx Series"},
    {0xDF, "Multi-Core Intel(R) Xeon(R) 7xxx Series"},
    {0xE0, "Multi-Core Intel(R) Xeon(R) 3400 Series"},
    {0xE6, "Embedded AMD Opteron Quad-Core"},
    {0xE7, "AMD Phenom Triple-Core"},
    {0xE8, "AMD Turion Ultra Dual-Core Mobile"},
    {0xE9, "AMD Turion Dual-Core Mobile"},
    {0xEA, "AMD Athlon Dual-Core"},
    {0xEB, "AMD Sempron SI"},
    {0xEC, "AMD Phenom II"},
    {0xED, "AMD Athlon II"},
    {0xEE, "Six-Core AMD Opteron"},
    {0xEF, "AMD Sempron M"},
};

std::string voltageText(std::uint8_t v) {
  // With bit 7 set, the other seven bits are the voltage in tenths: 8Ch is 140 - 128 = 12, shown
  // as 1.2 V.
  if (v & 0x80) {
    const unsigned tenths = v - 128u;
    return formatString("%u.%u V", tenths / 10, tenths % 10);
  }
  // Without bit 7, a byte with any of bits 3 to 6 set is reported as Unknown before the low bits
  // are looked at.
  if (v & 0x78) return getLocalizedString("Unknown");
  // The low bits are flags, one per fixed voltage. A single flag gives that voltage (02h is 3.3
  // V); a combination such as 03h falls to the default and reads Configurable Voltage.
  switch (v & 0x07) {
    case 0:
      return getLocalizedString("Unknown");
    case 1:
      return "5 V";
    case 2:
      return "3.3 V";
    case 4:
      return "2.9 V";
    default:
      return getLocalizedString("Configurable Voltage");
  }
}

std::string clockText(std::uint16_t megahertz) {
  // 0 stands for an unknown clock; 2400 gives "2400 MHz".
  return megahertz == 0 ? getLocalizedString("Unknown") : formatString("%d MHz", int{megahertz});
}

// These tables are indexed directly by fields of the cache structure, so their order is the
// encoding. The first four take masked values that cannot pass their last entry.
const char* const operationalModes[] = {"Write Through", "Write Back", "Varies with Memory Address", "Unknown"};
const char* const enableBits[] = {"Disabled", "Enabled"};
const char* const cacheLocations[] = {"Internal", "External", "Other", "Unknown"};
const char* const socketedTexts[] = {"Not Socketed", "Socketed"};
// The codes here start at 1, so an empty text fills index 0 and keeps the others in place: 5 is
// Single-bit ECC. The two tables below work alike.
const char* const errorCorrectionTypes[] = {"", "Other", "Unknown", "None", "Parity", "Single-bit ECC",
                                            "Double-bit ECC"};
const char* const systemCacheTypes[] = {"", "Other", "Unknown", "Instruction", "Data", "Unified"};
const char* const associativities[] = {"",
                                       "Other",
                                       "Unknown",
                                       "Direct Mapped",
                                       "2-way Set Associative",
                                       "4-way Set Associative",
                                       "Fully Associative",
                                       "8-way Set Associative",
                                       "16-way Set Associative"};

// Bit 15 picks the unit, 64 KB when set and 1 KB when clear. 81E0h is 480 * 64 = 30720 KB. The
// largest result, 7FFFh * 64 = 2097088, fits easily in unsigned.
unsigned cacheKilobytes(std::uint16_t word) { return (word & 0x7FFFu) * (word & 0x8000 ? 64u : 1u); }

}  // namespace

std::string GetProcessorFamilyText(std::uint8_t family) {
  // Family 02h is translated, a listed family gives the table's text, and the rest keep their code
  // visible: FEh gives "Other (FEh)". Code 01h has no row either and reads "Other (01h)".
  if (family == 0x02) return getLocalizedString("Unknown");
  for (const FamilyText& entry : familyTexts)
    if (entry.code == family) return entry.text;
  return getLocalizedString("Other") + formatString(" (%02Xh)", unsigned{family});
}

void PrintProcessorInformation(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Processor Information"), "procInfo", 4);
  element.addTextProperty("socket", getLocalizedString("Socket"), smbiosStringAt(s, strings, 0x04));
  element.addTextProperty("family", getLocalizedString("Family"), GetProcessorFamilyText(smbiosByteAt(s, 0x06)));
  element.addTextProperty("manufacturer", getLocalizedString("Manufacturer"), smbiosStringAt(s, strings, 0x07));
  element.addTextProperty("processorVersion", getLocalizedString("Processor Version"),
                          smbiosStringAt(s, strings, 0x10));
  element.addTextProperty("cpuvoltage", getLocalizedString("Voltage"), voltageText(smbiosByteAt(s, 0x11)));
  element.addTextProperty("externalClock", getLocalizedString("External Clock"), clockText(smbiosWordAt(s, 0x12)));
  element.addTextProperty("maximumSpeed", getLocalizedString("Maximum Speed"), clockText(smbiosWordAt(s, 0x14)));
  element.addTextProperty("currentSpeed", getLocalizedString("Current Speed"), clockText(smbiosWordAt(s, 0x16)));
  // Bit 6 of the status byte tells a populated socket; the value is the plain word true or false,
  // not a translated text.
  element.addTextProperty("socketPopulated", getLocalizedString("Socket Populated"),
                          smbiosByteAt(s, 0x18) & 0x40 ? "true" : "false");
  // The eight processor ID bytes are shown as two dwords, EAX at 08h and EDX at 0Ch, padded to
  // eight digits. Their caption is the property name itself and is not translated.
  element.addTextProperty("cpuidStdLv1eax", "cpuidStdLv1eax", formatString("%08X", smbiosDwordAt(s, 0x08)));
  element.addTextProperty("cpuidStdLv1edx", "cpuidStdLv1edx", formatString("%08X", smbiosDwordAt(s, 0x0C)));
  const std::uint8_t length = s[1];
  // The 2.0 form is 26 bytes long and ends with the processor id: the handles start past it.
  if (length > 0x1A) {
    // The three handles lie side by side, two bytes each from 1Ah on. Name, caption and offset of
    // a row must stay together.
    const struct {
      const char* name;
      const char* caption;
      std::size_t offset;
    } caches[] = {{"l1cache", "L1 Cache Handle", 0x1A}, {"l2cache", "L2 Cache Handle", 0x1C},
                  {"l3cache", "L3 Cache Handle", 0x1E}};
    for (const auto& cache : caches) {
      const std::uint16_t handle = smbiosWordAt(s, cache.offset);
      // FFFFh means that no cache structure is linked, and the property is left out. 0700h is
      // shown as "0700h".
      if (handle != 0xFFFF)
        element.addTextProperty(cache.name, getLocalizedString(cache.caption), formatString("%04Xh", unsigned{handle}));
    }
    element.addTextProperty("cpuSerialNumber", getLocalizedString("Processor Serial Number"),
                            smbiosStringAt(s, strings, 0x20));
    element.addTextProperty("cpuAssetTag", getLocalizedString("Process Asset Tag"), smbiosStringAt(s, strings, 0x21));
    element.addTextProperty("cpuPartNumber", getLocalizedString("Processor Part Number"),
                            smbiosStringAt(s, strings, 0x22));
    // Both conditions are needed: a length above 35 puts at least the core count byte at 23h
    // inside the structure, and the version check keeps these fields out of tables older than 2.5
    // even when the structure is long enough.
    if (length > 35 && smbiosVersionAtLeast(2, 5)) {
      element.addNumberProperty("cpuCoreCount", getLocalizedString("Processor Core Count"), smbiosByteAt(s, 0x23));
      element.addNumberProperty("cpuCoreEnabled", getLocalizedString("Processor Core Enabled"), smbiosByteAt(s, 0x24));
      element.addNumberProperty("cpuThreadCount", getLocalizedString("Processor Thread Count"), smbiosByteAt(s, 0x25));
      // Bit 2 of the characteristics word says that the processor is 64-bit capable; the other
      // bits are not shown.
      element.addTextProperty("cpu64BitEnabled", getLocalizedString("Processor Characteristics"),
                              getLocalizedString(smbiosWordAt(s, 0x26) & 0x0004 ? "Yes" : "No"));
    }
  }
  addSmbiosElement(smbios, std::move(element));
}

std::string FormatCacheSize(std::uint8_t low, std::uint8_t high) {
  // The arguments are the two bytes of a size word. Bit 7 of the high byte is the unit flag, so
  // E0h and 81h give (1 * 256 + 224) * 64 = 30720 KB.
  float size = static_cast<float>((high & 0x7F) * 256 + low);
  if (high & 0x80) size *= 64;
  char unit = 'K';
  // Megabytes of 1000 KB here (30720 KB reads 31MB; 1001 KB already 1.0MB).
  if (size > 1000) {
    size = static_cast<float>(static_cast<double>(size) / 1000.0);
    unit = 'M';
  }
  // The unit is settled before the digits are chosen. Below 2, one decimal is kept, so 1536 KB
  // reads 1.5MB; from 2 on the number is rounded to a whole, and 2048 KB reads 2MB.
  const bool small = size < 2;
  // The two asterisks take width and precision from the arguments, giving %3.1f or %1.0f.
  return formatString("%*.*f%cB", small ? 3 : 1, small ? 1 : 0, static_cast<double>(size), unit);
}

std::string GetSramTypeText(std::uint8_t bits) {
  static const char* const texts[] = {"Other", "Unknown", "Non-Burst", "Burst", "Pipeline Burst", "Synchronous",
                                      "Asynchronous", ""};
  std::string text;
  // One bit adds one text, joined by spaces in bit order: 28h (bits 3 and 5) gives "Burst
  // Synchronous". A byte of 0 gives an empty string.
  bool first = true;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(bits & (1u << bit))) continue;
    if (!first) text += " ";
    first = false;
    // Bit 7 has an empty text, which is kept away from the translator.
    if (*texts[bit]) text += getLocalizedString(texts[bit]);
  }
  return text;
}

void PrintCacheInformation(const std::uint8_t* s, const SmbiosStrings& strings, int, XmlObject& smbios) {
  SmbiosElement element;
  setStructureHeader(element, s, getLocalizedString("Cache Information"), "cacheInfo", 7);
  // The cache's own handle, in hexadecimal without padding: 0700h is shown as 700.
  element.addTextProperty("cpu2cachecrossreference", getLocalizedString("Cache Handle"),
                          formatString("%X", unsigned{smbiosWord(s, 0x02)}));
  element.addTextProperty("socketDesignation", getLocalizedString("Socket Designation"),
                          smbiosStringAt(s, strings, 0x04));
  // One word holds five fields: bits 0 to 2 level less one, bit 3 socketed, bits 5 and 6 location,
  // bit 7 enabled, bits 8 and 9 mode. 0281h reads as L2, Not Socketed, Internal, Enabled, Varies
  // with Memory Address.
  const std::uint16_t configuration = smbiosWordAt(s, 0x05);
  element.addStringTableProperty("operationalMode", getLocalizedString("Operational Mode"), operationalModes, 4,
                                 (configuration >> 8) & 3);
  element.addStringTableProperty("enableBit", getLocalizedString("Enable Bit"), enableBits, 2, (configuration >> 7) & 1);
  element.addStringTableProperty("location", getLocalizedString("Location"), cacheLocations, 4,
                                 (configuration >> 5) & 3);
  element.addStringTableProperty("socketed", getLocalizedString("Socketed"), socketedTexts, 2, (configuration >> 3) & 1);
  element.addTextProperty("cacheLevel", getLocalizedString("Cache Level"), formatString("L%d", (configuration & 7) + 1));
  element.addTextProperty("maxCacheSize", getLocalizedString("Maximum Cache Size"),
                          FormatCacheSize(smbiosByteAt(s, 0x07), smbiosByteAt(s, 0x08)));
  const std::uint16_t installed = smbiosWordAt(s, 0x09);
  // A zero word is reported as Not Installed with raw 0. Otherwise the value is the rounded text
  // and the raw the exact kilobytes: 81E0h gives 31MB with raw 30720.
  if (installed != 0)
    element.addTextProperty("installedCacheSize", getLocalizedString("Installed Cache Size"),
                            FormatCacheSize(smbiosByteAt(s, 0x09), smbiosByteAt(s, 0x0A)),
                            formatString("%d", static_cast<int>(cacheKilobytes(installed))));
  else
    element.addTextProperty("installedCacheSize", getLocalizedString("Installed Cache Size"),
                            getLocalizedString("Not Installed"), "0");
  element.addTextProperty("supportedSRAM", getLocalizedString("Supported SRAM"), GetSramTypeText(smbiosByteAt(s, 0x0B)));
  element.addTextProperty("currentSRAM", getLocalizedString("Current SRAM"), GetSramTypeText(smbiosByteAt(s, 0x0D)));
  // The last field of this block is the byte at 12h, so the length must be at least 19. The
  // 15-byte form ends with the SRAM words and shows none of these.
  if (s[1] > 18) {
    // 0 means an unknown speed. Otherwise the number comes first and the translated unit follows
    // it.
    const std::uint8_t speed = smbiosByteAt(s, 0x0F);
    element.addTextProperty("cacheSpeed", getLocalizedString("Cache Speed"),
                            speed == 0 ? getLocalizedString("Unknown")
                                       : formatString("%u ", unsigned{speed}) + getLocalizedString("nanoseconds"));
    element.addStringTableProperty("errorCorrectionType", getLocalizedString("Error Correction Type"),
                                   errorCorrectionTypes, smbiosCountOf(errorCorrectionTypes), smbiosByteAt(s, 0x10));
    element.addStringTableProperty("sysCacheType", getLocalizedString("System Cache Type"), systemCacheTypes,
                                   smbiosCountOf(systemCacheTypes), smbiosByteAt(s, 0x11));
    element.addStringTableProperty("cacheAssociativity", getLocalizedString("Associativity"), associativities,
                                   smbiosCountOf(associativities), smbiosByteAt(s, 0x12));
  }
  addSmbiosElement(smbios, std::move(element));
}
