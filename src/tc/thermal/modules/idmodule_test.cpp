// The id command over a scripted discovery: what the result and the saved file hold after a clean run,
// a discovery that fails half-way, a refused save name, an event the writer refuses, and a second run.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "platform/files/fs.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/discovery/discoveryalgorithm.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/modules/idmodule.h"
#include "tc/thermal/modules/modulestestsupport.h"
#include "tc/thermal/modules/idresultxml.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/xml/xmlparser.h"
#include "testsupport.h"

namespace {

const char* const events =
    "<events><evt id=\"62\" title=\"900\" category=\"failure\"><errorCode>F62</errorCode><repair/></evt>"
    "<evt id=\"23\" title=\"904\" category=\"information\"/></events>";

// Adds fans of generated identifiers; throws after `failAfter` of them when it is not negative.
class ScriptedDiscovery : public DiscoveryAlgorithm {
 public:
  ScriptedDiscovery(DiscoveryRepository& repository, DeviceIdentifierGenerator& generator)
      : repository_(repository), generator_(generator) {}
  void run(UI_Facade& facade) override {
    facade.addEvent(EventStatus(23, informationCategory));
    for (const EventStatus& event : extra) facade.addEvent(event);
    if (oddEvent) facade.addEvent(EventStatus(23, static_cast<EventCategory>(3)));
    for (int i = 0; i < fans; ++i) {
      if (i == failAfter) throw std::runtime_error("sensor bus stuck");
      repository_.addDiscoveredDevice(DiscoveredDevice(generator_.generateIdentifier(7), 7, {{"speed", "1200"}}));
    }
    if (cancel) throw Canceled();
  }
  int fans = 2;
  int failAfter = -1;
  bool oddEvent = false;
  bool cancel = false;
  std::vector<EventStatus> extra;

 private:
  DiscoveryRepository& repository_;
  DeviceIdentifierGenerator& generator_;
};

class IdModule : public ::testing::Test {
 protected:
  IdModule()
      : catalog_("<msg id=\"186\"><en>Details: %1%</en></msg><msg id=\"900\"><en>Software failure</en></msg>"
                 "<msg id=\"904\"><en>Found</en></msg><msg id=\"2\"><en>Undefined event %1%</en></msg>"),
        events_(writeDir_.path, events),
        fileSystem_(boost::shared_ptr<FileSystemOperationsHelper>(new PosixFileSystemOperationsHelper)) {}

  std::string savedPath() const { return platform::joinPath(writeDir_.path, "libthermalbench.so.dat"); }
  // The children's names and, for devices, the device names; events by caption and text.
  static std::string summary(const std::string& result) {
    const boost::shared_ptr<XML_Element> root = XML_ParserStub().parseString(result);
    std::string text = root->getName() + ":";
    for (const boost::shared_ptr<XML_Element>& child : root->getChildren()) {
      text += " " + child->getName();
      const std::string name = findAttributeValue(child->getAttributes(), "name");
      const std::string caption = findAttributeValue(child->getAttributes(), "caption");
      if (!name.empty()) text += "(" + name + ")";
      if (!caption.empty()) text += "(" + caption + ")";
    }
    return text;
  }
  std::vector<std::string> savedDevices() {
    TextFileAccessor file(savedPath());
    return XML_DiscoveryRepositoryDataSource().loadRepository(file)->getDeviceIdentifiers();
  }
  std::string run(const std::string& command) { return module_.run(command); }

  testsupport::TempWriteDir writeDir_{"thermalid"};
  thermaltest::Catalog catalog_;
  thermaltest::Events events_;
  EventTableImpl& table_ = events_.table();
  CommonFileSystemOperations fileSystem_;
  DiscoveryRepositoryImpl repository_;
  DeviceIdentifierGenerator generator_;
  XML_DiscoveryRepositoryDataSource dataSource_;
  ScriptedDiscovery discovery_{repository_, generator_};
  thermaltest::DeviceNames devices_{repository_};
  PellixTC_ID_Module module_{catalog_.stringifier(), table_,      discovery_,  repository_,
                             generator_,             dataSource_, devices_,    fileSystem_};
};

TEST_F(IdModule, SavesWhatOneRunFindsAndReportsItWithTheRunsEvents) {
  EXPECT_EQ(summary(run("<id/>")), "idResult: device(fanSlot1) device(fanSlot2) info(Found)");
  EXPECT_FALSE(platform::fileExists(savedPath()));

  // A second id reports only its own devices, counted from 1 again, and saves them.
  discovery_.fans = 1;
  EXPECT_EQ(summary(run("<id tcSaveFilename=\"libthermalbench.so.dat\"/>")), "idResult: device(fanSlot1) info(Found)");
  EXPECT_EQ(savedDevices(), (std::vector<std::string>{"fanSlot1"}));

  discovery_.fans = 0;
  EXPECT_EQ(summary(run("<id tcSaveFilename=\"libthermalbench.so.dat\"/>")), "idResult: info(Found)");
  EXPECT_EQ(testsupport::readTextFile(savedPath()), "<discoveredDevices/>\n");
}

TEST_F(IdModule, KeepsTheDevicesFoundBeforeADiscoveryFailureAndNamesTheStep) {
  discovery_.failAfter = 1;
  const std::string result = run("<id tcSaveFilename=\"libthermalbench.so.dat\"/>");
  EXPECT_EQ(summary(result), "idResult: device(fanSlot1) info(Found) error(Software failure)");
  EXPECT_NE(result.find("Details: PellixTC_ID_Module::run: caught exception from discoveryAlgorithm.run() - sensor "
                        "bus stuck"),
            std::string::npos)
      << result;
  EXPECT_EQ(savedDevices(), (std::vector<std::string>{"fanSlot1"}));
}

TEST_F(IdModule, RefusesASaveNameThatLeavesTheWriteDirectoryAsAnEventAndStillAnswers) {
  for (const char* name : {"../escape.dat", "/tmp/escape.dat", "sub/escape.dat"}) {
    const std::string result = run(std::string("<id tcSaveFilename=\"") + name + "\"/>");
    EXPECT_EQ(summary(result), "idResult: device(fanSlot1) device(fanSlot2) info(Found) error(Software failure)")
        << name;
    EXPECT_NE(result.find("saveRepository( discoveryRepository, textFileAccessor ) - PellixTC_ID_Module::run: the "
                          "repository file name '" + std::string(name) + "' is not a plain file name"),
              std::string::npos)
        << result;
  }
  EXPECT_FALSE(platform::fileExists(platform::joinPath(writeDir_.path, "../escape.dat")));
}

TEST_F(IdModule, ReportsAnEventTheWriterRefusesOnceAndWritesNoFurtherEvents) {
  discovery_.oddEvent = true;
  discovery_.failAfter = 0;
  const std::string result = run("<id/>");
  EXPECT_EQ(summary(result),
            "idResult: info(Found) error(PellixTC_ID_Module::run: caught exception from eventXMLifier.appendEvent())");
  EXPECT_NE(result.find("FAIL002"), std::string::npos) << result;
  EXPECT_NE(result.find("Unknown EventCategory of 3"), std::string::npos) << result;
}

// Every step that asks one unreadable source meets the same failure: the result tells it once, and keeps
// each failure that says something else.
TEST_F(IdModule, TellsTheSameFailureOnceAndEachOtherFailure) {
  const EventStatus table = EventStatus(62, failureCategory) << (UserMessage(186) % std::string("no table"));
  const EventStatus other = EventStatus(62, failureCategory) << (UserMessage(186) % std::string("no sensor"));
  discovery_.extra = {table, table, other, table};
  EXPECT_EQ(summary(run("<id/>")),
            "idResult: device(fanSlot1) device(fanSlot2) info(Found) error(Software failure) error(Software failure)");
  const std::string result = run("<id/>");
  EXPECT_NE(result.find("Details: no table"), std::string::npos) << result;
  EXPECT_NE(result.find("Details: no sensor"), std::string::npos) << result;
}

TEST_F(IdModule, LetsACancelAndABadCommandLeave) {
  discovery_.cancel = true;
  EXPECT_THROW(run("<id/>"), Canceled);
  discovery_.cancel = false;
  EXPECT_ANY_THROW(run("<catalog/>"));
  EXPECT_ANY_THROW(run("<id"));
}

}  // namespace
