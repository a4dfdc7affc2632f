/*
 * Turns a raw POST byte into the number and text shown to the user, and a shown number into a
 * category caption. DecodePostError reads byRawCode, an index over postCodes that is built on
 * first use and only read afterwards. TranslatePostError works from the shown number alone: it
 * searches categories and, for the 2xx range, asks GetSpecificPostError first. The two halves meet
 * in the shown number, so a new row in postCodes also needs a range in categories that covers its
 * number, or its caption stays the general one. An unknown code gets a general text instead of an
 * error.
 */
#include "tc/sysman/board/postcodes.h"

#include <array>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"

namespace {

// The raw byte is the key of a row; the shown number is not unique. Raw 33, 35 and 40 all show
// 207, and raw 4 and 5 both show 101 with different texts. A shown number therefore cannot be
// turned back into a raw code, and a caller that needs both has to keep both.
struct PostCode {
  // The 8-bit type keeps each key within 0 to 255, so it can index the 256 slots of byRawCode
  // without a check. A constant such as 300 in a row would not compile, because braces refuse the
  // narrowing.
  std::uint8_t raw;
  // No row may use 0xFFFF here, since that is unknownPostCode and callers read it as "no entry".
  // The largest number in the table is 1827.
  std::uint16_t display;
  // Untranslated text; DecodePostError passes it to getLocalizedString on each call, so the table
  // and its index do not depend on the language.
  const char* text;
};

// Texts exactly as the firmware's documentation gives them, doubled blanks included.
constexpr PostCode postCodes[] = {
    {4, 101, "System ROM error"},
    {5, 101, "I/O ROM error"},
    {6, 102, "System board error"},
    {7, 162, "L2/L3 cache error"},
    {8, 162, "System options error"},
    {9, 163, "Time and date not set"},
    {10, 164, "Memory size error"},
    {11, 201, "Memory data error"},
    {12, 203, "Memory address error"},
    {13, 301, "Keyboard error or test fixture installed"},
    {14, 301, "Keyboard error"},
    {15, 303, "Keyboard controller error"},
    {16, 304, "Keyboard or system unit error"},
    {17, 1818, "Slot Encryption Failure. Key management Mode mismatch between controller and drives."},
    {19, 601, "Diskette Controller failed"},
    {20, 605, "Diskette Drive type error"},
    {21, 1780, "Disk 0 failure"},
    {22, 1781, "Disk 1 failure"},
    {23, 1782, "Disk Controller Failure"},
    {24, 1790, "Disk 0 Configuration error"},
    {25, 1791, "Disk 1 error"},
    {32, 105, "Selected image is corrupt"},
    {33, 207, "Advanced Memory Preservation DIMM configuration error"},
    {35, 207, "Advanced Memory Preservation DIMM configuration error"},
    {36, 210, "Quick Path Interconnect error"},
    {37, 1749, "Slot Drive Array. Cache module flash memory being erased."},
    {38, 209, "Unable to size memory"},
    {39, 205, "L2/L3 cache error"},
    {40, 207, "Memory installation error"},
    {41, 208, "Memory speed error"},
    {42, 218, "Invalid Coherency Filter Memory Configuration"},
    {43, 219, "Tag update rules SRAM failure"},
    {44, 220, "Tag RAM failure"},
    {45, 401, "Parallel port 1 address conflict"},
    {46, 402, "Parallel port 2 address conflict"},
    {47, 403, "Parallel port 3 address conflict"},
    {48, 1703, "Tarnel Controller. Memory self-test error. Replace the Cache module if this error persists after restarting."},
    {49, 1709, "One or more attached hard drives could not be authenticated as a genuine VK hard drive.  Quenta will not control the LEDs to these drives.  Please, Run WQB or WQN to learn which drives could not be validated as genuine."},
    {50, 1700, "Tarnel Array error. Please replace battery. Caching will be enabled once the battery has been replaced and charged."},
    {51, 1701, "Tarnel Array error. Please replace battery. Caching will be enabled once the battery has been replaced and charged."},
    {52, 611, "Primary Floppy Port Address conflict"},
    {53, 612, "Secondary Floppy Port Address conflict"},
    {54, 1820, "Slot Encryption Failure. Encrypted logical drives are offline. Encryption feature not available on this controller."},
    {55, 702, "Coprocessor detected, not reported in CMOS"},
    {56, 703, "Coprocessor not detected, reported in CMOS"},
    {57, 1800, "Cache Module Super-Cap is charging.  Caching will be enabled once Super-Cap has been charged.  No action is required."},
    {58, 1821, "Slot Encryption Failure. Encryption License Key is missing and all encrypted logical drives are online"},
    {59, 1151, "Comm port 1 address conflict"},
    {60, 1152, "Comm port 2 address conflict"},
    {61, 1771, "Primary Disk port Address conflict"},
    {62, 1772, "Secondary Disk port Address conflict"},
    {64, 1705, "Slot # Drive Array - Please replace Cache Module Super-Cap. Caching will be enabled once Super-Cap has been replaced and charged."},
    {65, 1801, "Slot # Drive Array - Please install cache module super-cap."},
    {66, 170, "EISA expansion device not Responding"},
    {67, 172, "Configuration NVRAM invalid"},
    {68, 173, "PCI Config Slot Mismatch"},
    {69, 174, "PCI Config Slot Mismatch - Not Found"},
    {70, 175, "PCI Config Slot Mismatch Device Found"},
    {71, 176, "EISA slot yields Valid ID"},
    {72, 177, "EISA configuration not complete"},
    {73, 178, "Processor Configuration Invalid"},
    {74, 1730, "Fixed Disk 0 does not support DMA Mode"},
    {75, 1731, "Fixed Disk 1 does not support DMA Mode"},
    {76, 1740, "Fixed Disk 0 failed set Block Mode"},
    {77, 1741, "Fixed Disk 1 failed set  Block Mode"},
    {78, 1750, "Fixed Disk 0 failed ID command"},
    {79, 1751, "Fixed Disk 1 failed ID command"},
    {80, 1760, "Fixed Disk 0 does not support Block Mode"},
    {81, 1761, "Fixed Disk 1 does not support Block Mode"},
    {82, 1773, "Primary Fixed Disk port Address conflict"},
    {83, 1783, "Drive Array controller failure"},
    {84, 1784, "Drive Array Drive Failure"},
    {85, 1785, "Drive array not configured"},
    {86, 1786, "Drive array recovery needed"},
    {87, 1787, "Drive Array operating in interim recovery mode"},
    {88, 1788, "Incorrect Drive array drive replaced"},
    {89, 1789, "Drive not responding"},
    {90, 1778, "Resuming Automatic Data Recovery"},
    {91, 1779, "Replacement drives detected & marked OK"},
    {92, 1792, "Data found in Array Accelerator"},
    {93, 1793, "Array Accelerator data loss - battery depleted"},
    {94, 1794, "Array Accelerator battery charge low - temp disabled"},
    {95, 1795, "Array Accelerator data does not match drives"},
    {96, 1796, "Array Accelerator not responding"},
    {97, 1797, "Array Accelerator read error"},
    {98, 1798, "Array Accelerator write error"},
    {99, 1799, "Drives disabled due to Array Accelerator data loss"},
    {100, 1777, "Calvorin Storage Subsystem problem detected"},
    {101, 1776, "SCSI Port Termination Error"},
    {102, 1775, "Calvorin Storage Subsystem not responding"},
    {103, 1815, "Slot Encryption Failure. All encrypted logical drives are offline due to failure to enter proper Controller password."},
    {104, 1816, "Slot Encryption Failure. Encrypted logical drives are present but encryption is not yet enabled."},
    {105, 1817, "Slot Encryption Failure. Encrypted is enabled in the controller but the Master Key name has not been set."},
    {108, 1825, "Slot Encryption Failure. Non-volatile storage corrupted."},
    {109, 1826, "Slot Encryption Failure. An encryption engine hardware failure has occurred."},
    {110, 1827, "Slot Encryption Failure. A cache module failure has occurred."},
    {112, 501, "PCI Card needs to be in alternate slot"},
    {160, 1614, "Redundant Fan Failure"},
    {161, 1609, "Server may have a failed system battery.  Some settings may have been lost and restored to defaults"},
    {166, 222, "Processor bus disabled"},
    {177, 206, "Cache controller error"},
    {178, 179, "System revision mismatch"},
    {179, 213, "CPU disabled"},
    {180, 212, "CPU failed"},
    {181, 104, "ASR timer failure"},
    {182, 1600, "Harnick failure"},
    {185, 1610, "Temperature violation detected"},
    {186, 1611, "Fan failure detected"},
    {187, 180, "Event log reset due to failed length check"},
    {188, 1612, "Primary power supply failure"},
    {189, 1613, "Low System battery warning"},
    {190, 1774, "Obsolete data found in cache RAM"},
    {191, 1768, "Resuming Capacity Expansion"},
    {192, 1769, "Expand Failure"},
    {193, 1767, "Option ROM not programmed correctly"},
    {195, 1723, "Slot X Drive Array - To improve signal integrity, internal SCSI connector should be removed if external drives are attached to the same SCSI port"},
    {196, 215, "Non-functioning/Not Installed VRM for Processor X"},
    {197, 1765, "Option conflict with 16-bit ISA memory"},
    {198, 1766, "Newer system ROMs needed"},
    {199, 1764, "Capacity Expansion Process is Temporarily Disabled"},
    {200, 1720, "S.M.A.R.T. hard drive detects imminent failure"},
    {201, 1724, "Physical Drive Position Change(s) Detected"},
    {202, 1725, "Optional SIMM Failure Detected"},
    {203, 1726, "Array Accelerator Memory Size Change Detected"},
    {204, 1727, "New Logical Drive(s) Attachment Detected"},
    {205, 1728, "Abnormal Shut-Down Detected With Write Cache"},
    {206, 1729, "Background Parity Initialization Not Yet Complete"},
    {207, 1721, "Slot x Drive Array - parameter tracking predicts imminent failure"},
    {208, 1615, "Power Supply Failure"},
    {209, 1722, "Slot x Drive Array - Redundant controller pair not operating redundantly"},
    {210, 1770, "Firmware Upgrade Required"},
    {211, 1758, "17xx-Slot xx Drive Array - Array Accelerator Size Mismatch Between Controllers 64MB Array Accelerator should be attached to both controllers. Array accelerator is temporarily disabled."},
    {212, 1759, "17xx-Slot xx Drive Array - Array Accelerator Failed on Redundant Controller Array accelerator is temporarily disabled."},
    {213, 1622, "SCSI jumper card not installed Quoret"},
    {214, 1753, "Slot Drive Array. Array controller maximum operating temperature exceeded during previous power up."},
    {215, 1754, "Slot Drive Array. One or more RAID levels are configured but are not supported due to controller model or an inactive/missing license key."},
    {216, 1755, "Slot Drive Array. ZPX enabler module appears to be defective."},
    {217, 1710, "Slot Drive Array. Non-Array controller drives detected."},
    {218, 1711, "Slot Drive Array. Stripe size too large for RAID 5/6 logical drive(s)"},
    {219, 1712, "Slot Drive Array. RAID 5 volume present with 56 drives or more, but cache size <= 32MB."},
    {220, 1713, "Slot Drive Array. Redundant ROM Reprogramming failure."},
    {221, 1714, "Slot Drive Array. Redundant ROM checksum error."},
    {222, 1715, "Slot Drive Array. Memory error(s) occurred"},
    {223, 1716, "Slot Drive Array. Unrecoverable media errors detected on drives during previous Rebuild or Background Surface Analysis scan."},
    {224, 1717, "Slot Drive Array. Disk drives reporting OVERHEATED condition."},
    {225, 1718, "Slot Drive Array device discovery found more devices attached to this controller than firmware currently supports."},
    {226, 1719, "A controller failure event occurred prior to this power-up."},
    {227, 1732, "Slot Drive Array. Cache module battery pack missing."},
    {229, 1733, "Slot Drive Array. Slot enclosure firmware upgrade problem detected."},
    {230, 1734, "Slot Drive Array. Disk drive responding to incorrect SCSI ID - back up data."},
    {231, 1735, "Slot Drive Array. Unsupported redundant cabling configuration detected."},
    {232, 1736, "VK Trusted Platform Module Error"},
    {233, 1737, "Slot Drive Array. Redundant cabling configuration has excess device paths."},
    {234, 1738, "Slot Drive Array. Storage enclosure redundant cabling problem detected."},
    {235, 1739, "Slot Drive Array. Redundant cabling is not as recommended."},
    {236, 1742, "Slot Drive Array. Previously ejected drive(s) detected."},
    {237, 1743, "Slot Drive Array. Logical drive erase operation in progress - logical drives being erased are temporarily offline."},
    {238, 1744, "Slot Drive Array. Drive erase operation in progress."},
    {239, 1745, "Slot Drive Array. Drive erase operation completed."},
    {240, 1746, "Slot Drive Array. Unsupported storage connection detected - SAS connection via expander is not supported on this controller model."},
    {241, 1747, "Slot Drive Array. Unsupported array configuration detected."},
    {242, 1748, "Slot Drive Array. Unsupported cache module battery attached."},
    {243, 1802, "Slot Drive Array. Dual domain configured or detected but is not supported due to a missing or expired key."},
    {244, 1803, "Slot Drive Array. Cache module is not installed."},
    {245, 1804, "Slot Drive Array. Cache module critical error."},
    {246, 1805, "Slot Drive Array. Cache module super-cap is not installed."},
    {247, 224, "Power Fault Detected error"},
    {248, 1806, "Slot Drive Array. Cache module flash memory is not installed."},
    {249, 1757, "Slot drive array. Cache module incompatible with this controller."},
    {250, 1707, "Slot Drive Controller. Bootstrap NVRAM checksum failed."},
    {251, 1708, "Slot Drive Controller. Bootstrap NVRAM restored from backup."},
    {252, 1807, "Slot Drive Controller. Cache module incompatible with this controller."},
    {253, 1808, "Slot Drive Controller. Cache module critical error."},
    {254, 1813, "Slot Drive Controller. Cache module critical error. The cache module charging circuit is not functional."},
};

// The table indexed by raw code, built once.
const std::array<const PostCode*, 256>& byRawCode() {
  // A local static is initialised on the first call, and the language makes other threads wait
  // until that is done. Nothing writes to the array afterwards, so later calls can share it
  // without a lock.
  static const std::array<const PostCode*, 256> index = [] {
    // The braces set each slot to null. This matters because the raw codes have gaps, such as 0 to
    // 3, 18, 34 and 63, and a null slot is how DecodePostError recognises a code without a row.
    std::array<const PostCode*, 256> slots{};
    // The slot keeps the address of the table row, so the loop variable has to be a reference: the
    // address of a copy would dangle. The rows themselves live as long as the program. Their order
    // has no effect, except that if a raw code were listed twice the later row would silently
    // replace the earlier one.
    for (const PostCode& code : postCodes) slots[code.raw] = &code;
    return slots;
  }();
  return index;
}

// A caption for one exact number, unlike Category, which covers a range. TranslatePostError looks
// here just for numbers from 200 to 299, so a row outside that range would be found by a direct
// call of GetSpecificPostError but not through the categories.
struct Specific {
  std::uint16_t display;
  const char* caption;
};

// Not each 2xx number of postCodes has a row here. Raw 166 shows 222, which is missing, so its
// caption falls back to "POST EV type 200-Memory". The captions are returned as they stand,
// without translation, unlike the texts of postCodes.
constexpr Specific specificPostErrorTexts[] = {
    {201, "POST EV type 201-Data Error"},
    {203, "POST EV type 203-Memory Address Error"},
    {205, "POST EV type 205-L2/L3 Cache Error"},
    {206, "POST EV type 206-Cache Controller Error"},
    {207, "POST EV type 207-Memory Installation Error"},
    {208, "POST EV type 208-Memory Speed Error"},
    {209, "POST EV type 209-IIC Memory feel Failure"},
    {210, "POST EV type 210-Quick Path Interconnect (QPI) Link Degradation"},
    {211, "POST EV type 211-Invalid DC-DC Converter Installed"},
    {212, "POST EV type 212-CPU Failed"},
    {213, "POST EV type 213-CPU Installation Error"},
    {215, "POST EV type 215-Non-Functioning VRM for Processor"},
    {218, "POST EV type 218-Invalid Coherency Filter Memory Configuration"},
    {219, "POST EV type 219-Snoop Rules SRAM Failure"},
    {220, "POST EV type 220-Tag RAM Failure"},
    {224, "POST EV type 224-Power Fault Detected"},
};

// Both bounds belong to the range: 199 is still in the first row and 200 is in the second. The
// ranges must not overlap, because the search stops at the first row that fits.
struct Category {
  std::uint32_t first, last;
  // A range row with a null caption must lie where GetSpecificPostError has its numbers, as the
  // fallback caption for it is the memory one, written into TranslatePostError.
  const char* caption;  // null: the 2xx numbers, by their own table first
};

// The ranges leave gaps, 900 to 1099 and 1200 to 1499, and end at 1899. A number in a gap, like
// 0xFFFF for an unknown raw code, matches no row and keeps the general caption.
constexpr Category categories[] = {
    {100, 199, "POST EV type 100-ROM and System Board"},
    {200, 299, nullptr},
    {300, 399, "POST EV type 300-Keyboard"},
    {400, 499, "POST EV type 400-Parallel Port"},
    {500, 599, "POST EV type 500-PCI"},
    {600, 699, "POST EV type 600-Floppy/Diskette"},
    {700, 799, "POST EV type 700-CoProcessors"},
    {800, 899, "POST EV type 800-System management board"},
    {1100, 1199, "POST EV type 1100-Comm Port"},
    {1500, 1599, "POST EV type 1500-Xmc"},
    {1600, 1699, "POST EV type 1600-Fan,Power Supply"},
    {1700, 1799, "POST EV type 1700-Drives"},
    {1800, 1899, "POST EV type 1800-Drive Array Cache Module"},
};

}  // namespace

// The result carries the shown number and its translated text together. Raw 180 gives 212 and "CPU
// failed"; raw 247 gives 224 and "Power Fault Detected error", before translation.
DecodedPostError DecodePostError(std::uint32_t rawCode) {
  // The parameter is 32 bits wide but the index has 256 slots, so the range test has to come
  // before the lookup. A code of 300 becomes null without touching the array and then takes the
  // same way as a gap such as 18.
  const PostCode* code = rawCode < 256 ? byRawCode()[rawCode] : nullptr;
  if (code) return {code->display, getLocalizedString(code->text)};
  // The number is written in hexadecimal with at least two digits: raw 18 ends in "12h" and raw 3
  // in "03h". The raw code survives only in this text, since the number returned is the same for
  // each unknown code.
  return {unknownPostCode, formatLocalized("Unknown post error - %02xh", rawCode)};
}

// Searches the whole table by the shown number, not the raw code: 212 gives "POST EV type 212-CPU
// Failed", while 180, the raw code behind it, gives "". The empty string is the signal for
// TranslatePostError to use its own fallback.
std::string GetSpecificPostError(std::uint32_t displayCode) {
  const char* found = nullptr;
  // The loop runs to the end without a break, so a number listed twice would take its last
  // caption. The numbers are distinct at present, and with so few rows the full pass costs little.
  for (const Specific& entry : specificPostErrorTexts)
    if (entry.display == displayCode) found = entry.caption;
  // The casts make the arguments fit %i. The size is a std::size_t, which can be wider than int,
  // and a wrong width in a variable argument list is undefined behaviour.
  debugPrint("GetSpecificPostError: looking for post error number %i, %i error messages available, %i found.\n",
             static_cast<int>(displayCode), static_cast<int>(std::size(specificPostErrorTexts)), found ? 1 : 0);
  // Null must be replaced before the return, because building a std::string from a null pointer is
  // undefined.
  return found ? found : "";
}

// Three ways through: 601 lies in 600 to 699 and takes that row's caption at once; 212 lies in the
// null row and takes its specific caption; 0xFFFF matches nothing and keeps the general one. The
// result is never empty, as each of these ways ends in a non-empty caption.
std::string TranslatePostError(std::uint32_t displayCode) {
  debugPrint("TranslatePostError: nCode=%i\n", static_cast<int>(displayCode));
  // Set before the search so that a number outside the ranges needs no case of its own.
  // CheckImlPostErrors in postdevice.cpp throws the same wording as its caption, so a change here
  // would make the two differ.
  std::string caption = "POST problem reported";
  for (const Category& row : categories) {
    // Skips a row unless first <= number <= last. For 1820 the row 1700 to 1799 is skipped, as
    // 1820 > 1799, and the row 1800 to 1899 is used.
    if (displayCode < row.first || displayCode > row.last) continue;
    if (row.caption) {
      caption = row.caption;
    } else {
      caption = GetSpecificPostError(displayCode);
      // Reached for a number such as 222 or 299 that has no row of its own. Without this line the
      // caller would get an empty caption for it.
      if (caption.empty()) caption = "POST EV type 200-Memory";
    }
    break;
  }
  debugPrint("TranslatePostError: errorMessage=%s\n", caption.c_str());
  return caption;
}
