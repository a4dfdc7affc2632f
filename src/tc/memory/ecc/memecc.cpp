/*
 * Finds the memory controller by its PCI identifier and turns its error registers into a board and
 * DIMM number. CheckEccStatus probes up to three places and hands over to one routine per
 * controller family; the routines share the result fields, which start as board 0, DIMM 1 and no
 * error. Some families compute the DIMM directly, others look it up in the device records by
 * address or by number. The multi-node family first fills the node registers, which
 * AddressInChipSelect and DecodeChipSelectDimm then read. The syndrome tables tell which half of a
 * DIMM pair failed.
 */
#include "tc/memory/ecc/memecc.h"

#include <array>
#include <exception>
#include <set>

#include "common/text/debugoutput.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/sysconf.h"

namespace {

using Row = std::array<std::uint16_t, 15>;
using Table = std::array<Row, 36>;

// Entry e - 1 is the exclusive-or of the basis vectors whose bits are set in e. For e = 5 that is
// basis[0] ^ basis[2]; the vectors themselves land at entries 0, 1, 3 and 7.
Row spanOf(const std::array<std::uint16_t, 4>& basis) {
  Row row{};
  for (int e = 1; e <= 15; ++e) {
    std::uint16_t value = 0;
    for (int bit = 0; bit < 4; ++bit)
      if (e & (1 << bit)) value = static_cast<std::uint16_t>(value ^ basis[static_cast<std::size_t>(bit)]);
    row[static_cast<std::size_t>(e - 1)] = value;
  }
  return row;
}

// The rows given are kept; every other row is the span of four vectors drawn in a fixed sequence, taken
// only when none of its fifteen values is in the table yet, so each row is closed under exclusive-or and
// every value stands once.
Table buildTable(const std::array<std::pair<int, Row>, 2>& given) {
  Table table{};
  std::set<std::uint16_t> used;
  std::array<bool, 36> fixed{};
  for (const auto& [index, row] : given) {
    table[static_cast<std::size_t>(index)] = row;
    fixed[static_cast<std::size_t>(index)] = true;
    // The given values are reserved before a row is drawn, because a given row may stand behind
    // drawn ones, as row 32 of table A does.
    used.insert(row.begin(), row.end());
  }
  std::uint32_t state = 0x2545F491u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint16_t>(state >> 8);
  };
  for (std::size_t r = 0; r < table.size(); ++r) {
    while (!fixed[r]) {
      // Elements of a braced list are evaluated left to right, so the four draws have a defined
      // order and, with the constant seed, the table is the same in every build.
      const Row row = spanOf({next(), next(), next(), next()});
      std::set<std::uint16_t> values(row.begin(), row.end());
      // Fifteen different values without 0 mean the four vectors are independent: were two of them
      // equal, their exclusive-or would be 0.
      bool fresh = values.size() == 15 && !values.count(0);
      for (std::uint16_t v : row) fresh = fresh && !used.count(v);
      if (!fresh) continue;
      table[r] = row;
      used.insert(row.begin(), row.end());
      fixed[r] = true;
    }
  }
  return table;
}

const Table& tableA() {
  static const Table table = buildTable(
      {{{0, Row{0xEDF0, 0x7FE0, 0xF9D0, 0x6BC0, 0xC5B0, 0x57A0, 0xD190, 0x4380, 0xAE70, 0x3C60, 0xBA50, 0x2840, 0x8630,
                0x1420, 0x9210}},
        {32, Row{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}}}});
  return table;
}

const Table& tableB() {
  static const Table table = [] {
    const Row first = spanOf({0xE821, 0x7C32, 0xBB44, 0xDD88});
    // buildTable takes two rows, so row 0 is passed twice; the second copy overwrites the first
    // with the same values.
    return buildTable({{{0, first}, {0, first}}});
  }();
  return table;
}

// The row of the syndrome in the table, or -1.
int rowOf(const Table& table, std::uint16_t syndrome) {
  // Values stand once per table, so the first hit is the only one. Syndrome 0 is in no row and
  // gives -1.
  for (std::size_t r = 0; r < table.size(); ++r)
    for (std::uint16_t v : table[r])
      if (v == syndrome) return static_cast<int>(r);
  return -1;
}

bool upperHalf(int row) { return (row >= 16 && row <= 31) || row >= 34; }

// Callers pass byte offsets, while the access function takes an index in units of its width, so
// offset 58h becomes doubleword 16h. An offset that is no multiple of the width would be rounded
// down to a lower register.
std::uint32_t dword(std::uint8_t device, std::uint8_t function, std::uint8_t offset) {
  return dvmGetPciConfigDWORD(0, device, function, static_cast<std::uint8_t>(offset / 4));
}
std::uint16_t word(std::uint8_t device, std::uint8_t function, std::uint8_t offset) {
  return dvmGetPciConfigWORD(0, device, function, static_cast<std::uint8_t>(offset / 2));
}
std::uint8_t byte(std::uint8_t device, std::uint8_t function, std::uint8_t offset) {
  return dvmGetPciConfigBYTE(0, device, function, offset);
}

constexpr std::int32_t nodeBoards[6] = {1, 0, 2, 3, 0, 0};
constexpr std::int32_t method2Dimms[9] = {0, 6, 5, 4, 5, 2, 3, 0, 1};
constexpr std::int32_t method3Dimms[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
constexpr std::int32_t method4Dimms[9] = {0, 7, 8, 5, 6, 3, 4, 1, 2};

}  // namespace

std::uint16_t SyndromeTableA(int row, int entry) {
  return tableA()[static_cast<std::size_t>(row)][static_cast<std::size_t>(entry)];
}
std::uint16_t SyndromeTableB(int row, int entry) {
  return tableB()[static_cast<std::size_t>(row)][static_cast<std::size_t>(entry)];
}

// The pointers are kept as given and not owned, so the device array and the total memory device
// must outlive this object.
MemEcc::MemEcc(MemDevice* const* devices, std::int32_t count, TotalMemoryDevice* total)
    : memDevices(devices), deviceCount(count), totalMemory(total) {}

// The results left out here take their defaults, so a copy begins with board 0, DIMM 1 and no
// error.
MemEcc::MemEcc(const MemEcc& other)
    : memDevices(other.memDevices), deviceCount(other.deviceCount), totalMemory(other.totalMemory) {}

bool MemEcc::CheckEccStatus() {
  // The first doubleword of PCI configuration space holds the vendor in its low half and the
  // device in its high half: 25788086h is device 2578h of vendor 8086h.
  mControllerId = dword(0, 0, 0);
  debugPrint("mControllerId: %x\n", mControllerId);
  switch (mControllerId) {
    case 0x25788086: CheckEcc2578(); return errorFound;
    case 0x00171166: CheckEcc0017(); return errorFound;
    case 0x25848086:
    case 0x25888086: CheckEcc2584(); return errorFound;
    case 0x359E8086: CheckEcc359E(); return errorFound;
    case 0x35928086:
    case 0x35908086: CheckEcc3590(); return errorFound;
    case 0x27788086: CheckEcc2778(); return errorFound;
    case 0x25D48086:
    case 0x25F08086:
      debugPrint("Found match!\n");
      CheckEccBlackford();
      return errorFound;
    default: break;
  }
  // Each further probe overwrites mControllerId, so controllerId() returns the last identifier
  // read, and CheckEccBlackford picks its debug text by it.
  mControllerId = dword(0x18, 1, 0);
  debugPrint("mControllerId: %x\n", mControllerId);
  if (mControllerId == 0x11011022) {
    CheckEcc1101();
    return errorFound;
  }
  mControllerId = dword(0x10, 1, 0);
  debugPrint("mControllerId: %x\n", mControllerId);
  if (mControllerId == 0x25F08086 || mControllerId == 0x25D48086) CheckEccBlackford();
  return errorFound;
}

void MemEcc::MatchAddress(std::uint64_t kilobytes, std::uint16_t status, std::uint8_t statusOffset) {
  for (std::int32_t k = 0; memDevices && k < deviceCount; ++k) {
    const MemDevice* device = memDevices[k];
    // The range is half-open: kilobyte 100000h belongs to the range that starts there, not to the
    // one that ends there. A range of 0 to 0 holds nothing.
    if (!device || kilobytes < device->firstRangeStart || kilobytes >= device->firstRangeEnd) continue;
    boardNumber = device->boardNumber;
    dimmNumber = device->dimmNumber;
    // Reached only on a match. Without one the status stays set, and the error the caller has
    // already noted keeps the board and DIMM from before.
    dvmSetPciConfigWORD(0, 0, 0, static_cast<std::uint8_t>(statusOffset / 2), status);
    return;
  }
}

bool MemEcc::RecordWhenPresent(std::int32_t board, std::int32_t dimm) {
  for (std::int32_t k = 0; memDevices && k < deviceCount; ++k) {
    const MemDevice* device = memDevices[k];
    if (!device || device->boardNumber != board || device->dimmNumber != dimm) continue;
    boardNumber = board;
    dimmNumber = dimm;
    return true;
  }
  return false;
}

void MemEcc::CheckEcc2578() {
  const std::uint16_t status = word(0, 0, 0xC8);
  if ((status & 0x81) == 0) return;
  errorFound = true;
  // The low 12 bits are dropped, and the division gives kilobytes, the unit of the records:
  // 40000123h becomes 100000h.
  const std::uint32_t address = dword(0, 0, 0x58) & ~0xFFFu;
  MatchAddress(address / 1024, status, 0xC8);
}

void MemEcc::CheckEcc2584() {
  const std::uint16_t status = word(0, 0, 0xC8);
  if ((status & 3) == 0) return;
  errorFound = true;
  MatchAddress(dword(0, 0, 0x58) / 1024, status, 0xC8);
}

void MemEcc::CheckEcc0017() {
  if ((dword(0, 0, 0x4C) & 1) == 0) return;
  errorFound = true;
  std::uint32_t r = byte(0, 0, 0x4A);
  if (((dword(0, 0, 0x60) >> 30) & 3) == 0) r >>= 4;
  // Bit 0 is cleared to leave room for the half found by the syndrome. 0Ch is at least 8, so it
  // means board 1 and remainder 4; an upper half makes that 5, and the DIMM is 6.
  r &= 0x0E;
  std::int32_t board = 0;
  if (r >= 8) r -= 8, board = 1;
  const std::uint32_t syndrome = dword(0, 0, 0xF0);
  int half = 0;
  // The high word is tried only when the low one is in no row. If neither is found, half stays 0
  // and the lower DIMM of the pair is named.
  if (LookupSyndromeHalf(static_cast<std::uint16_t>(syndrome), half) ||
      LookupSyndromeHalf(static_cast<std::uint16_t>(syndrome >> 16), half))
    r += static_cast<std::uint32_t>(half);
  boardNumber = board;
  dimmNumber = static_cast<std::int32_t>(r + 1);
  dvmSetPciConfigWORD(0, 0, 0, 0x4C / 2, word(0, 0, 0x4C));
  IoportOutByte(0xF0, 0);
}

void MemEcc::CheckEcc359E() {
  static constexpr std::uint8_t offsets[8] = {0xB0, 0xB4, 0xB8, 0xBC, 0xCC, 0xD0, 0xD4, 0xD8};
  for (int i = 0; i < 8; ++i) {
    // The first nonzero word wins, and its position gives the place: D0h is index 5, so board 1,
    // DIMM 2.
    if (word(0, 1, offsets[i]) == 0) continue;
    errorFound = true;
    RecordWhenPresent(i / 4, i % 4 + 1);
    return;
  }
  errorFound = false;
}

void MemEcc::CheckEcc3590() {
  const std::uint16_t status = word(0, 1, 0x80);
  if ((status & 1) == 0) return;
  errorFound = true;
  std::uint32_t address = dword(0, 1, (status & 0x101) ? 0xA0 : 0xA4);
  // 99 stays for methods other than 1 and 2. Unless a record has that number, board and DIMM keep
  // their earlier values while the error is still reported.
  std::int32_t dimm = 99;
  const std::uint32_t method = totalMemory ? totalMemory->eccMethod : 1;
  if (method == 1) {
    dimm = static_cast<std::int32_t>((address & 0x7000) >> 12);
  } else if (method == 2) {
    const std::uint16_t c = word(0, 0, 0x9A);
    const bool narrow = (c & 0x10) != 0, paired = (c & 0x7000) == 0x3000;
    address &= 0x7FFFFFFC;
    if (narrow) {
      dimm = static_cast<std::int32_t>((address & 0x400) >> 9);
    } else {
      dimm = 0;
      for (std::uint8_t offset : {0x61, 0x63, 0x65, 0x67}) {
        std::uint32_t boundary = static_cast<std::uint32_t>(byte(0, 0, offset)) << 22;
        if (paired) boundary /= 2;
        if (boundary < address) break;
        dimm += paired ? 2 : 1;
      }
    }
    if (paired && (word(0, 1, 0x80) & 3) != 0) dimm += 1;
    dimm += 1;
  }
  RecordWhenPresent(0, dimm);
}

void MemEcc::CheckEccGreencreek() { CheckEccBlackford(); }

void MemEcc::CheckEccBlackford() {
  debugPrint("Calling getMachineId()\n");
  std::uint16_t id = 0;
  try {
    id = dvmGetMachineId();
  } catch (const std::exception&) {
    // With id 0 the machine falls under the last case below, two DIMMs per channel.
    id = 0;
  }
  debugPrint("SystemId: %x\n", unsigned{id});
  const std::int32_t perChannel = id == 0x0760 ? 3 : (id == 0x0764 || id == 0x0765) ? 4 : 2;
  const std::uint32_t status = dword(0x10, 2, 0xA0);
  debugPrint(mControllerId == 0x25F08086 ? "Greencreek: ECCStatus32 %x, ECC_MASK %x\n" : "Blackford: ECCStatus32 %x, ECC_MASK %x\n",
             status, 0x1E000u);
  if ((status & 0x1E1FF) == 0) return;
  errorFound = true;
  const std::int32_t branch = (status >> 29) & 1;
  debugPrint("Branch = %d\n", branch);
  const std::uint32_t locator = dword(0x10, 1, 0x7C) & 0x3FFFF;
  debugPrint("ECC_Locator32: %x\n", locator);
  // Bits 0 to 7 and bit 16 stand for channel 0; with none of them set the error is put on channel
  // 1.
  const std::int32_t channel = (locator & 0x100FF) ? 0 : 1;
  debugPrint("Channel from ECC_locator = %d\n", channel);
  const std::uint16_t m = word(0x10, 1, 0xE2);
  debugPrint("RECMEMA16 = %x\n", unsigned{m});
  const std::int32_t rank = (m >> 8) & 7;
  debugPrint("Rank %d\n", rank);
  if (perChannel == 4) {
    // Two ranks make one DIMM, and the branch is the board here: branch 1, channel 1, rank 3 gives
    // board 1 and DIMM 4 + 1 + 1 = 6. The result is not compared with the records.
    boardNumber = branch;
    dimmNumber = channel * 4 + rank / 2 + 1;
  } else {
    boardNumber = 0;
    dimmNumber = branch * perChannel + channel * perChannel + rank / 2 + 1;
  }
}

void MemEcc::CheckEcc2778() {
  const std::uint16_t status = word(0, 0, 0xC8);
  if ((status & 3) == 0) return;
  errorFound = true;
  boardNumber = 0;
  dimmNumber = (status & 1) ? 1 : 3;
  // The address is halved, so bit 0 of the word at FCh, which extends the 32-bit register upwards,
  // lands in bit 31.
  std::uint32_t address = (dword(0, 0, 0x58) & 0xFFFFFF80u) >> 1;
  if (word(0, 0, 0xFC) & 1) address |= 0x80000000u;
  // The row-boundary bytes (every second byte, 64 MB units) of the controller's memory-mapped registers:
  // one DIMM further for each populated row that ends at or below the error address.
  const std::uint64_t base = (status & 1) ? 0xFED14101ull : 0xFED14181ull;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t boundary = 0;
    // A byte that cannot be read or is 0 ends the count, and the DIMM reached so far stands.
    if (!dvmGetPhysicalByte(base + 2u * static_cast<unsigned>(i), &boundary, 1) || boundary == 0) break;
    if ((static_cast<std::uint64_t>(boundary) << 26) > address) break;
    ++dimmNumber;
  }
}

void MemEcc::CheckEcc1101() {
  // Bits 4 to 6 hold the node count less one: 10h means two nodes, and at most eight are visited.
  const std::uint32_t nodes = ((dword(0x18, 0, 0x60) & 0x70) >> 4) + 1;
  std::uint32_t n = 0, statusHigh = 0;
  bool found = false;
  for (; n < nodes; ++n) {
    const std::uint8_t device = static_cast<std::uint8_t>(0x18 + n);
    node.statusLow = dword(device, 3, 0x48);
    statusHigh = dword(device, 3, 0x4C);
    // All bits of one of the two patterns must be set: B4002000h fits the second, 94000000h fits
    // neither. The search stops at the lowest node that fits, and n keeps its number.
    if ((statusHigh & 0x94004000u) == 0x94004000u || (statusHigh & 0xB4002000u) == 0xB4002000u) {
      found = true;
      break;
    }
  }
  if (!found) return;
  const std::uint8_t device = static_cast<std::uint8_t>(0x18 + n);
  // The mask must leave bit 3 standing, because DecodeChipSelectDimm reads it.
  node.addressLow = dword(device, 3, 0x50) & 0xFFFFFFF8u;
  node.addressHigh = dword(device, 3, 0x54) & 0xFFu;
  const std::uint32_t method = totalMemory ? totalMemory->eccMethod : 1;
  // Nodes past the six-entry table take their node number as their board.
  const std::int32_t tableBoard = n < 6 ? nodeBoards[n] : static_cast<std::int32_t>(n);
  std::int32_t board = method >= 2 && method <= 4 ? static_cast<std::int32_t>(n)
                       : method == 1               ? tableBoard
                                                   : (tableBoard | 0x80);
  std::uint16_t syndrome = static_cast<std::uint16_t>((statusHigh >> 15) & 0xFF);
  // With bit 19 set the syndrome has 16 bits, and its upper byte comes from the top of the low
  // status register. The same bit makes DecodeChipSelectDimm use the syndrome instead of the
  // address.
  if (node.statusLow & (1u << 19)) syndrome = static_cast<std::uint16_t>(syndrome | ((node.statusLow >> 24) << 8));
  node.dramBase = dword(device, 1, static_cast<std::uint8_t>(0x40 + 8 * n));
  node.dramLimit = dword(device, 1, static_cast<std::uint8_t>(0x44 + 8 * n));
  for (int i = 0; i < 8; ++i) {
    node.chipSelectBase[i] = dword(device, 2, static_cast<std::uint8_t>(0x40 + 4 * i));
    node.chipSelectMask[i] = dword(device, 2, static_cast<std::uint8_t>(0x60 + 4 * i));
  }
  std::int32_t dimm = 99;
  for (int i = 0; i < 8; ++i) {
    if (!AddressInChipSelect(i)) continue;
    const int m = DecodeChipSelectDimm(i, syndrome);
    if (method == 2) dimm = method2Dimms[m];
    else if (method == 3) dimm = method3Dimms[m] + (board == 1 ? 4 : 0);
    else if (method == 4) dimm = method4Dimms[m] + (board == 1 ? 4 : 0);
    else dimm = m;
    break;
  }
  // Unlike in the other routines, the error counts only when a record carries the board and DIMM,
  // and the status registers are zeroed only then.
  errorFound = false;
  debugPrint("from 0 to %d, verifySlotModule = %d\n", deviceCount, 1);
  for (std::int32_t k = 0; memDevices && k < deviceCount; ++k) {
    const MemDevice* record = memDevices[k];
    if (record && record->boardNumber == board && record->dimmNumber == dimm) {
      debugPrint("Matched slot and moduleNumber\n");
      boardNumber = board;
      dimmNumber = dimm;
      errorFound = true;
      dvmSetPciConfigDWORD(0, device, 3, 0x48 / 4, 0);
      dvmSetPciConfigDWORD(0, device, 3, 0x4C / 4, 0);
      return;
    }
    debugPrint("Matched nothing\n");
  }
}

// half is left untouched when the syndrome is unknown; CheckEcc0017 relies on that and sets it to
// 0 beforehand.
bool MemEcc::LookupSyndromeHalf(std::uint16_t syndrome, int& half) {
  const int row = rowOf(tableA(), syndrome);
  if (row < 0) return false;
  half = upperHalf(row) ? 1 : 0;
  return true;
}

int MemEcc::DecodeChipSelectDimm(int chipSelect, std::uint16_t syndrome) {
  // Chip selects work in pairs, numbered downwards: 0 and 1 give 7, 2 and 3 give 5, 6 and 7 give
  // 1. The upper half adds 1, so the result is 1 to 8 and entry 0 of the method tables is not
  // reached.
  int m = 7 - (chipSelect & ~1);
  if (node.statusLow & (1u << 19)) {
    const int row = rowOf(tableB(), syndrome);
    if (row >= 0 && upperHalf(row)) m += 1;
  } else if (node.addressLow & 0x08) {
    m += 1;
  }
  return m;
}

bool MemEcc::AddressInChipSelect(int chipSelect) {
  const std::uint32_t base = node.chipSelectBase[chipSelect], mask = node.chipSelectMask[chipSelect];
  if ((base & 1) == 0) return false;
  // a holds address bits 8 to 39, which lines it up with the base and limit registers, whose upper
  // 16 bits are address bits 24 to 39. The limit names the last block that still belongs to the
  // node.
  const std::uint32_t a = node.addressHigh << 24 | node.addressLow >> 8;
  const std::uint32_t dramBase = node.dramBase & 0xFFFF0000u, limit = node.dramLimit & 0xFFFF0000u;
  const std::uint32_t interleave = (node.dramBase >> 8) & 7;
  std::uint32_t n = a - dramBase;
  if (interleave == 0) {
    if ((a & 0xFFFF0000u) > limit || (a & 0xFFFF0000u) < dramBase) return false;
  } else if (interleave == 1 || interleave == 3 || interleave == 7) {
    // Interleaving over 2, 4 or 8 nodes uses up 1, 2 or 3 address bits, which are shifted out
    // here.
    const int shift = interleave == 1 ? 1 : interleave == 3 ? 2 : 3;
    n = (a >> shift) & 0xFFFFFFF0u;
  }
  const std::uint32_t highMask = (mask >> 21) & 0x1FF, lowMask = (mask >> 9) & 0x7F;
  // A set mask bit takes its address bit out of the comparison. With mask FFFFFFFEh both masked
  // fields drop out, and only the top two bits must agree.
  return ((n >> 26) & 3) == ((base >> 30) & 3) && (((n >> 17) & 0x1FF) & ~highMask) == (((base >> 21) & 0x1FF) & ~highMask) &&
         (((n >> 5) & 0x7F) & ~lowMask) == (((base >> 9) & 0x7F) & ~lowMask);
}
