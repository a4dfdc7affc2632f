// Tests of the management hardware's connections, from the status the hardware reports: the older
// board's keyboard, mouse and power cables and its NIC's external loopback, the network interface's
// condition on the processor (and on the board).
#pragma once

#include "tc/qrb/tests/qrbtest.h"

// The board's keyboard (status bit 5) or mouse (bit 7) cable.
class KeyboardTest : public QrbTest<KeyboardTest> {
 public:
  static constexpr const char* className = "KeyboardTest";
  KeyboardTest() = default;
  explicit KeyboardTest(Device* device);
  KeyboardTest(const KeyboardTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

class MouseTest : public QrbTest<MouseTest> {
 public:
  static constexpr const char* className = "MouseTest";
  MouseTest() = default;
  explicit MouseTest(Device* device);
  MouseTest(const MouseTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

// Each cable the operator selects connected, by the board's cable status word.
class PowerTest : public QrbTest<PowerTest> {
 public:
  static constexpr const char* className = "PowerTest";
  PowerTest() = default;
  explicit PowerTest(Device* device);
  PowerTest(const PowerTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The board NIC's external loopback (a loopback connector fitted).
class NICTest : public QrbTest<NICTest> {
 public:
  static constexpr const char* className = "NICTest";
  NICTest() = default;
  explicit NICTest(Device* device);
  NICTest(const NICTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

// The network settings' NIC condition is 2 (good): through the processor's packet channel, or on the
// older board through its own request of the same command.
class NetworkInterfaceStatusTest : public QrbTest<NetworkInterfaceStatusTest> {
 public:
  static constexpr const char* className = "NetworkInterfaceStatusTest";
  NetworkInterfaceStatusTest() = default;
  explicit NetworkInterfaceStatusTest(Device* device);
  NetworkInterfaceStatusTest(const NetworkInterfaceStatusTest& other) = default;
  bool DoRun(XmlObject& command) override;
};
