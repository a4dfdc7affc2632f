// A virtual device whose one test fails when the system firmware recorded a POST error at the last boot:
// in the factory from the environment variable JXHPMS, filtered by ignorepost.xml; elsewhere from the
// management processor's event log.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class POSTDevice : public SysManDevice<POSTDevice, Device> {
 public:
  static constexpr const char* className = "POSTDevice";
  static constexpr const char* deviceClass = "POST";

  POSTDevice() = default;
  explicit POSTDevice(const std::string& name) : SysManDevice(name, true) {}
  POSTDevice(const POSTDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
};

class POSTTest : public SysManTest<POSTTest, Test> {
 public:
  static constexpr const char* className = "POSTTest";
  static constexpr bool locksDevice = true;

  POSTTest() { setFlags(); }
  explicit POSTTest(Device* device);
  POSTTest(const POSTTest& other) = default;

  bool DoRun(XmlObject& command) override;

  // Outside the factory: the first "POST" entry of the log that is neither repaired nor exempt throws.
  virtual void CheckImlPostErrors();
  // One raw code of the EV: throws unless it is 0 or ignored.
  virtual void CheckEvPostError(std::uint32_t rawCode);
  virtual std::string GetImlXml();
  virtual std::string GetIgnoreListXml();

  // The factory branch: the EV's bytes up to the first zero.
  void CheckPostEv();
  // False when the ignore list names the error, by display code first, then by raw code.
  bool isEvPostErrorValid(std::uint32_t rawCode, std::uint32_t displayCode);

 private:
  void setFlags();
};
