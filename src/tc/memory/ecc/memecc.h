// The memory controller's ECC status after a memory test: the controller is known by the host bridge's
// identifiers, its error registers are read in PCI configuration space, and the error is mapped to the
// board and DIMM of the memory component's records.
#pragma once

#include <cstdint>

class MemDevice;
class TotalMemoryDevice;

class MemEcc {
 public:
  MemEcc(MemDevice* const* devices, std::int32_t count, TotalMemoryDevice* total);
  // Copies the table, the count and the total memory device only.
  MemEcc(const MemEcc& other);
  MemEcc& operator=(const MemEcc&) = delete;
  virtual ~MemEcc() = default;

  // Identifies the controller, runs its routine and returns whether an error was found; board and DIMM
  // then name the failing DIMM.
  virtual bool CheckEccStatus();
  virtual void CheckEcc2578();
  virtual void CheckEcc0017();
  virtual void CheckEcc359E();
  virtual void CheckEcc1101();
  virtual void CheckEcc2584();
  virtual void CheckEcc3590();
  virtual void CheckEccGreencreek();
  virtual void CheckEccBlackford();
  virtual void CheckEcc2778();
  // The half (0 lower, 1 upper) of the symbol whose syndrome table A holds the syndrome.
  virtual bool LookupSyndromeHalf(std::uint16_t syndrome, int& half);
  virtual int DecodeChipSelectDimm(int chipSelect, std::uint16_t syndrome);
  virtual bool AddressInChipSelect(int chipSelect);

  std::int32_t board() const { return boardNumber; }
  std::int32_t dimm() const { return dimmNumber; }
  std::uint32_t controllerId() const { return mControllerId; }

 private:
  // The first record whose first mapped range holds the kilobyte address takes the error, and the status
  // word is written back to clear it.
  void MatchAddress(std::uint64_t kilobytes, std::uint16_t status, std::uint8_t statusOffset);
  // Records board and DIMM when a record carries them.
  bool RecordWhenPresent(std::int32_t board, std::int32_t dimm);

  MemDevice* const* memDevices = nullptr;
  std::int32_t deviceCount = 0;
  TotalMemoryDevice* totalMemory = nullptr;
  std::int32_t boardNumber = 0;
  std::int32_t dimmNumber = 1;
  std::uint32_t mControllerId = 0;
  bool errorFound = false;

  // The multi-node controller's registers of the failing node, read for the chip-select decoding.
  struct NodeRegisters {
    std::uint32_t statusLow = 0;
    std::uint32_t addressLow = 0;
    std::uint32_t addressHigh = 0;
    std::uint32_t dramBase = 0;
    std::uint32_t dramLimit = 0;
    std::uint32_t chipSelectBase[8] = {};
    std::uint32_t chipSelectMask[8] = {};
  } node;
};

// The ECC symbols' syndromes: 36 rows (32 data symbols, 4 check symbols) of 15, all distinct within a
// table; rows 16-31 and 34-35 are the upper half.
std::uint16_t SyndromeTableA(int row, int entry);
std::uint16_t SyndromeTableB(int row, int entry);
