// One discovery over a scripted machine, with the real searches, reporter, list factory, identifiers and
// repository: the order of statuses and devices, each kind present, absent, failing or broken, the
// per-record rules, a second sensor of one number, and a cancel.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/discovery/devicereporter.h"
#include "tc/thermal/discovery/discoveryoperations.h"
#include "tc/thermal/discovery/discoverytestsupport.h"
#include "tc/thermal/discovery/thermalbenchdiscoveryalgorithm.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/modules/idmodule.h"
#include "tc/thermal/modules/modulestestsupport.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/tests/algorithmsupport.h"
#include "testsupport.h"

namespace {

using namespace discoverytest;

// Runs the real algorithm over a scripted machine. The repository and the facade write to the same
// log, which is what lets a test check the order of statuses against added devices.
class Discovery : public ::testing::Test {
 protected:
  // The flag decides whether the scripted diagnostic configuration exists; a derived fixture
  // passes false to make the lists that need it fail.
  explicit Discovery(bool diagConfigExists = true)
      : properties_(new ScriptedPropertyFactory),
        repository_(new LoggingRepository(log_)),
        generator_(new DeviceIdentifierGenerator),
        algorithm_(boost::shared_ptr<thermalbench::ThermalbenchDiscoveryOperations>(
                       new thermalbench::ThermalbenchDiscoveryOperations(
                           boost::shared_ptr<thermalbench::DeviceOperationsFactory>(new ScriptedDevices(machine_)))),
                   boost::shared_ptr<thermalbench::ThermalbenchDeviceReporter>(new thermalbench::ThermalbenchDeviceReporter(
                       properties_,
                       boost::shared_ptr<thermalbench::ReportedPropertyListFactory>(
                           new thermalbench::ThermalbenchReportedPropertyListFactory(
                               boost::shared_ptr<DiagConfigFileReader>(new DiagConfigFileReader(
                                   boost::shared_ptr<TextFileAccessor>(new ConfigText("<diagConfig/>", diagConfigExists)))))),
                       generator_)),
                   repository_) {}

  // Clears only the log. The repository, the identifier counters and the machine keep their state,
  // so a test that finds devices again must clear the repository and reset the generator first.
  // When the run throws, received_ keeps its earlier contents, while log_ holds what was written
  // up to that point.
  Log run() {
    log_.clear();
    LoggingFacade facade(log_);
    algorithm_.run(facade);
    received_ = facade.received;
    return log_;
  }

  // Members are constructed in the order of declaration, so the machine, the log, the repository
  // and the generator must stay above the algorithm, whose construction uses them.
  Machine machine_ = Machine::full();
  Log log_;
  std::vector<EventStatus> received_;
  boost::shared_ptr<ScriptedPropertyFactory> properties_;
  boost::shared_ptr<LoggingRepository> repository_;
  boost::shared_ptr<DeviceIdentifierGenerator> generator_;
  thermalbench::ThermalbenchDiscoveryAlgorithm algorithm_;
};

// One search's status line and the devices of its kind, in the order the run handles the kinds.
struct Block {
  Kind kind;
  // A step without events logs "status"; one with an event logs its number as well, such as
  // "status 300".
  std::string status;
  Log devices;
};

Log joined(const std::vector<Block>& blocks) {
  Log log;
  for (const Block& block : blocks) {
    log.push_back(block.status);
    log.insert(log.end(), block.devices.begin(), block.devices.end());
  }
  return log;
}

// The order is that of the run, and a group comes after its members. Tests below rely on
// positions: supplies are at index 3, the service interface at index 7, and the first three kinds
// flatten to nine log entries (2 + 3 + 4).
const std::vector<Block> fullMachine = {
    {Kind::bmc, "status", {"+bmcDevice1"}},
    {Kind::temperature, "status", {"+temp1", "+temp2"}},
    {Kind::fan, "status", {"+fanSlot1", "+fanSlot2", "+fanGroup1"}},
    {Kind::powerSupply, "status", {"+powerSlot1", "+powerSlot2", "+powerSupplyGroup1"}},
    {Kind::pic, "status", {"+powerManagementPIC1"}},
    {Kind::uid, "status", {"+uidDevice1"}},
    {Kind::healthLED, "status", {"+internalHealthLED_Device1"}},
    {Kind::dsi, "status", {"+discoveryServiceInterface1"}},
};

// Each value is one that the kind's search or report takes as nothing there: an empty list, a
// default record, or a text such as version "0.0". No failure is scripted, so the status stays
// clean.
void makeAbsent(Machine& machine, Kind kind) {
  switch (kind) {
    case Kind::bmc: machine.bmcName = "Not available"; break;
    case Kind::temperature: machine.temperatureSensors.clear(); break;
    case Kind::fan: machine.fans.clear(); break;
    case Kind::powerSupply: machine.supplies.clear(); break;
    case Kind::pic: machine.picVersion = "0.0"; break;
    case Kind::uid: machine.uid = thermalbench::UID_DeviceRecord(); break;
    case Kind::healthLED: machine.ledName = "Not available"; break;
    case Kind::dsi: machine.dsiSupport = "invalid"; break;
  }
}

// These searches fill the caller's records directly and have no found flag, so records filled
// before a failure survive it. The other kinds set their flag only when the status holds no
// failure.
bool isListKind(Kind kind) {
  return kind == Kind::temperature || kind == Kind::fan || kind == Kind::powerSupply || kind == Kind::uid;
}

TEST_F(Discovery, EachKindsStatusReachesTheFacadeBeforeItsDevicesInTheFixedOrder) {
  EXPECT_EQ(run(), joined(fullMachine));
  EXPECT_EQ(repository_->getDiscoveredDevice("fanGroup1").getPropertyValue("fansAvailable"), "2");
  EXPECT_EQ(repository_->getDiscoveredDevice("powerSupplyGroup1").getPropertyValue("powerSupplyCount"), "2");
  EXPECT_EQ(repository_->getDiscoveredDevice("bmcDevice1").getPropertyValue("bmcDeviceName"), "Xmc");
  // Discovery links no devices.
  EXPECT_TRUE(repository_->getParents("fanSlot1").empty());
  EXPECT_TRUE(repository_->getChildren("fanGroup1").empty());

  // A machine without any of them still gives eight statuses.
  for (const Block& block : fullMachine) makeAbsent(machine_, block.kind);
  // The repository still holds the first run's devices, but nothing is added this time, so no
  // identifier can clash.
  EXPECT_EQ(run(), Log(8, "status"));
}

TEST_F(Discovery, AKindAbsentFailingOrBrokenLosesOnlyItsOwnDevicesWithItsEvent) {
  // Absent means a clean answer of nothing, failing a returned failure event, and broken an
  // exception thrown by the device, which the search turns into an event.
  enum Mode { absent, failing, broken };
  for (const Block& changed : fullMachine) {
    for (Mode mode : {absent, failing, broken}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(changed.kind)) + " mode " + std::to_string(mode));
      machine_ = Machine::full();
      std::vector<Block> expected = fullMachine;
      // Subtracting the addresses gives the kind's index in fullMachine, and the copy has the same
      // order. For the fans that is 2, so only expected[2] changes.
      Block& block = expected[&changed - &fullMachine[0]];
      // A list keeps what the device handed back together with its failure; a single device is not found.
      const bool keepsDevices = mode != absent && isListKind(changed.kind);
      // With failing fans the block becomes "status 300", "+fanSlot1", "+fanSlot2", "+fanGroup1":
      // the status changes and the devices stay.
      if (!keepsDevices) block.devices.clear();
      if (mode == absent) makeAbsent(machine_, changed.kind);
      if (mode == failing) {
        machine_.statuses[changed.kind] = {failureEvent(300)};
        block.status = "status 300";
      }
      if (mode == broken) {
        machine_.throwing[changed.kind] = "no answer";
        block.status = "status " + std::to_string(err::caughtExceptionEvent);
      }
      // Eight kinds in three modes make 24 runs on one fixture. Without the reset the counted
      // names would go on from the last run, and without the clear a stored temp1 would be refused
      // as a duplicate.
      generator_->reset();
      repository_->clear();
      EXPECT_EQ(run(), joined(expected));
    }
  }
}

TEST_F(Discovery, RecordsBecomeDevicesOnlyByTheirKindsRule) {
  machine_.temperatureSensors = {sensor(1), sensor(2, 1, true, true), sensor(3)};
  // The first two fans give no device and the other three do, which is why the group below counts
  // 3.
  machine_.fans = {sensor(1, 0x01), sensor(2, 0x0A, false), sensor(3), sensor(4), sensor(5)};
  // Slots are numbered as they are reported, not by position: the first record is left out and the
  // second still becomes powerSlot1, whereas sensors keep their own numbers.
  machine_.supplies = {supply("Not Installed"), supply("not installed"), supply("Ok")};
  const Log log = run();
  const Log expected = {"status", "+bmcDevice1",
                        // The skipped sensor leaves a gap in the numbers.
                        "status", "+temp1", "+temp3",
                        "status", "+fanSlot3", "+fanSlot4", "+fanSlot5", "+fanGroup1",
                        // Only the exact text marks an empty slot.
                        "status", "+powerSlot1", "+powerSlot2", "+powerSupplyGroup1"};
  // Stops the test here if the log is too short, since the range built next would read past its
  // end.
  ASSERT_GE(log.size(), expected.size());
  // Only the head is compared; the kinds after the supplies are unchanged in this test.
  EXPECT_EQ(Log(log.begin(), log.begin() + expected.size()), expected);
  EXPECT_EQ(repository_->getDiscoveredDevice("fanGroup1").getPropertyValue("fansAvailable"), "3");

  // No reported fan and no installed supply: no group either.
  machine_.fans = {sensor(1, 0x01), sensor(2, 0x0A, false)};
  machine_.supplies = {supply("Not Installed")};
  repository_->clear();
  generator_->reset();
  run();
  for (const char* group : {"fanGroup1", "powerSupplyGroup1", "powerSlot1", "fanSlot1"})
    EXPECT_FALSE(repository_->hasDiscoveredDevice(group)) << group;
}

// The repository refuses the second device of an identifier by throwing. That costs one record its
// place and adds an event, and the loop continues with the next record.
TEST_F(Discovery, ASecondSensorOfOneNumberIsSkippedWithItsEventAndTheRestGoOn) {
  machine_.temperatureSensors = {sensor(2), sensor(2), sensor(4)};
  machine_.fans = {sensor(1), sensor(1)};
  const std::string event = "status " + std::to_string(err::caughtExceptionEvent);
  Log expected = joined(fullMachine);
  const Log head = {"status", "+bmcDevice1", "status", "+temp2", event, "+temp4",
                    // The fan counted once, as the repository holds it.
                    "status", "+fanSlot1", event, "+fanGroup1"};
  // The nine entries of the controller, the sensors and the fans give way to the ten of head; the
  // remaining kinds must appear exactly as on a full machine.
  expected.erase(expected.begin(), expected.begin() + 9);
  expected.insert(expected.begin(), head.begin(), head.end());
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(repository_->getDiscoveredDevice("fanGroup1").getPropertyValue("fansAvailable"), "1");
  // One event comes from the sensors and one from the fans. Sensors are handled first, so the
  // first event names temp2.
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].getMessages().at(0).getArguments().at(0).asString(),
            "DiscoveryRepositoryImpl::addDiscoveredDevice(): a device with identifier 'temp2' already exists.");
}

class DiscoveryWithoutDiagConfig : public Discovery {
 protected:
  DiscoveryWithoutDiagConfig() : Discovery(false) {}
};

TEST_F(DiscoveryWithoutDiagConfig, ADeviceThatCannotBeReportedIsSkippedWithItsEvent) {
  // The slot and interface lists ask for factory mode, which needs diagconfig.xml; the other kinds do not.
  const std::string event = "status " + std::to_string(err::caughtExceptionEvent);
  std::vector<Block> expected = fullMachine;
  // Both slots fail separately, each with its own event, and no group follows because no slot was
  // added.
  expected[3].devices = {event, event};
  expected[7].devices = {event};
  EXPECT_EQ(run(), joined(expected));
  // The first event received belongs to the first power slot, as the kinds before it report
  // cleanly.
  EXPECT_NE(received_.at(0).getMessages().at(0).getArguments().at(0).asString().find("File does not exist"),
            std::string::npos);
}

// A light a killed run left noted whose put-back throws (here the scripted light answers no set) is still
// found, its search with no event: the note stays for the next identification.
TEST_F(Discovery, ALightWhosePutBackThrowsIsFoundAndStaysNoted) {
  // The note is a real file that the health light's search looks for once it has found the light.
  const std::string note = thermalbench::healthLightMarkFile();
  ASSERT_TRUE(platform::writeFileAtomic(note, "lit\n"));
  EXPECT_EQ(run(), joined(fullMachine));
  EXPECT_TRUE(platform::fileExists(note));
  // Removed by hand, because the run leaves it in place and a later test would otherwise start
  // with a light noted.
  platform::removeFile(note);
}

TEST_F(Discovery, ACancelInASearchOrAReportEndsTheRunThere) {
  machine_.canceling.insert(Kind::fan);
  // run() returns nothing when it throws, so the checks below read log_ directly.
  EXPECT_THROW(run(), Canceled);
  // The fan search's status is missing too: the cancel left the search before a status could reach
  // the facade.
  EXPECT_EQ(log_, (Log{"status", "+bmcDevice1", "status", "+temp1", "+temp2"}));
  // No supply operations were even created, which shows that each search starts only after the
  // kinds before it are done.
  EXPECT_EQ(machine_.made[Kind::powerSupply], 0);

  machine_ = Machine::full();
  repository_->clear();
  generator_->reset();
  // This cancel comes from building a device's properties, so it strikes after a search has
  // succeeded.
  properties_->cancel = true;
  EXPECT_THROW(run(), Canceled);
  // The controller needs no property operations; the first sensor does.
  EXPECT_EQ(log_, (Log{"status", "+bmcDevice1", "status"}));
}

TEST_F(Discovery, EveryIdCommandOfOneComponentLifeNamesTheDevicesAsTheFirstDid) {
  testsupport::TempWriteDir writeDir("thermaldiscovery");
  thermaltest::Catalog catalog;
  thermaltest::Events events(writeDir.path, "<events/>");
  CommonFileSystemOperations fileSystem(boost::shared_ptr<FileSystemOperationsHelper>(new PosixFileSystemOperationsHelper));
  XML_DiscoveryRepositoryDataSource dataSource;
  thermaltest::DeviceNames devices(*repository_);
  // The module works on the fixture's own algorithm, repository and generator, so whatever one
  // command leaves in them is there when the next begins.
  PellixTC_ID_Module id(catalog.stringifier(), events.table(), algorithm_, *repository_, *generator_, dataSource, devices,
                        fileSystem);
  const std::string first = id.run("<id/>");
  EXPECT_EQ(first.find("<error"), std::string::npos) << first;
  for (const char* name : {"bmcDevice1", "temp2", "fanGroup1", "powerSlot2", "discoveryServiceInterface1"})
    EXPECT_NE(first.find("name=\"" + std::string(name) + "\""), std::string::npos) << name << first;
  // Neither the stored sensors nor the counters of the first run reach the second.
  EXPECT_EQ(id.run("<id/>"), first);
}

// The run's narration on the trace tier: every entry and exit line of the discovery's own operations
// names the class, then the operation as the compiler names it, qualified again with its class.
TEST_F(Discovery, EntryAndExitLinesNameTheClassThenTheQualifiedOperation) {
  std::ostringstream trace;
  dbg::setDestination(dbg::traceTier, &trace);
  run();
  // The stream is local to this test, so the tier must let go of it before it is destroyed.
  dbg::setDestination(dbg::traceTier, nullptr);
  const std::string classes[] = {"thermalbench::ThermalbenchDiscoveryAlgorithm", "thermalbench::ThermalbenchDiscoveryOperations",
                                 "thermalbench::ThermalbenchDeviceReporter",
                                 "thermalbench::ThermalbenchReportedPropertyListFactory"};
  // A set holds a repeated line once, so an operation traced for two slots still counts as 1
  // below.
  std::set<std::string> lines;
  std::istringstream in(trace.str());
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 5, ">>>> ") != 0 && line.compare(0, 5, "<<<< ") != 0) continue;
    for (const std::string& owner : classes) {
      // Position 5 is just after the marker and its space; the 2 added to the length covers the
      // "::" after the class.
      if (line.compare(5, owner.size() + 2, owner + "::") != 0) continue;
      lines.insert(line);
      const std::string operation = line.substr(5 + owner.size() + 2);
      // What remains must begin with the class again, giving the class twice in the whole line.
      EXPECT_EQ(operation.compare(0, owner.size() + 2, owner + "::"), 0) << line;
      // A parenthesis or a space would mean that a parameter list or a return type had stayed in
      // the name.
      EXPECT_EQ(operation.find_first_of("( "), std::string::npos) << line;
    }
  }
  for (const char* expected :
       {">>>> thermalbench::ThermalbenchDiscoveryAlgorithm::thermalbench::ThermalbenchDiscoveryAlgorithm::run",
        "<<<< thermalbench::ThermalbenchDiscoveryAlgorithm::thermalbench::ThermalbenchDiscoveryAlgorithm::run",
        ">>>> thermalbench::ThermalbenchDiscoveryOperations::thermalbench::ThermalbenchDiscoveryOperations::findBMC_Device",
        "<<<< thermalbench::ThermalbenchDiscoveryOperations::thermalbench::ThermalbenchDiscoveryOperations::findDSI_Device",
        ">>>> thermalbench::ThermalbenchDeviceReporter::thermalbench::ThermalbenchDeviceReporter::reportPowerSlot",
        "<<<< thermalbench::ThermalbenchDeviceReporter::thermalbench::ThermalbenchDeviceReporter::reportFanGroup",
        ">>>> thermalbench::ThermalbenchReportedPropertyListFactory::"
        "thermalbench::ThermalbenchReportedPropertyListFactory::createPowerSlotList"})
    EXPECT_EQ(lines.count(expected), 1u) << expected << "\n" << trace.str();
}

}  // namespace
