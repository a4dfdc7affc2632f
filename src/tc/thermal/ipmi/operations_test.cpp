/*
 * Exercises the IPMI operations at two levels: against a scripted transport that answers from a
 * table keyed by network function and command, and against a whole default machine put in place,
 * sometimes with its description changed first. A test sets the answer, calls an operation, then
 * compares the keys of the returned status entries and the output argument. Output arguments are
 * filled with a marker value beforehand, so that a value left alone can be told from one written.
 * Waits are counted where retries matter, which lets the retry rule be checked without spending
 * the time. Answers and cached thresholds persist between calls on one object, so the order of
 * steps inside a test matters.
 */
#include "tc/thermal/ipmi/operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sysman/bmc_layout.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ipmitest::ScriptedTransport;

// Hands out the test's transport, or none.
class GivenTransport : public IPMI::TransportFactory {
 public:
  // A null transport is accepted on purpose: create then returns null, which is how the tests
  // produce operations that have no path.
  explicit GivenTransport(boost::shared_ptr<IPMI::Transport> transport) : transport_(transport) {}
  boost::shared_ptr<IPMI::Transport> create() override { return transport_; }

 private:
  // The same transport is handed out at every create, so a test that keeps its own pointer can
  // change answers after the operations were built.
  boost::shared_ptr<IPMI::Transport> transport_;
};

// Counts the waits instead of waiting.
class CountedWaits : public CommonTimeOperations {
 public:
  // Returns at once and keeps the length asked for, so four waits of 5000 ms show up as four
  // entries of 5000.
  void sleep(std::uint32_t milliseconds) override { waits.push_back(milliseconds); }
  std::vector<std::uint32_t> waits;
};

// Members are initialised in the order they are declared, and operations is built from transport
// and time. It has to stay last, or it would be given pointers not yet constructed.
struct Facade {
  boost::shared_ptr<ScriptedTransport> transport{new ScriptedTransport};
  std::shared_ptr<CountedWaits> time = std::make_shared<CountedWaits>();
  IPMI::IPMI_Operations operations{
      boost::shared_ptr<IPMI::TransportFactory>(new GivenTransport(transport)),
      boost::shared_ptr<IPMI::CommandFactory>(new IPMI::CommandFactory),
      boost::shared_ptr<IPMI::EV_DataInterpreterFactory>(new IPMI::EV_DataInterpreterFactory),
      boost::shared_ptr<IPMI::SensorReadingHelper>(new IPMI::SensorReadingHelper), time};
  // Counts over the whole life of the facade, not since the last call, so a later expectation
  // includes the requests of earlier steps.
  std::size_t sent(std::uint8_t netFn, std::uint8_t command) const {
    std::size_t n = 0;
    // Both the network function and the command must match, since a command number alone is not
    // unique; the comparison adds 0 or 1.
    for (const auto& r : transport->requests) n += r.netFn == netFn && r.command == command;
    return n;
  }
};

// Order and repeats are kept, so an expectation of 278, 278 fails on a single 278 or on the same
// entries in another order.
std::vector<std::uint64_t> keys(const std::vector<EventStatus>& events) {
  std::vector<std::uint64_t> k;
  for (const EventStatus& e : events) k.push_back(e.getKey());
  return k;
}

// A Get SDR answer with a full temperature record: sensor number, entity, next id, M 1.
Bytes temperatureRecord(std::uint16_t id, std::uint16_t next, std::uint8_t number, std::uint8_t entity,
                        std::uint8_t instance = 1, std::uint8_t type = 0x01) {
  // Byte 0 is the completion code, bytes 1 and 2 the next record's id, and the 64 bytes of the
  // record itself start at index 3. An offset inside the record is therefore the index here less
  // 3.
  Bytes a(67, 0);
  // Ids travel low byte first: 0x0102 would be stored as 02, 01. A next id of 0xFFFF marks the
  // last record.
  a[1] = static_cast<std::uint8_t>(next);
  a[2] = static_cast<std::uint8_t>(next >> 8);
  a[3] = static_cast<std::uint8_t>(id);
  a[4] = static_cast<std::uint8_t>(id >> 8);
  a[6] = bmc::sdr::fullSensor;
  a[8] = 0x20;
  a[10] = number;
  a[11] = entity;
  a[12] = instance;
  a[15] = type;
  a[16] = 0x01;
  a[24] = 0x01;  // Deg.C
  // With M at 1 and B and the exponents at 0, the conversion returns the raw byte itself: 24 reads
  // as 24.0.
  a[27] = 1;
  return a;
}

TEST(IpmiOperationsTest, EmptyFactoriesAreRefusedAndAMissingPathIsReportedByEveryOperation) {
  boost::shared_ptr<IPMI::TransportFactory> none(new GivenTransport(nullptr));
  boost::shared_ptr<IPMI::CommandFactory> commands(new IPMI::CommandFactory);
  boost::shared_ptr<IPMI::EV_DataInterpreterFactory> interpreters(new IPMI::EV_DataInterpreterFactory);
  // All three pointers are null here, yet the message names the transport factory, so that one is
  // checked first.
  EXPECT_EQ(ipmitest::assertionMessage([&] { IPMI::IPMI_OperationsFactory(nullptr, nullptr, nullptr); }),
            "Invalid TransportFactoryPtr pointer in IPMI_OperationsFactory ctor.");
  EXPECT_EQ(ipmitest::assertionMessage([&] { IPMI::IPMI_OperationsFactory(none, nullptr, interpreters); }),
            "Invalid CommandFactoryPtr pointer in IPMI_OperationsFactory ctor.");
  EXPECT_EQ(ipmitest::assertionMessage([&] {
              IPMI::IPMI_Operations(none, commands, interpreters, nullptr);
            }),
            "Invalid SensorReadingHelperPtr pointer in IPMI_Operations ctor.");
  // The transport factory is a real object that yields null, so the operations factory has nothing
  // to refuse. The missing path shows only in the status of the operations it creates.
  IPMI::IPMI_OperationsFactory factory(none, commands, interpreters);
  boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
  ASSERT_TRUE(operations);
  EXPECT_TRUE(factory.getStatus().empty());
  EXPECT_EQ(keys(operations->getStatus()), std::vector<std::uint64_t>{302});
  // The refused command creation is the one entry.
  EXPECT_EQ(keys(operations->clearIML()), std::vector<std::uint64_t>{187});
  // Starts as true so that the false below proves the failed call wrote it. The conversion and
  // unit calls further down do the opposite and leave their outputs as they were.
  bool nubo = true;
  EXPECT_EQ(keys(operations->isNubo(nubo)), std::vector<std::uint64_t>{187});
  EXPECT_FALSE(nubo);
  EXPECT_EQ(keys(operations->setUID_DeviceState(1, 1)), std::vector<std::uint64_t>{187});
  double value = -1;
  EXPECT_EQ(keys(operations->convertSensorReading(1, 40, value)), std::vector<std::uint64_t>{187});
  EXPECT_EQ(value, -1);
  unsigned char units = 9;
  EXPECT_EQ(keys(operations->getSensorUnits(1, units)), std::vector<std::uint64_t>{187});
  EXPECT_EQ(units, 9);
}

TEST(IpmiOperationsTest, TheBootOrderAndRedundancyModeByTheVariablesAnswers) {
  Facade f;
  Optional<unsigned char> order;
  order = static_cast<unsigned char>(9);
  // Refused with C1h: the command's entry and the warning; the value stays.
  EXPECT_EQ(keys(f.operations.getBootOrder(2, 1, 0, order)), (std::vector<std::uint64_t>{442, 283}));
  ASSERT_TRUE(order.isValid());
  EXPECT_EQ(static_cast<unsigned char>(order), 9);
  // Completion code, sub-command, status, then the data length low byte first: 16 bytes follow.
  Bytes answer = {0x00, 0x04, 0x00, 16, 0};
  // The last 2 and 0x08 are what the query matches: bus 2, then device and function packed in one
  // byte as device times 8 plus function, so 1 * 8 + 0 = 0x08.
  const Bytes records = {0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0x08, 0};
  answer.insert(answer.end(), records.begin(), records.end());
  f.transport->answers[{0x36, 0x02}] = answer;
  EXPECT_TRUE(f.operations.getBootOrder(2, 1, 0, order).empty());
  ASSERT_TRUE(order.isValid());
  EXPECT_EQ(static_cast<unsigned char>(order), 2);
  // Function 1 would need the byte 0x09, which the data does not hold. An answer without a match
  // clears the old 2, whereas the refused request above kept the 9.
  const std::vector<EventStatus> missing = f.operations.getBootOrder(2, 1, 1, order);
  ASSERT_EQ(keys(missing), std::vector<std::uint64_t>{259});
  EXPECT_FALSE(order.isValid());
  const auto arguments = missing[0].getMessages()[0].getArguments();
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_EQ(arguments[2].asUnsignedChar(), 1);

  // The mode: the command's own entries are never the operation's.
  std::string mode = "before";
  // The variable is one byte long, and its value 0 gives the name Balanced.
  f.transport->answers[{0x36, 0x02}] = {0x00, 0x04, 0x00, 1, 0, 0x00};
  EXPECT_TRUE(f.operations.getPowerSupplyRedundancyMode(mode).empty());
  EXPECT_EQ(mode, "Balanced");
  // The refusal codes are told apart: 0xC7 ends in entry 187 and 0xFF in 283. Both leave the mode
  // alone.
  f.transport->answers[{0x36, 0x02}] = {0xC7};
  EXPECT_EQ(keys(f.operations.getPowerSupplyRedundancyMode(mode)), std::vector<std::uint64_t>{187});
  f.transport->answers[{0x36, 0x02}] = {0xFF};
  EXPECT_EQ(keys(f.operations.getPowerSupplyRedundancyMode(mode)), std::vector<std::uint64_t>{283});
  // The answer succeeds but carries two bytes for a one-byte variable, so it is rejected by its
  // length even though its first byte alone would be a valid mode.
  f.transport->answers[{0x36, 0x02}] = {0x00, 0x04, 0x00, 2, 0, 0x00, 0x00};
  EXPECT_EQ(keys(f.operations.getPowerSupplyRedundancyMode(mode)), std::vector<std::uint64_t>{185});
  EXPECT_EQ(mode, "Balanced");
}

TEST(IpmiOperationsTest, TheProductAndTheLight) {
  Facade f;
  bool nubo = false;
  // The second id differs only in its low byte and the third is the first with its bytes swapped,
  // so a test of one byte or a wrong byte order would be caught.
  for (std::uint16_t product : {0x2101, 0x2100, 0x0121}) {
    f.transport->answers[{0x06, 0x01}] = {0x00,
                                          0x20,
                                          0x01,
                                          0,
                                          0,
                                          0x02,
                                          0x02,
                                          0,
                                          0,
                                          0,
                                          static_cast<std::uint8_t>(product),
                                          static_cast<std::uint8_t>(product >> 8)};
    EXPECT_TRUE(f.operations.isNubo(nubo).empty());
    // The flag carries over between rounds: it is true after the first product and must be written
    // back to false for the second.
    EXPECT_EQ(nubo, product == 0x2101) << product;
  }
  // The light's status is the operation's, failures included.
  f.transport->answers[{0x36, 0x01}] = {0x00, 0x01, 0x00, 0x01, 0x01};
  EXPECT_TRUE(f.operations.setUID_DeviceState(1, 1).empty());
  // Only the fourth byte differs from the accepted answer, 0 instead of 1. The completion code is
  // still 0, so the failure is found in the data and not in the transfer.
  f.transport->answers[{0x36, 0x01}] = {0x00, 0x01, 0x00, 0x00, 0x01};
  EXPECT_EQ(keys(f.operations.setUID_DeviceState(1, 1)), std::vector<std::uint64_t>{442});
}

TEST(IpmiOperationsTest, ThresholdsAreCachedAndTheFixedLowerOneWins) {
  Facade f;
  // The mask 0x12 has bits 1 and 4 set, which makes the lower critical threshold (3) and the upper
  // critical one (90) readable. For this entity the lower result is still the table's 10, not the
  // sensor's 3.
  f.transport->answers[{0x04, 0x27}] = {0x00, 0x12, 0, 3, 0, 0, 90, 0};
  Optional<unsigned char> lower, upper;
  EXPECT_TRUE(f.operations.getSensorLowerThreshold(5, 0x03, lower).empty());
  ASSERT_TRUE(lower.isValid());
  EXPECT_EQ(static_cast<unsigned char>(lower), 10);
  EXPECT_TRUE(f.operations.getSensorUpperThreshold(5, 0x03, upper).empty());
  ASSERT_TRUE(upper.isValid());
  EXPECT_EQ(static_cast<unsigned char>(upper), 90);
  // The lower call already stored both thresholds under sensor number 5, so the upper call sent
  // nothing.
  EXPECT_EQ(f.sent(0x04, 0x27), 1u);
  // An entity past the fixed table: the sensor's own; none readable is a warning.
  f.transport->answers[{0x04, 0x27}] = {0x00, 0x00, 0, 0, 0, 0, 0, 0};
  // A new sensor number is needed for each new answer: asking for sensor 5 again would return the
  // cached values and never see the changed script.
  const std::vector<EventStatus> none = f.operations.getSensorLowerThreshold(6, 0x90, lower);
  EXPECT_EQ(keys(none), std::vector<std::uint64_t>{268});
  EXPECT_EQ(none[0].getCategory(), warningCategory);
  // A refused request caches nothing: the next call asks again.
  f.transport->answers[{0x04, 0x27}] = {0xCB};
  EXPECT_EQ(keys(f.operations.getSensorUpperThreshold(7, 0x03, upper)), std::vector<std::uint64_t>{187});
  EXPECT_EQ(keys(f.operations.getSensorUpperThreshold(7, 0x03, upper)), std::vector<std::uint64_t>{187});
  // One request for sensor 5, one for sensor 6 and two for sensor 7, whose refusals were not
  // stored.
  EXPECT_EQ(f.sent(0x04, 0x27), 4u);
}

TEST(IpmiOperationsTest, AReadingIsTriedFourTimesAndConvertedByItsRecord) {
  Facade f;
  f.transport->answers[{0x0A, 0x23}] = temperatureRecord(1, 0xFFFF, 8, 0x27);
  // In the status byte 0x60, bit 6 says scanning is on and bit 5 says the reading is unavailable.
  // The 24 beside it must therefore not be used.
  f.transport->answers[{0x04, 0x2D}] = {0x00, 24, 0x60, 0, 0};
  double reading = -1;
  EXPECT_EQ(keys(f.operations.getSensorReading(1, 8, reading)), (std::vector<std::uint64_t>{278, 278}));
  EXPECT_EQ(f.sent(0x04, 0x2D), 4u);
  // Four tries give four waits, so there is also a wait after the last failed try.
  EXPECT_EQ(f.time->waits, std::vector<std::uint32_t>(4, 5000));
  EXPECT_EQ(reading, -1);

  // The record belongs to sensor 8, so asking for sensor 9 by the same record id is a mismatch
  // with an entry of its own, different from an unavailable reading.
  EXPECT_EQ(keys(f.operations.getSensorReading(1, 9, reading)), std::vector<std::uint64_t>{277});
  EXPECT_EQ(reading, -1);

  // 0x40 keeps scanning on and clears the unavailable bit, so the same raw 24 now counts.
  f.transport->answers[{0x04, 0x2D}] = {0x00, 24, 0x40, 0, 0};
  EXPECT_TRUE(f.operations.getSensorReading(1, 8, reading).empty());
  EXPECT_EQ(reading, 24.0);
  // A disabled scan gives no value even with a reading.
  f.transport->answers[{0x04, 0x2D}] = {0x00, 25, 0x00, 0, 0};
  // Reset because the successful call left 24.0, which would hide whether the next call wrote
  // anything.
  reading = -1;
  EXPECT_EQ(keys(f.operations.getSensorReading(1, 8, reading)), (std::vector<std::uint64_t>{470, 278}));
  EXPECT_EQ(reading, -1);
}

TEST(IpmiOperationsTest, ARawByteIsConvertedByItsRecordsFactors) {
  Facade f;
  Bytes record = temperatureRecord(1, 0xFFFF, 8, 0x27);
  // With M 2 and B 5 the raw 40 becomes 2 * 40 + 5 = 85. The exponents stay 0 and scale nothing.
  record[27] = 2;  // M
  record[29] = 5;  // B
  f.transport->answers[{0x0A, 0x23}] = record;
  double value = -1;
  EXPECT_TRUE(f.operations.convertSensorReading(1, 40, value).empty());
  EXPECT_EQ(value, 85.0);
  // A record that cannot be read gives no value.
  f.transport->answers[{0x0A, 0x23}] = {0xCB};
  value = -1;
  EXPECT_FALSE(f.operations.convertSensorReading(1, 40, value).empty());
  EXPECT_EQ(value, -1);
}

TEST(IpmiOperationsTest, ASensorsUnitIsTheOneItsRecordNames) {
  Facade f;
  Bytes record = temperatureRecord(1, 0xFFFF, 8, 0x27);
  record[24] = 0x02;  // Deg.F
  f.transport->answers[{0x0A, 0x23}] = record;
  unsigned char units = 0;
  EXPECT_TRUE(f.operations.getSensorUnits(1, units).empty());
  EXPECT_EQ(units, 2);
  // A record that cannot be read leaves the unit as it was.
  f.transport->answers[{0x0A, 0x23}] = {0xCB};
  // A marker unlike the 2 just read, so that neither a kept old result nor a cleared one passes
  // for an untouched argument.
  units = 9;
  EXPECT_FALSE(f.operations.getSensorUnits(1, units).empty());
  EXPECT_EQ(units, 9);
}

TEST(IpmiOperationsTest, TheWalkEndsAtTheLastRecordAFailureOrARecordSeenTwice) {
  // In the second chain record 0 is dropped for sensor number 0xFF, record 1 for the high bit in
  // its instance 0x81, and record 2 for type 4 instead of 1. Each one's next id is still followed,
  // so the walk reaches sensor 7. In the last two chains the sensors found before the failure stay
  // in the result.
  struct Case {
    const char* what;
    std::vector<Bytes> chain;  // answers by record id 0, 1, ...
    std::vector<unsigned char> numbers;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"one record", {temperatureRecord(0, 0xFFFF, 4, 3)}, {4}, {}},
      {"skipped ones followed",
       {temperatureRecord(0, 1, 0xFF, 3), temperatureRecord(1, 2, 5, 3, 0x81), temperatureRecord(2, 3, 6, 4, 1, 0x04),
        temperatureRecord(3, 0xFFFF, 7, 3)},
       {7},
       {}},
      {"a loop", {temperatureRecord(0, 1, 4, 3), temperatureRecord(1, 0, 5, 3)}, {4, 5}, {267}},
      {"a failure midway", {temperatureRecord(0, 1, 4, 3), {0xCB}}, {4}, {442, 267}},
  };
  for (const Case& c : cases) {
    Facade f;
    // Available at the first try, so that no wait entries arise while the walk fills in each
    // record.
    f.transport->answers[{0x04, 0x2D}] = {0x00, 24, 0x40, 0, 0};
    // Mask 0x10 leaves only the upper critical threshold readable, the 80 checked on every record
    // below.
    f.transport->answers[{0x04, 0x27}] = {0x00, 0x10, 0, 0, 0, 0, 80, 0};
    // The script holds one answer per command, but a walk needs a different one per record id, so
    // the hook swaps the answer in as each request arrives.
    f.transport->onRequest = [&f, &c](std::uint8_t netFn, std::uint8_t command, const ByteBuffer& request) {
      if (netFn == 0x0A && command == 0x23) {
        // The request starts with two reservation bytes, then the record id low byte first. The
        // shift binds tighter than the or, so the high byte alone is moved.
        const std::size_t id = request[2] | request[3] << 8;
        // An id past the chain is refused, so a walk that runs on ends in a failure instead of
        // being fed the last record again.
        f.transport->answers[{0x0A, 0x23}] = id < c.chain.size() ? c.chain[id] : Bytes{0xCB};
      }
    };
    std::vector<IPMI::SensorDeviceRecord> records;
    EXPECT_EQ(keys(f.operations.getTemperatureSensorDeviceRecords(records)), c.events) << c.what;
    // Stops the test on a wrong count, because the loop below indexes the expected numbers by the
    // position in the records.
    ASSERT_EQ(records.size(), c.numbers.size()) << c.what;
    for (std::size_t k = 0; k < records.size(); ++k) {
      EXPECT_EQ(records[k].sensorNumber, c.numbers[k]) << c.what;
      // Numbering follows the sensors kept, not the record ids: sensor 7 sits in record 3 but is
      // device 1.
      EXPECT_EQ(records[k].deviceNumber, k + 1) << c.what;
      EXPECT_EQ(records[k].entityName, "CPU");
      EXPECT_EQ(records[k].sensorUnitsName, "Deg.C");
      ASSERT_TRUE(records[k].thresholdValues.upperCritical.isValid());
      EXPECT_EQ(static_cast<unsigned char>(records[k].thresholdValues.upperCritical), 80);
    }
  }
}

TEST(IpmiOperationsTest, TheDefaultMachinesSensorsByType) {
  // Declared first because the operations make their transport when they are created, and the
  // machine has to be in place by then.
  ipmitest::BmcInPlace machine;
  IPMI::IPMI_OperationsFactory factory;
  auto time = std::make_shared<CountedWaits>();
  factory.setTimeOperations(time);
  boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
  EXPECT_TRUE(operations->getStatus().empty());
  std::vector<IPMI::SensorDeviceRecord> temperatures, fans, supplies;
  EXPECT_TRUE(operations->getTemperatureSensorDeviceRecords(temperatures).empty());
  const std::vector<std::string> names = {"Ambient", "CPU 1", "CPU 2", "Memory Zone", "I/O Zone", "PSU Zone",
                                          "Chipset Zone", "System Board"};
  ASSERT_EQ(temperatures.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(temperatures[k].sensorID_String, names[k]);
    EXPECT_EQ(temperatures[k].deviceNumber, k + 1);
    EXPECT_TRUE(temperatures[k].readingAvailable);
  }
  // The entity name comes from the kind of entity and is shared by both processors; the sensor's
  // own string, CPU 1, tells them apart.
  EXPECT_EQ(temperatures[1].entityName, "CPU");
  double reading = 0;
  EXPECT_TRUE(operations->getSensorReading(temperatures[0].recordID, temperatures[0].sensorNumber, reading).empty());
  EXPECT_EQ(reading, 24.0);
  Optional<unsigned char> upper;
  EXPECT_TRUE(
      operations->getSensorUpperThreshold(temperatures[0].sensorNumber, temperatures[0].entityID, upper).empty());
  ASSERT_TRUE(upper.isValid());
  EXPECT_EQ(static_cast<unsigned char>(upper), 42);
  double upperValue = 0;
  EXPECT_TRUE(operations->convertSensorReading(temperatures[0].recordID, 42, upperValue).empty());
  EXPECT_EQ(upperValue, 42.0);

  EXPECT_TRUE(operations->getFanSensorDeviceRecords(fans).empty());
  ASSERT_EQ(fans.size(), 6u);
  EXPECT_EQ(fans[1].deviceNumber, 2);  // the entity instance
  EXPECT_EQ(fans[0].sensorUnitsName, "RPM");
  // A raw byte ends at 255, so 4100 can only come out if the fan record's factors are applied.
  EXPECT_TRUE(operations->getSensorReading(fans[0].recordID, fans[0].sensorNumber, reading).empty());
  EXPECT_EQ(reading, 4100.0);

  EXPECT_TRUE(operations->getPowerSupplyDeviceRecords(supplies).empty());
  ASSERT_EQ(supplies.size(), 2u);
  EXPECT_EQ(supplies[0].entityName, "Power Supply");
  // Both supplies say they are present, at the first try, and working: their reading byte is not 0, as
  // the health driver's slots say (a 0 reads as input voltage lost).
  EXPECT_TRUE(supplies[0].readingAvailable);
  EXPECT_NE(supplies[0].sensorReading, 0);
  EXPECT_NE(supplies[1].sensorReading, 0);
  // Covers all calls above: no sensor of the default machine needed a second try.
  EXPECT_TRUE(time->waits.empty());
}


// The default machine with its controller changed: attributes added to its bmc element and faults
// before its end.
struct ChangedDefault {
  // The copy lives as long as this object. Tests declare it before the machine that uses its path,
  // so it is destroyed after that machine.
  testsupport::TempDir dir{"thermalbmc"};
  ChangedDefault(const std::string& attributes, const std::string& faults, const std::string& health = "") {
    std::filesystem::copy(thermaltest::defaultMachineDirectory(), dir.path, std::filesystem::copy_options::recursive);
    std::ifstream in(dir.file("machine.xml"));
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same file is rewritten below, so the reader is closed first.
    in.close();
    // If the element is not found, replace throws out_of_range, so a changed machine file fails
    // the test instead of letting it run on an unmodified controller. The same holds for the two
    // replacements after it.
    text.replace(text.find("<bmc "), 5, "<bmc " + attributes + " ");
    text.replace(text.find("</bmc>"), 6, faults + "</bmc>");
    text.replace(text.find("<healthDriver "), 14, "<healthDriver " + health + " ");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test opens the directory.
    std::ofstream(dir.file("machine.xml")) << text;
  }
};

// A supply whose reading is unavailable is asked four times, 5 s apart on the clock.
TEST(IpmiOperationsTest, AnUnavailableReadingIsTriedFourTimes) {
  // The faults argument is inserted as plain text before the end of the controller element, so it
  // can add a third supply as well as a fault.
  ChangedDefault changed("", "<sensor recordId=\"60\" number=\"34\" type=\"8\" entityId=\"10\" entityInstance=\"3\" "
                             "reading=\"Unknown\" analog=\"0\" name=\"Power Supply 3\"/>");
  ipmitest::BmcInPlace machine(changed.dir.path);
  IPMI::IPMI_OperationsFactory factory;
  auto time = std::make_shared<CountedWaits>();
  factory.setTimeOperations(time);
  boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
  std::vector<IPMI::SensorDeviceRecord> supplies;
  operations->getPowerSupplyDeviceRecords(supplies);
  ASSERT_EQ(supplies.size(), 3u);
  EXPECT_TRUE(supplies[1].readingAvailable);
  EXPECT_FALSE(supplies[2].readingAvailable);
  // All four waits belong to the third supply; the two working ones add none. The supply is still
  // listed, only marked as having no reading.
  EXPECT_EQ(time->waits, std::vector<std::uint32_t>(4, 5000));
}

TEST(IpmiOperationsTest, WithoutTheHealthDriverTheOperationsTellThereIsNoPath) {
  ChangedDefault changed("", "", "present=\"no\"");
  ipmitest::BmcInPlace machine(changed.dir.path);
  IPMI::IPMI_OperationsFactory factory;
  boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
  const std::vector<EventStatus> status = operations->getStatus();
  ASSERT_EQ(keys(status), std::vector<std::uint64_t>{302});
  // The entry's argument names the kind of path found, here none at all.
  EXPECT_EQ(status[0].getMessages()[0].getArguments()[0].asString(), "NONE");
  std::vector<IPMI::SensorDeviceRecord> fans;
  EXPECT_TRUE(containsFailure(operations->getFanSensorDeviceRecords(fans)));
  EXPECT_TRUE(fans.empty());
}

TEST(IpmiOperationsTest, TheControllersFaultsEndTheWalkWithAReasonNeverAHang) {
  // A fault's length counts the bytes after the completion code. Ten bytes reach the sensor number
  // but not the sensor type, five bytes further on, so no record can match type 1. In the loop
  // case all 8 sensors are kept and the repeated id is still reported.
  struct Case {
    const char* attributes;
    const char* faults;
    std::size_t temperatures;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"sdrLoop=\"yes\"", "", 8, {267}},
      // A controller with only its own records is walked through them.
      {"sdr=\"device\"", "", 8, {}},
      // The walk reads whole records from offset 0, which needs no reservation.
      {"reserveCancels=\"always\"", "", 8, {}},
      {"", "<fault netFn=\"0x0A\" command=\"0x23\" replyNetFn=\"request\"/>", 0, {254}},
      // The refused read and its unreadable fields.
      {"", "<fault netFn=\"0x0A\" command=\"0x23\" code=\"0xC5\"/>", 0, {442, 267}},
      // Answers cut short leave the records' later fields empty: no sensor of the type, no overread.
      {"", "<fault netFn=\"0x0A\" command=\"0x23\" length=\"10\"/>", 0, {}},
  };
  for (const Case& c : cases) {
    ChangedDefault changed(c.attributes, c.faults);
    ipmitest::BmcInPlace machine(changed.dir.path);
    IPMI::IPMI_OperationsFactory factory;
    factory.setTimeOperations(std::make_shared<CountedWaits>());
    std::vector<IPMI::SensorDeviceRecord> temperatures;
    // The operations object is a temporary that lasts to the end of this statement; the status
    // entries and records are held by value and outlive it.
    const std::vector<EventStatus> result = factory.create()->getTemperatureSensorDeviceRecords(temperatures);
    EXPECT_EQ(keys(result), c.events) << c.attributes << c.faults;
    EXPECT_EQ(temperatures.size(), c.temperatures) << c.attributes << c.faults;
  }
}

}  // namespace

namespace {

// A controller whose answers stop short: what an answer did not carry is never read as a value, so a
// threshold it left out is no threshold and a variable's length without its data is no data.
TEST(IpmiOperationsTest, WhatAShortAnswerLeftOutIsNoValue) {
  {
    // Mask and lower non-critical threshold only: the upper critical one of the mask did not come.
    ChangedDefault changed("", "<fault netFn=\"0x04\" command=\"0x27\" length=\"2\"/>");
    ipmitest::BmcInPlace machine(changed.dir.path);
    IPMI::IPMI_OperationsFactory factory;
    boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
    Optional<unsigned char> upper;
    const std::vector<EventStatus> result = operations->getSensorUpperThreshold(8, 39, upper);
    // The held byte is widened to int for the message, since an unsigned char would print as a
    // character.
    EXPECT_FALSE(upper.hasValue()) << (upper.heldValue() ? int{*upper.heldValue()} : -1);
    // The same warning as for a sensor with no readable threshold: a mask bit without its byte
    // counts as unreadable.
    EXPECT_EQ(keys(result), std::vector<std::uint64_t>{268});
  }
  {
    // Sub-command, status and the low byte of the length: the variable's one byte did not come.
    ChangedDefault changed("", "<fault netFn=\"0x36\" command=\"0x02\" length=\"3\"/>");
    ipmitest::BmcInPlace machine(changed.dir.path);
    IPMI::IPMI_OperationsFactory factory;
    boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
    std::string mode = "unchanged";
    const std::vector<EventStatus> result = operations->getPowerSupplyRedundancyMode(mode);
    EXPECT_EQ(mode, "unchanged");
    EXPECT_TRUE(containsFailure(result));
  }
  {
    // Cut before the factors M and B: CPU 1's 38 degrees are no reading, not 0.
    ChangedDefault changed("", "<fault netFn=\"0x0A\" command=\"0x23\" length=\"26\"/>");
    ipmitest::BmcInPlace machine(changed.dir.path);
    IPMI::IPMI_OperationsFactory factory;
    boost::shared_ptr<IPMI::IPMI_Operations> operations = factory.create();
    double reading = -1;
    // Record 2 is read whole as far as the units, 26 bytes after the completion code, while M
    // would be the 27th. The raw value arrives, but without its factors the call fails and the
    // marker stays.
    const std::vector<EventStatus> result = operations->getSensorReading(2, 1, reading);
    EXPECT_EQ(reading, -1);
    EXPECT_TRUE(containsFailure(result));
  }
}

}  // namespace
