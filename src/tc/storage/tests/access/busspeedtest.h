// The bus speed test: the parallel SCSI bus between a disk and its controller runs at no less than a
// minimum speed and width. An array member reads what was negotiated from its controller's
// identify-physical-drive reply, a plain SCSI disk from its adapter.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

// One row of a bus table; the rows are in ascending order of value and compared by position.
struct BusRate {
  std::int32_t value;
  const char* name;
  const char* caption;
  const char* description;
};

// Speed codes and widths in bits, each table ended by a row of value 0.
extern const BusRate BusSpeedTable[];
extern const BusRate BusWidthTable[];

// An array member's negotiated speed code and width from its 2048-byte identify-physical-drive reply.
std::int32_t memberBusSpeed(const std::uint8_t* reply);
std::int32_t memberBusWidth(const std::uint8_t* reply);

// A row's position by name or by value; -1 when none.
int busRatePosition(const BusRate* table, const std::string& name);
int busRatePositionOfValue(const BusRate* table, std::int32_t value);
class XmlObject;
// A catalog choice of the table's rows (ENUM), built from the element's text.
XmlObject busRateParameter(const char* element, const char* caption, const char* description, const BusRate* table);

class BusSpeedTest : public Test {
 public:
  BusSpeedTest() : BusSpeedTest("BusSpeedTest", nullptr) {}
  BusSpeedTest(const std::string& name, Device* device);
  BusSpeedTest(const BusSpeedTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "BusSpeedTest"; }
  Persistent* Clone() const override { return new BusSpeedTest(*this); }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
