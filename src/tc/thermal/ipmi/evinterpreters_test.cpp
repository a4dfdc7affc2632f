#include "tc/thermal/ipmi/evinterpreters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/ipmi/factories.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bootRecord(unsigned char bus, unsigned char device, unsigned char function) {
  return {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, bus, static_cast<unsigned char>(device << 3 | function), 0xEE};
}

Bytes joined(std::initializer_list<Bytes> records) {
  Bytes all;
  for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
  return all;
}

TEST(EvDataInterpreterTest, TheBootOrderIsThePlaceOfTheFirstMatchingRecord) {
  struct Case {
    Bytes data;
    unsigned char bus, device, function;
    int place;  // 0: none
  } cases[] = {
      {joined({bootRecord(7, 0, 0), bootRecord(2, 1, 0)}), 2, 1, 0, 2},
      {joined({bootRecord(7, 0, 0), bootRecord(2, 1, 0)}), 2, 1, 1, 0},
      {joined({bootRecord(3, 31, 7), bootRecord(3, 31, 7)}), 3, 31, 7, 1},
      {{}, 0, 0, 0, 0},
  };
  IPMI::EV_DataInterpreterFactory factory;
  for (const Case& c : cases) {
    Optional<unsigned char> place =
        factory.createJXHORD_EV_DataInterpreter()->getControllerBootOrder(c.data, c.bus, c.device, c.function);
    ASSERT_EQ(place.isValid(), c.place != 0) << c.place;
    if (c.place) {
      EXPECT_EQ(static_cast<unsigned char>(place), c.place);
    }
  }
  try {
    factory.createJXHORD_EV_DataInterpreter()->getControllerBootOrder(Bytes(12, 0), 0, 0, 0);
    ADD_FAILURE();
  } catch (const err::FirmwareError& e) {
    EXPECT_EQ(e.getMessage(), "Buffer size is not perfectly divisible by BootOrderRecord size of 12");
  }
}

TEST(EvDataInterpreterTest, TheRedundancyModeIsBitZeroOfOneByte) {
  IPMI::EV_DataInterpreterFactory factory;
  const std::pair<unsigned char, const char*> cases[] = {
      {0x00, "Balanced"}, {0x01, "High Efficiency Mode"}, {0xFF, "High Efficiency Mode"}, {0xFE, "Balanced"}};
  for (const auto& [byte, mode] : cases) {
    Optional<std::string> text = factory.createJXHHEM_EV_DataInterpreter()->getRedundantPowerSupplyMode({byte});
    ASSERT_TRUE(text.isValid());
    EXPECT_EQ(static_cast<std::string>(text), mode);
  }
  for (std::size_t size : {0u, 2u}) {
    try {
      factory.createJXHHEM_EV_DataInterpreter()->getRedundantPowerSupplyMode(Bytes(size, 1));
      ADD_FAILURE();
    } catch (const err::FirmwareError& e) {
      EXPECT_EQ(e.getMessage(), "Buffer size is not equal to one" + std::to_string(size));
    }
  }
}

TEST(EvDataInterpreterTest, TheDefaultMachinesVariablesReadThroughTheController) {
  ipmitest::BmcInPlace machine;
  IPMI::TransportFactory transports;
  boost::shared_ptr<IPMI::Transport> transport = transports.create();
  ASSERT_TRUE(transport);
  IPMI::CommandFactory commands;
  IPMI::EV_DataInterpreterFactory interpreters;
  auto order = commands.createGetEV_Command(transport, "JXHORD");
  ASSERT_TRUE(order->execute().empty());
  Bytes data;
  order->getEV_DataBuffer(data);
  // The SAS controller on bus 7 boots first, the array controller on bus 3 second.
  Optional<unsigned char> sas = interpreters.createJXHORD_EV_DataInterpreter()->getControllerBootOrder(data, 7, 0, 0);
  Optional<unsigned char> array = interpreters.createJXHORD_EV_DataInterpreter()->getControllerBootOrder(data, 3, 0, 0);
  ASSERT_TRUE(sas.isValid() && array.isValid());
  EXPECT_EQ(static_cast<unsigned char>(sas), 1);
  EXPECT_EQ(static_cast<unsigned char>(array), 2);
  auto mode = commands.createGetEV_Command(transport, "JXHHEM");
  ASSERT_TRUE(mode->execute().empty());
  mode->getEV_DataBuffer(data);
  Optional<std::string> text = interpreters.createJXHHEM_EV_DataInterpreter()->getRedundantPowerSupplyMode(data);
  ASSERT_TRUE(text.isValid());
  EXPECT_EQ(static_cast<std::string>(text), "High Efficiency Mode");
}

}  // namespace
