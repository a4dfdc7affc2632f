// Checks that the memory the firmware maps (SMBIOS memory array mapped ranges) is not short of the
// memory installed (memory devices) by more than the allowed gigabytes; a shortfall names the
// installed DIMMs without a configured voltage as the ones to verify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"

class MemSizeTest : public Test {
 public:
  static constexpr const char* className = "MemSizeTest";
  MemSizeTest();
  explicit MemSizeTest(Device* device);
  MemSizeTest(const MemSizeTest& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new MemSizeTest(*this); }
  bool LocksDevice() const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  bool CompareMemorySizes();
  static std::uint64_t GetInstalledMemoryGB(const XmlObject& smbios);
  static float GetMappedMemoryGB(const XmlObject& smbios);
  static std::vector<const XmlObject*> FindStructureProperties(const XmlObject& smbios, int type,
                                                              const std::string& propertyName);
  static std::vector<std::string> FindUnconfiguredDimms(const XmlObject& smbios);

 protected:
  // The SMBIOS structure XML the run compares.
  virtual XmlObject SmbiosXml() const;

 private:
  void setIdentity();

  NumericParameter<int> maxLoss;
  std::int32_t mMaxMapedOutMemoryGB = 0;
};
