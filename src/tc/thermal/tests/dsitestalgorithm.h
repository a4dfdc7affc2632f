// The discovery service interface's EEPROM against a reference image: the first 68 bytes read over the
// 1-Wire bridge on its I2C bus, byte for byte against the binary file the test's `path` names. Nothing is
// written to the EEPROM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/modules/testinterfaces.h"

class FileSystemOperations;

namespace thermalbench {

class DiscoveryServiceInterfaceTestAlgorithm : public TestAlgorithm {
 public:
  // err::SoftwareAssertionError for a null device operations; the parameters must outlive the algorithm.
  // The image is read under the file rule itself, not through the file-system operations.
  DiscoveryServiceInterfaceTestAlgorithm(boost::shared_ptr<DeviceOperations> deviceOperations,
                                         FileSystemOperations& fileSystemOperations, const TestParameters& parameters);
  // Event 194 (message 347) for an image that cannot be read or is not 68 bytes long, then no EEPROM read;
  // event 254 (message 9 with the image's and the EEPROM's bytes in hexadecimal) when they differ.
  void run(UI_Facade& facade) override;

 private:
  // True when the image is 68 bytes long.
  // The image under the rule for files named from outside: a name relative to the agent directory, no
  // ".." step, no link, a regular file of the image's size. False with the reason in `refusal`.
  bool readImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& refusal);
  // Each of its rounds is a word to the host: a cancel ends the read there.
  Status readEEPROM(UI_Facade& facade, unsigned char address, unsigned char bus, std::vector<std::uint8_t>& eeprom);

  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const TestParameters& parameters_;
};

}  // namespace thermalbench
