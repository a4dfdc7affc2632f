// The road DimmTemperatureTest took, read from a host's debug log, and the sensor registers a machine
// description gives its sockets, in the form the test's debug line prints them.
#pragma once

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"

namespace dimmtemperature {

struct Road {
  int moduleCommand = 0;  // DIMMs read by the management processor's memory-module request
  int i2c = 0;            // DIMMs read over the processor's I2C
  int ipmi = 0;           // DIMMs read by the controller's Master Write-Read
  std::vector<std::string> readings;  // "Temp aReadData" lines: low byte, then high byte
};

inline Road roadOf(const std::string& log) {
  Road road;
  std::istringstream lines(log);
  const std::regex reading("Temp aReadData = ([0-9a-f]+ [0-9a-f]+)");
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Getting DIMM temperature through PAVO (0x8D)") != std::string::npos) ++road.moduleCommand;
    if (line.find("Got DIMM temperature through PowerSupplyDiagnosisWriteRead()") != std::string::npos) ++road.i2c;
    if (line.find("Getting DIMM temperature through IPMI") != std::string::npos) ++road.ipmi;
    if (std::regex_search(line, match, reading)) road.readings.push_back(match[1].str());
  }
  return road;
}

// The installed sockets' `temperature` bytes ("01 70") as the debug line shows them ("70 1").
inline std::vector<std::string> describedReadings(const std::string& machineXmlPath) {
  xml::XmlDocument machine;
  machine.loadFile(machineXmlPath);
  std::vector<std::string> readings;
  for (const xml::XmlElement* socket : machine.selectElements("memory/socket")) {
    unsigned high = 0, low = 0;
    if (std::sscanf(socket->getAttribute("temperature").c_str(), "%x %x", &high, &low) != 2) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%x %x", low, high);
    readings.push_back(text);
  }
  return readings;
}

}  // namespace dimmtemperature
