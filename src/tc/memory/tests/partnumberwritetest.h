// A factory test that programs each DIMM's customer area through the management processor: the
// assembly part number looked up from the spare part number the SPD reports, and the DIMM's origin.
#pragma once

#include <string>

#include "common/xml/xmlobject.h"
#include "tc/framework/component/framework.h"

class PartNumberWriteTest : public Test {
 public:
  static constexpr const char* className = "PartNumberWriteTest";
  PartNumberWriteTest();
  explicit PartNumberWriteTest(Device* device);
  PartNumberWriteTest(const PartNumberWriteTest& other);

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new PartNumberWriteTest(*this); }
  bool LocksDevice() const override { return false; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // Empty when memoryPartNumber.xml lists none; the table is loaded once per object.
  std::string LookupAssemblyPartNumber(const std::string& sparePartNumber);

  // Where the bytes go in the module's SPD, and the management processor's write operation.
  static constexpr std::uint32_t partNumberOffset = 402, partNumberLength = 9, originOffset = 411, writeOperation = 3;

 private:
  void setFlags();

  bool m_PartNumberFileLoaded = false;
  XmlObject m_PartNumberDoc;
  EnumerationParameter dimmOrigin;
  BooleanParameter partNumberWrite;
  BooleanParameter dimmOriginWrite;
};
