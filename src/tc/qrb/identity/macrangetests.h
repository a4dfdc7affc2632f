// Whether the management hardware's network interfaces carry MAC addresses from the maker's blocks, as
// "macrange.xml" in the write directory lists them by their first three bytes: the integrated
// processor's NIC (or, where it gives nothing usable, the Nubo device's FRU) and the entry-level
// controller's LAN port.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class NicMacAddressTest : public QrbTest<NicMacAddressTest> {
 public:
  static constexpr const char* className = "NicMacAddressTest";
  NicMacAddressTest() = default;
  explicit NicMacAddressTest(Device* device);
  NicMacAddressTest(const NicMacAddressTest& other) = default;

  bool DoRun(XmlObject& command) override;
  virtual void GetMacFromXmc(std::string& mac);
  virtual void GetMacFromNubo(std::string& mac);
  // False for a text of fewer than 12 characters; true on a match; ZunError otherwise.
  virtual bool CheckMacRange(const std::string& mac);
};

class ZQLMacRangeCheckTest : public QrbTest<ZQLMacRangeCheckTest, Test> {
 public:
  static constexpr const char* className = "ZQLMacRangeCheckTest";
  ZQLMacRangeCheckTest() = default;
  explicit ZQLMacRangeCheckTest(Device* device);
  ZQLMacRangeCheckTest(const ZQLMacRangeCheckTest& other) = default;

  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};
