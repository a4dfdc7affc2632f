// The system board's scan chain read through PCI configuration space: a register of a PCI function of
// vendor 0E10 where writing 0 resets an index and each read answers the next byte of the chain with its
// index in bits 8-15. Shared by the board, management-processor and memory components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class XmlObject;

struct ScanChainPciDevice {
  static constexpr std::uint8_t registerOffset = 0xB8;
  static constexpr std::uint8_t notFound = 0xFF;

  // Looks the function up; the register is notFound when there is none.
  ScanChainPciDevice() : ScanChainPciDevice(3) {}
  // The same among the first `identities` device ids (B203, 00D7, A0F0).
  explicit ScanChainPciDevice(std::size_t identities);

  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t function = 0;
  std::uint8_t reg = registerOffset;
  // The PCI summary node found; only valid during the lookup.
  const XmlObject* node = nullptr;
};

// Fills bus, device and function from the PCI summary: device B203, else 00D7, else A0F0.
bool FindScanChainPciDevice(ScanChainPciDevice& record);
// Writes 0 to the register.
void ResetScanChainIndex(const ScanChainPciDevice& record);
// Resets the index, reads the register `count` times and answers the last word (0 for count 0).
std::uint16_t ReadScanChainWord(const ScanChainPciDevice& record, std::uint8_t count);

// The scan chain as documents. `IsXmcDriverLoaded`: whether the management processor's driver answers.
bool IsXmcDriverLoaded();
// One byte read through the management processor's I/O-bits access (operation 1 "MEMID", 2 "GPI", 4
// "GPO"): a "scanChain<n>" structure with the byte's value and its eight bits.
std::string ReadScanChainByteXml(std::uint8_t operation, std::uint8_t n);
// The eight bytes through PCI configuration space, each under the index the hardware returned (a wrong
// index is read twice more and logged to "scanchaindebug.txt"); "Scan Chain DNE" without the function.
std::string GetScanChainXml();
// The maintenance switches the system configuration describes for this machine, read and decoded; the
// empty text when the management processor cannot be used.
std::string dvmGetScanChainSwitchData();

// The scan-chain switch as the memory component reads it (devices B203 and 00D7 only).
class ScanChainSwitchPort {
 public:
  ScanChainSwitchPort() : record(2) {}
  bool IsFound() const { return record.reg != ScanChainPciDevice::notFound; }
  // Writes 0 to the register, reads it `count` times and answers the last value (0 when not found).
  std::uint16_t ReadWord(std::uint8_t count) const;

 private:
  ScanChainPciDevice record;
};
