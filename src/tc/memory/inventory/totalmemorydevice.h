// The memory component's one device, "memory": the whole system memory, its modes and protection, and
// its DIMMs by board and card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

class MemDevice;
class MemoryTestComponent;

class TotalMemoryDevice : public Device {
 public:
  // The persistence registry's object: named "memory" (the stream then restores the name).
  TotalMemoryDevice() : TotalMemoryDevice("memory") {}
  explicit TotalMemoryDevice(const std::string& name);
  TotalMemoryDevice(const TotalMemoryDevice& other) = default;

  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "TotalMemoryDevice"; }
  Persistent* Clone() const override { return new TotalMemoryDevice(*this); }
  std::string GetDeviceClass() const override { return "memoryDevice"; }
  void DoID(XmlObject& element, bool catalogRequested) override;
  void AddFirmwareAndFactoryTests(XmlObject& element, bool catalogRequested);

  bool IsSupported() const { return true; }
  // The component's memory devices (records in use).
  int GetDeviceCount() const;
  // The board number of the record at the index: 0 the system board, n memory card n; -1 for none.
  int GetDeviceCard(int index) const;
  std::string GetSystemKey() const;
  bool IsCardInstalled(uint32_t card) const;
  void ReadSystemConfiguration();
  XmlObject& GetSysconfXml(XmlObject& database) const;
  void DetectMemoryTechnology();
  bool EnableDimmTempTest() const;

  // Report items (the device XML or a structure of it).
  void AddEccDualChannelAndInterleave(XmlObject& element) const;
  void AddEnabledSystemMemory(XmlObject& element) const;
  void AddAmpInformation(XmlObject& element) const;
  // The online-spare, mirrored and RAID tests, in this order.
  void AddAmpTests(XmlObject& element);
  void AddAmpConfigurationSupport(XmlObject& element) const;
  void AddResilientMemoryInfo(XmlObject& element) const;
  void AddDimmList(XmlObject& element);
  void AddInstalledCards(XmlObject& element) const;

  // SPD collection (dimmspdcollector.cpp). `record` is the 638-byte SPD configuration record.
  void CollectDimmSpdInfo(XmlObject& element);
  void CollectMcpDimmSpdInfo(XmlObject& element);
  bool ReadDimmSpd(int boardIndex, int dimm, std::uint8_t* record, MemDevice& device, std::string& source);
  bool ReadDimmSpdThroughIpmi(int board, int dimm, std::uint8_t* record, MemDevice& device);
  bool ReadDimmSpdThroughTamsel(std::uint8_t* record, MemDevice& device);
  bool GetDimmIPMIDeviceLocatorInfo();
  XmlObject LoadSparePartsXml() const;
  bool SysConfUseIPMIForDimmSPDCollection() const;
  XmlObject LoadVendorExcludePartsXml() const;
  static void AddSpdDimmData(int board, int dimm, const std::string& source, int dimmIndex, int memoryType,
                             const std::string& partNumber, XmlObject& root);
  bool WaitMcpHostReady(std::uint32_t statusPort) const;

  uint32_t reservedWord = 0;
  bool smallBoardMemory = false;
  bool fbd = false;
  bool ddr3 = false;
  bool ddr4 = false;
  bool ledApparatus = false;
  bool ampApparatus = false;
  bool cardsInstalledApparatus = false;
  uint32_t cardDetectionMethod = 1;
  bool mpFound = false;
  uint8_t mpBus = 0, mpDevice = 0, mpFunction = 0;
  int32_t mpIoBase = 0;
  bool mcpBusAvailable = false;
  uint8_t mcpBus = 0, mcpDevice = 0, mcpFunction = 0;
  int32_t mcpSmbusIoBase = 0;
  bool eccApparatus = false;
  uint32_t eccMethod = 1;
  uint32_t ledMechanism = 0;
  std::vector<bool> cardOnline;
  std::string startText;
  std::string lengthText;
  std::string descriptionText;
  std::string Size;
  std::string SizeK;
  uint32_t largestCacheSize = 0;
  uint8_t firstDeviceEcc = 0;
  bool useIpmiLocator = true;  // not streamed

 private:
  void ReadFactoryApparatus(const XmlObject& system);
};

// The model-series check of the product name (WP1nn or QY1nn series).
bool IsModel100Series(const XmlObject& smbios);
bool IsModel100SeriesName(const std::string& productName);

// SMBIOS memory layout queries.
std::size_t CountMemoryDevices(const XmlObject& smbios);
std::size_t DimmSetCount(const XmlObject& smbios);
bool IsInterleaved(const XmlObject& smbios);
bool HasDualChannelInfo(const XmlObject& smbios);
uint8_t GetDualChannelMode(const XmlObject& smbios);
uint32_t ReadLargestCacheSize(const XmlObject& smbios);
