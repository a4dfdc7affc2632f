#include "tc/thermal/ipmi/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/machine_health.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/factories.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"

namespace {

using ipmitest::ScriptedTransport;
using Bytes = std::vector<std::uint8_t>;

boost::shared_ptr<ScriptedTransport> scripted() { return boost::shared_ptr<ScriptedTransport>(new ScriptedTransport); }

template <typename Call>
std::string assertionOf(Call call) {
  try {
    call();
  } catch (const err::SoftwareInvalidArgument& e) {
    return e.getMessage() + " | " + e.getArgumentName() + " | " + e.getArgumentValue();
  } catch (const err::SoftwareAssertionError& e) {
    return e.getMessage();
  }
  return "no exception";
}

// A Get SDR answer: completion code 0, the next record id, then the record.
Bytes sdrAnswer(std::uint16_t next, Bytes record) {
  Bytes answer = {0x00, static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8)};
  record.resize(64, 0);
  answer.insert(answer.end(), record.begin(), record.end());
  return answer;
}

// A full sensor record's first bytes up to the id string, with the fields the readers look at.
Bytes fullRecord(std::uint8_t number, std::uint8_t entity, std::uint8_t type, std::uint8_t unit, std::uint8_t idCode,
                 const Bytes& id) {
  Bytes r(48, 0);
  r[3] = bmc::sdr::fullSensor;
  r[5] = 0x20;
  r[6] = 0x52;  // channel 5, LUN 2
  r[7] = number;
  r[8] = entity;
  r[9] = 0x81;
  r[12] = type;
  r[13] = 0x01;
  r[21] = unit;
  r[23] = 0x07;
  r[24] = 0x34;
  r[25] = 0x12;
  r[26] = 0x44;
  r[27] = 0x33;
  r[28] = 0x22;
  r[29] = 0x11;
  r[47] = idCode;
  r.insert(r.end(), id.begin(), id.end());
  return r;
}

TEST(IpmiCommandTest, ACompletionCodeIsReadOnlyAfterARunAndAFailingOneIsAnEvent) {
  auto transport = scripted();
  IPMI::GetDeviceID_Command command(transport);
  EXPECT_EQ(assertionOf([&] { command.checkCompletionCode(); }),
            "Cannot access Completion Code before command's execution.");
  const std::vector<EventStatus> result = command.execute();
  EXPECT_EQ(command.checkCompletionCode(), 0xC1);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].getKey(), 442u);
  EXPECT_EQ(result[0].getMessages()[0].getKey(), 1930u);
  EXPECT_EQ(result[0].getMessages()[0].getArguments()[0].asString(), "0xC1");
  EXPECT_EQ(assertionOf([&] { command.getProductID(); }), "no valid data available");
  // A transport that throws leaves the command not run.
  transport->onRequest = [](std::uint8_t, std::uint8_t, const ByteBuffer&) { throw std::runtime_error("gone"); };
  EXPECT_THROW(command.execute(), std::runtime_error);
  EXPECT_EQ(assertionOf([&] { command.checkCompletionCode(); }),
            "Cannot access Completion Code before command's execution.");
}

TEST(IpmiCommandTest, TheDeviceIdentityTellsItsSupportAndProduct) {
  struct Case {
    std::uint8_t revision, support;
    bool deviceSdrs;
  } cases[] = {{0x81, 0x01, true}, {0x81, 0x03, false}, {0x01, 0x01, false}, {0x81, 0x00, false}};
  for (const Case& c : cases) {
    auto transport = scripted();
    transport->answers[{0x06, 0x01}] = {0x00, 0x20, c.revision, 0, 0, 0x02, c.support, 0, 0, 0, 0x34, 0x12};
    IPMI::GetDeviceID_Command command(transport);
    EXPECT_TRUE(command.execute().empty());
    EXPECT_EQ(command.isDeviceSDR_Supported(), c.deviceSdrs) << unsigned{c.revision} << " " << unsigned{c.support};
    EXPECT_EQ(command.getProductID(), 0x1234);
    EXPECT_TRUE(transport->requests.back().data.empty());
  }
}

TEST(IpmiCommandTest, SensorRecordFieldsByRecordType) {
  auto transport = scripted();
  transport->answers[{0x0A, 0x23}] =
      sdrAnswer(0x0203, fullRecord(0x31, 0x03, 0x01, 0x01, 0xC5, {'C', 'P', 'U', ' ', '1'}));
  IPMI::GetSDR_Command full(transport, 0x0102);
  EXPECT_TRUE(full.execute().empty());
  EXPECT_EQ(transport->requests.back().data, (Bytes{0, 0, 0x02, 0x01, 0, 0xFF}));
  EXPECT_EQ(full.getNextRecordID(), 0x0203);
  EXPECT_EQ(full.getSensorNumber(), 0x31);
  EXPECT_EQ(full.getEntityID(), 0x03);
  EXPECT_EQ(full.getEntityInstance(), 0x81);
  EXPECT_EQ(full.getSensorType(), 0x01);
  EXPECT_EQ(full.getReadingType(), 0x01);
  EXPECT_EQ(full.getSensorUnits(), 0x01);
  EXPECT_EQ(full.getSensorOwnerID(), 0x20);
  EXPECT_EQ(full.getSensorOwnerLUN(), 2);
  EXPECT_EQ(full.getSensorChannel(), 5);
  EXPECT_EQ(full.getLinearization(), 0x07);
  EXPECT_EQ(full.getM_tolerance(), 0x1234);
  EXPECT_EQ(full.getB_accuracy_exp_direction_rExp_bExp(), 0x11223344u);
  EXPECT_EQ(full.getSensorID_String(), "CPU 1");
  std::vector<unsigned char> whole;
  full.getSDR_DataBuffer(whole);
  EXPECT_EQ(whole.size(), 67u);

  // BCD plus: each byte 48 higher.
  transport->answers[{0x0A, 0x23}] = sdrAnswer(0xFFFF, fullRecord(0x31, 0x03, 0x01, 0x01, 0x43, {1, 2, 3}));
  EXPECT_TRUE(full.execute().empty());
  EXPECT_EQ(full.getSensorID_String(), "123");

  // An entity association record: the sensor fields read 0, the number its raw byte, no id.
  Bytes association(16, 0x77);
  association[3] = 0x08;
  transport->answers[{0x0A, 0x23}] = sdrAnswer(0xFFFF, association);
  EXPECT_TRUE(full.execute().empty());
  EXPECT_EQ(full.getEntityID(), 0);
  EXPECT_EQ(full.getSensorType(), 0);
  EXPECT_EQ(full.getLinearization(), 0);
  EXPECT_EQ(full.getSensorNumber(), 0x77);
  EXPECT_EQ(full.getSensorID_String(), "");

  // A compact record's id string sits at its own place, and a length past the answer stops at its end.
  Bytes compact(32, 0);
  compact[3] = bmc::sdr::compactSensor;
  compact[31] = 0xDF;
  compact.insert(compact.end(), 40, 'z');
  transport->answers[{0x04, 0x21}] = sdrAnswer(0xFFFF, compact);
  IPMI::GetDeviceSDR_Command device(transport, 7);
  EXPECT_TRUE(device.execute().empty());
  EXPECT_EQ(device.getSensorID_String(), std::string(31, 'z'));
  EXPECT_EQ(device.getRecordID(), 7);
}

TEST(IpmiCommandTest, FirmwareVariablesAreAskedBySevenCharactersAndReadWithinTheirField) {
  auto transport = scripted();
  IPMI::GetEV_Command command(transport, "JXHORD");
  transport->answers[{0x36, 0x02}] = {0x00, 0x04, 0x00, 0x02, 0x00, 0xAB, 0xCD, 0xEF};
  EXPECT_TRUE(command.execute().empty());
  EXPECT_EQ(transport->requests.back().data, (Bytes{0x04, 0x00, 0x01, 'J', 'X', 'H', 'O', 'R', 'D', 0}));
  std::vector<unsigned char> data;
  command.getEV_DataBuffer(data);
  EXPECT_EQ(data, (std::vector<unsigned char>{0xAB, 0xCD}));

  IPMI::GetEV_Command longer(transport, "ABCDEFGH");
  longer.execute();
  EXPECT_EQ(transport->requests.back().data, (Bytes{0x04, 0x00, 0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}));

  // A length past the 256-byte field reads the field and no further.
  Bytes huge = {0x00, 0x04, 0x00, 0xFF, 0xFF};
  huge.resize(5 + 256, 0x5A);
  transport->answers[{0x36, 0x02}] = huge;
  EXPECT_TRUE(command.execute().empty());
  command.getEV_DataBuffer(data);
  EXPECT_EQ(data, std::vector<unsigned char>(256, 0x5A));

  // A status other than 0 fails with the completion code as it came.
  transport->answers[{0x36, 0x02}] = {0x00, 0x04, 0x01, 0x02, 0x00};
  const std::vector<EventStatus> failed = command.execute();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].getMessages()[0].getArguments()[0].asString(), "0x00");
  EXPECT_EQ(command.checkCompletionCode(), 0);
  EXPECT_EQ(assertionOf([&] { command.getEV_DataBuffer(data); }), "no valid data available");

  EXPECT_EQ(assertionOf([&] { IPMI::GetEV_Command(transport, ""); }), "evName is empty | evName | ");
  EXPECT_EQ(assertionOf([&] { IPMI::GetEV_Command(transport, std::string(257, 'x')); }),
            "evName too big | evName | " + std::string(257, 'x'));
  EXPECT_EQ(assertionOf([&] { IPMI::GetEV_Command(transport, std::string(256, 'x')); }), "no exception");
}

TEST(IpmiCommandTest, ReadingsAndThresholdsByTheirStatusAndMaskBits) {
  auto transport = scripted();
  EXPECT_EQ(assertionOf([&] { IPMI::GetSensorReadingCommand(transport, 0xFF); }),
            "The value is reserved | sensorNumber | 0xFF");
  EXPECT_EQ(assertionOf([&] { IPMI::GetSensorThresholdsCommand(transport, 0xFF); }),
            "The value is reserved | sensorNumber | 0xFF");
  IPMI::GetSensorReadingCommand reading(transport, 8);
  struct Case {
    std::uint8_t status;
    bool available, disabled;
  } cases[] = {{0x40, true, false}, {0x20, false, true}, {0xC0, true, false}, {0x60, false, false}};
  for (const Case& c : cases) {
    transport->answers[{0x04, 0x2D}] = {0x00, 0x18, c.status, 0x12, 0x00};
    EXPECT_TRUE(reading.execute().empty());
    EXPECT_EQ(reading.isReadingAvailable(), c.available) << unsigned{c.status};
    EXPECT_EQ(reading.isSensorScanningDisabled(), c.disabled) << unsigned{c.status};
    EXPECT_EQ(reading.getSensorReading(), 0x18);
    EXPECT_EQ(reading.getDiscreteSensorReading(), 0x12);
    EXPECT_TRUE(reading.isAtOrBelowLowerCriticalThreshold());
    EXPECT_TRUE(reading.isAtOrAboveUpperCriticalThreshold());
    EXPECT_FALSE(reading.isAtOrBelowLowerNonCriticalThreshold());
  }
  EXPECT_EQ(transport->requests.back().data, Bytes{8});

  IPMI::GetSensorThresholdsCommand thresholds(transport, 8);
  transport->answers[{0x04, 0x27}] = {0x00, 0x12, 1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(thresholds.execute().empty());
  Optional<unsigned char> values[] = {
      thresholds.getLowerNonCriticalThreshold(),    thresholds.getLowerCriticalThreshold(),
      thresholds.getLowerNonRecoverableThreshold(), thresholds.getUpperNonCriticalThreshold(),
      thresholds.getUpperCriticalThreshold(),       thresholds.getUpperNonRecoverableThreshold()};
  const bool held[] = {false, true, false, false, true, false};
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(values[k].isValid(), held[k]) << k;
    if (held[k]) {
      EXPECT_EQ(static_cast<unsigned char>(values[k]), k + 1);
    }
  }
}

TEST(IpmiCommandTest, TheLogClearAndTheLightJudgeTheirAnswers) {
  auto transport = scripted();
  IPMI::ClearIML_Command clear(transport);
  transport->answers[{0x36, 0x02}] = {0x00, 0x0A};
  EXPECT_TRUE(clear.execute().empty());
  EXPECT_EQ(transport->requests.back().data, (Bytes{0x0A, 0, 0, 0}));
  transport->answers[{0x36, 0x02}] = {0x00, 0x04};
  ASSERT_EQ(clear.execute().size(), 1u);

  // The light: a failing code, a return code or a status unlike the setting is a failure.
  struct Case {
    Bytes answer;
    const char* named;  // the failure's argument; empty for success
  } cases[] = {{{0x00, 0x01, 0x00, 0x01, 0x01}, ""},
               {{0xC1}, "0xC1"},
               {{0x00, 0x01, 0x05, 0x01, 0x01}, "0x05"},
               {{0x00, 0x01, 0x00, 0x00, 0x01}, "0x00"}};
  IPMI::CommandFactory factory;
  for (const Case& c : cases) {
    transport->answers[{0x36, 0x01}] = c.answer;
    const std::vector<EventStatus> result = factory.createLED_ControlCommand(transport, 1, 1)->execute();
    EXPECT_EQ(transport->requests.back().data, (Bytes{1, 2, 1, 0, 0}));
    if (!*c.named) {
      EXPECT_TRUE(result.empty());
      continue;
    }
    ASSERT_EQ(result.size(), 1u) << c.named;
    EXPECT_EQ(result[0].getKey(), 442u);
    EXPECT_EQ(result[0].getMessages()[0].getArguments()[0].asString(), c.named);
  }
  EXPECT_EQ(assertionOf([&] { factory.createLED_ControlCommand(nullptr, 1, 1); }),
            "transportPtr is NULL | transportPtr | NULL");
}

// Commands over the health driver's transport, whose driver answers as the test says.
struct OverTheDriver {
  boost::shared_ptr<ipmitest::FakeConnection> connection{new ipmitest::FakeConnection};
  boost::shared_ptr<IPMI::Transport> transport{new IPMI::WindowsIPMI_Transport(
      connection, boost::shared_ptr<IPMI::WindowsIO_ControlFactory>(new IPMI::WindowsIO_ControlFactory))};
};

// A threshold's byte, or -1 when it holds none.
int held(Optional<unsigned char> value) { return value.isValid() ? int{static_cast<unsigned char>(value)} : -1; }

// An answer cut short says nothing past its end: neither the record's zeros nor an earlier answer's
// bytes are read as what the controller told.
TEST(IpmiCommandTest, AShortAnswerGivesNothingItDidNotCarry) {
  OverTheDriver x;
  IPMI::GetSensorThresholdsCommand thresholds(x.transport, 8);
  x.connection->answer(0x05, {0x00, 0x12, 1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(thresholds.execute().empty());
  EXPECT_EQ(held(thresholds.getUpperCriticalThreshold()), 5);
  // Up to the lower critical threshold: the upper one the mask names did not come.
  x.connection->answer(0x05, {0x00, 0x12, 1, 2});
  EXPECT_TRUE(thresholds.execute().empty());
  EXPECT_EQ(held(thresholds.getLowerCriticalThreshold()), 2);
  EXPECT_EQ(held(thresholds.getUpperCriticalThreshold()), -1);
  x.connection->answer(0x05, {0x00});
  EXPECT_TRUE(thresholds.execute().empty());
  EXPECT_EQ(held(thresholds.getLowerCriticalThreshold()), -1);

  IPMI::GetEV_Command variable(x.transport, "JXHHEM");
  std::vector<unsigned char> data;
  x.connection->answer(0x37, {0x00, 0x04, 0x00, 0x01, 0x00, 0x01});
  EXPECT_TRUE(variable.execute().empty());
  variable.getEV_DataBuffer(data);
  EXPECT_EQ(data, std::vector<unsigned char>{0x01});
  for (const Bytes& cut : {Bytes{0x00, 0x04, 0x00, 0x01, 0x00}, Bytes{0x00, 0x04, 0x00, 0x01}}) {
    x.connection->answer(0x37, cut);
    EXPECT_TRUE(variable.execute().empty());
    variable.getEV_DataBuffer(data);
    EXPECT_TRUE(data.empty()) << cut.size();
  }

  // The id string stops where the answer does.
  IPMI::GetSDR_Command sdr(x.transport, 0);
  Bytes answer = sdrAnswer(0xFFFF, fullRecord(8, 39, 1, 1, 0xC7, Bytes{'A', 'm', 'b', 'i', 'e', 'n', 't'}));
  x.connection->answer(0x0B, answer);
  EXPECT_TRUE(sdr.execute().empty());
  EXPECT_EQ(sdr.getSensorID_String(), "Ambient");
  answer.resize(3 + 48 + 2);
  x.connection->answer(0x0B, answer);
  EXPECT_TRUE(sdr.execute().empty());
  EXPECT_EQ(sdr.getSensorID_String(), "Am");

  // A light's answer without its status is no word that the light is off.
  x.connection->answer(0x37, {0x00, 0x01, 0x00});
  const std::vector<EventStatus> light = IPMI::LED_ControlCommand(x.transport, 1, 2, 0, 0, 0).execute();
  ASSERT_EQ(light.size(), 1u);
  EXPECT_EQ(light[0].getKey(), 442u);
  x.connection->answer(0x37, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_TRUE(IPMI::LED_ControlCommand(x.transport, 1, 2, 0, 0, 0).execute().empty());
}

TEST(IpmiCommandTest, TheDefaultMachinesControllerAnswersEachCommand) {
  ipmitest::BmcInPlace machine;
  IPMI::TransportFactory transports;
  boost::shared_ptr<IPMI::Transport> transport = transports.create();
  ASSERT_TRUE(transport);
  IPMI::CommandFactory factory;

  auto sdr = factory.createGetSDR_Command(transport, 0);
  EXPECT_TRUE(sdr->execute().empty());
  EXPECT_EQ(sdr->getSensorID_String(), "Ambient");
  EXPECT_EQ(sdr->getSensorNumber(), 8);
  EXPECT_EQ(sdr->getEntityID(), 39);
  EXPECT_EQ(sdr->getNextRecordID(), 2);

  auto ev = factory.createGetEV_Command(transport, "JXHHEM");
  EXPECT_TRUE(ev->execute().empty());
  std::vector<unsigned char> data;
  ev->getEV_DataBuffer(data);
  EXPECT_EQ(data, std::vector<unsigned char>{0x01});

  auto reading = factory.createGetSensorReadingCommand(transport, 8);
  EXPECT_TRUE(reading->execute().empty());
  EXPECT_TRUE(reading->isReadingAvailable());
  EXPECT_FALSE(reading->isSensorScanningDisabled());

  // The clear empties the log the next reader sees.
  ASSERT_TRUE(platform::appendMaintenanceLogEntry(std::vector<std::uint8_t>(16, 0x01)));
  std::vector<std::vector<std::uint8_t>> entries;
  ASSERT_TRUE(platform::maintenanceLogEntries(entries));
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(factory.createClearIML_Command(transport)->execute().empty());
  ASSERT_TRUE(platform::maintenanceLogEntries(entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
