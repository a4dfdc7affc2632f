// What the IPMI sensor summary says about fans, temperature sensors and power supplies, for servers
// whose machine id is unknown (and, for the temperature count check, for the factory and off-line runs).
// Each reader takes the summary as parsed for its own step and returns what its devices would be made
// from; it writes the step's debug lines as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

// A fan slot from a fan sensor of a fan device (entity 29): its slot number is the entity instance.
struct IpmiFanSlot {
  std::uint8_t slot = 0;
  std::int32_t reading = 0;
  std::string caption;
};

// A temperature sensor whose reading is known, numbered in document order.
struct IpmiTempSensor {
  std::int32_t ordinal = 0;
  std::int32_t sensorNumber = 0;
};

// A power supply unit whose status sensor reads 1 (present).
struct IpmiPowerSupply {
  std::int32_t unit = 0;
  std::int32_t sensorNumber = 0;
  std::int32_t reading = 0;
};

// The summary text parsed; an empty document for an empty text.
XmlObject parseIpmiSummary(const std::string& text);

// Fan sensors of fan devices in document order; a sensor reading 0 or 940 is an empty slot. A sensor
// without an entity instance or a reading throws parsedouble's error.
std::vector<IpmiFanSlot> findIpmiFanSlots(const XmlObject& summary);
// Fan sensors of any entity.
std::size_t countIpmiFanSensors(const XmlObject& summary);
// Temperature sensors ("property[@sensortypecode='1']") in document order.
std::vector<const XmlObject*> ipmiTemperatureSensors(const XmlObject& summary);
// The temperature sensors whose reading is not exactly "Unknown".
std::vector<IpmiTempSensor> findIpmiTempSensors(const XmlObject& summary);
// The power supplies: for an old-generation product (its key holds "G5") with power-supply entries in
// its system entry, units 1 and 2 by the entries' presence and status sensor names; else every power
// supply sensor of entity 10. `wholeSysconf` is the whole system configuration, `productName` the
// product name as the identity gives it. A reading, sensor number or instance that is not a decimal
// number throws parselong's error.
std::vector<IpmiPowerSupply> findIpmiPowerSupplies(const XmlObject& summary, const XmlObject& wholeSysconf,
                                                   const std::string& productName);
