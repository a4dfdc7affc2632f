// For the I2C family's tests: a controller of the test's own (a 256-byte memory per address, with
// failures on demand), and a current directory with this machine's configuration entry.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/component/framework.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/i2ccontroller.h"

namespace i2ctest {

class MemoryController : public I2CController {
 public:
  std::uint8_t ReadByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t,
                        std::uint8_t, std::uint8_t) override {
    if (failReads.count(offset)) throw std::runtime_error("read failed");
    reads.push_back(offset);
    return chip(bus, address)[offset];
  }
  void WriteByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t value, std::uint8_t offset,
                 std::uint8_t, std::uint8_t, std::uint8_t) override {
    if (failWrites.count(offset)) throw std::runtime_error("write failed");
    writes.emplace_back(offset, value);
    if (!ignoreWrites) chip(bus, address)[offset] = value;
  }
  bool IsDevicePresent(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t, std::uint8_t, std::uint8_t,
                       std::uint8_t) override {
    return present && chips.count({bus, address});
  }
  int32_t GetStreamVersion() const override { return 0; }
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "I2CTestMemoryController"; }
  Persistent* Clone() const override { return new MemoryController(*this); }

  std::array<std::uint8_t, 256>& chip(std::uint8_t bus, std::uint8_t address) { return chips[{bus, address}]; }

  std::map<std::pair<int, int>, std::array<std::uint8_t, 256>> chips;
  std::vector<std::uint8_t> reads;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
  std::set<std::uint8_t> failReads, failWrites;
  bool ignoreWrites = false;
  bool present = true;
};

// A current directory of the test's own with this machine's entry of the system configuration.
class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    // The test's directory is its write directory too: the factory files go there.
    writeDirectory_.emplace("OSTRELWRITEDIR");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", dir_.path);
    // A machine known by its product name, whose entry the test writes.
    vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
      document.parseXml("<smbios><structure type='1' name='sysInfo'><property name='productName' value='I2cBox'/>"
                        "</structure></smbios>");
    });
  }
  void TearDown() override {
    writeDirectory_.reset();
    vm::detail::setSmbiosSourceForTests(nullptr);
    std::filesystem::current_path(previous_);
    vm::detail::resetDiagConfigForTests();
  }
  void sysconf(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"), "<sysconf><SYSTEM key='I2cBox'>" + apparatus + "</SYSTEM></sysconf>");
  }
  void factory(bool on) {
    if (on) testsupport::writeTextFile(dir_.file("diagconfig.xml"), "<diagConfig><factory/></diagConfig>");
    else std::filesystem::remove(dir_.file("diagconfig.xml"));
    vm::detail::resetDiagConfigForTests();
  }
  // "passed", the failure's caption (and " / " and its text when it has one), or the result document.
  static std::string outcome(::Test& test, const std::string& command = "<runTest retries='0'/>") {
    XmlObject cmd(command);
    XmlObject result(test.Run(cmd));
    if (result.getAttribute("currentState") == "passed") return "passed";
    const XmlObject* error = std::as_const(result).selectNode("error");
    if (!error) return result.getAttribute("currentState");
    std::string text = error->getAttribute("caption");
    if (!error->getText().empty()) text += " / " + error->getText();
    return text;
  }

  testsupport::TempDir dir_{"i2ccwd"};
  std::optional<testsupport::EnvVarGuard> writeDirectory_;
  std::filesystem::path previous_;
};

}  // namespace i2ctest
