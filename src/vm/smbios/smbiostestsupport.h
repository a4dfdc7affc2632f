// Helpers of the SMBIOS tests: tables built with the table tool and walked structure by structure.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/machine_hardware.h"
#include "platform/os/env.h"
#include "smbiostable.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/smbios/smbiosstructure.h"
#include "vm/smbios/smbiosxml.h"

namespace smbiostest {

// The structure table of a description holding the given structures.
inline std::vector<std::uint8_t> table(const std::string& structures, const std::string& version = "2.8") {
  return smbiostable::tableOf(
      smbiostable::buildFromXml("<smbiosTable version=\"" + version + "\">" + structures + "</smbiosTable>"));
}

// Every structure of the table decoded into a fresh SMBIOS element at the given version.
inline XmlObject walk(const std::vector<std::uint8_t>& bytes, std::uint8_t major = 2, std::uint8_t minor = 8) {
  setSmbiosVersion(major, minor);
  XmlObject smbios;
  smbios.setName("structure");
  const std::uint8_t* end = bytes.data() + bytes.size();
  for (const std::uint8_t* p = bytes.data(); p < end;) p = DecodeSmbiosStructure(p, end, smbios);
  return smbios;
}

// The text with the clock time an error element carries left out (two walks may fall in different
// seconds).
inline std::string withoutTimes(std::string text) {
  for (std::size_t at = text.find(" time=\""); at != std::string::npos; at = text.find(" time=\"", at + 1)) {
    const std::size_t end = text.find('"', at + 7);
    if (end == std::string::npos) break;
    text.erase(at + 7, end - (at + 7));
  }
  return text;
}

// The same walk with the decoders writing straight to text: what the element's children write, the
// error elements ahead of their structures included (their times left out, as by childrenText).
inline std::string writtenWalk(const std::vector<std::uint8_t>& bytes, std::uint8_t major = 2,
                               std::uint8_t minor = 8) {
  setSmbiosVersion(major, minor);
  XmlObject smbios;
  smbios.setName("structure");
  std::string text;
  SmbiosTextSink sink{&text, &smbios};
  smbiosTextSink() = &sink;
  const std::uint8_t* end = bytes.data() + bytes.size();
  try {
    for (const std::uint8_t* p = bytes.data(); p < end;) {
      p = DecodeSmbiosStructure(p, end, smbios);
      writeChildrenToSmbiosTextSink(smbios);
    }
  } catch (...) {
    smbiosTextSink() = nullptr;
    throw;
  }
  smbiosTextSink() = nullptr;
  return withoutTimes(text);
}

// What the element's children write, in order, their times left out.
inline std::string childrenText(const XmlObject& smbios) {
  std::string text;
  for (const XmlObject& child : smbios.getChildren()) child.appendTo(text);
  return withoutTimes(text);
}

// The value of a property of the first structure of a type ("" when absent).
inline std::string value(const XmlObject& smbios, int type, const std::string& property) {
  return smbios.getValue("structure[@type='" + std::to_string(type) + "']/property[@name='" + property + "']/@value",
                         "");
}

inline std::string raw(const XmlObject& smbios, int type, const std::string& property) {
  return smbios.getValue("structure[@type='" + std::to_string(type) + "']/property[@name='" + property + "']/@raw",
                         "");
}

// Whether the first structure of a type has the property.
inline bool has(const XmlObject& smbios, int type, const std::string& property) {
  return smbios.selectNode("structure[@type='" + std::to_string(type) + "']/property[@name='" + property + "']") !=
         nullptr;
}

// The default machine's table description (machines/default/smbios.xml).
inline std::string defaultDescription() {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/machines/default/smbios.xml");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default machine's table description at another version (and, for 3.x, the 64-bit entry point).
inline std::string defaultDescriptionAt(const std::string& version) {
  std::string text = defaultDescription();
  const std::string from = "version=\"2.8\" anchor=\"_SM_\"";
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the default description's root changed");
  text.replace(at, from.size(),
               "version=\"" + version + "\" anchor=\"" + (version[0] == '3' ? "_SM3_" : "_SM_") + "\"");
  return text;
}
inline std::vector<std::uint8_t> defaultDump(const std::string& version) {
  return smbiostable::buildFromXml(defaultDescriptionAt(version));
}

// Each test installs its own firmware: the machine hardware stands over a process description that loads
// (a broken one is an error), and the hardware, health-driver and SMBIOS caches are reset before and
// after each test.
class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::getEnvironmentVariable("OSTRELMACHINE")) {
      std::ofstream(process_.file("machine.xml")) << "<machine/>";
      platform::setEnvironmentVariable("OSTRELMACHINE", process_.path);
    }
    vm::installMachineHardware();
    resetCaches();
  }
  void TearDown() override {
    resetCaches();
    platform::setSmbiosFirmware(nullptr);
    platform::setMachineHardware(nullptr);
    setDebugOutputEnabled(false);
  }

 private:
  static void resetCaches() {
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetSmbiosForTests();
  }
  testsupport::TempDir process_{"smbiosprocess"};
};

}  // namespace smbiostest
