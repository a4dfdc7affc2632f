#include "tc/thermal/ipmi/factories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "testsupport.h"

namespace {

// Device paths as the test lists them; a path opens on a connection that answers Get Device ID with the
// completion code set, or does not open at all.
class ListedDevices : public IO_ConnectionOperations {
 public:
  std::set<std::string> paths;
  std::set<std::string> opens;
  std::uint8_t completionCode = 0x00;
  std::vector<std::string> opened;
  boost::shared_ptr<IO_Connection> createIO_Connection(const std::string& path, CreationOptions options) override {
    opened.push_back(path);
    if (!opens.count(path) || options != DEFAULT_OPTIONS) throw std::runtime_error("cannot open " + path);
    auto* connection = new ipmitest::FakeConnection;
    connection->answer(0x07, {completionCode, 0x20, 0x81, 0, 0, 0x02, 0x01, 0, 0, 0, 0x01, 0x21});
    return boost::shared_ptr<IO_Connection>(connection);
  }
  std::set<std::string> getAllPossibleDevicePaths() override { return paths; }
  std::set<std::string> getDevicePaths(const std::string&) override { return paths; }
};

class ListedFactory : public IO_ConnectionOperationsFactory {
 public:
  explicit ListedFactory(boost::shared_ptr<ListedDevices> devices) : devices_(devices) {}
  boost::shared_ptr<IO_ConnectionOperations> createIO_ConnectionOperations() override { return devices_; }

 private:
  boost::shared_ptr<ListedDevices> devices_;
};

const std::string healthPath = "\\\\.\\KvnHlth";

struct ListedSetup {
  boost::shared_ptr<ListedDevices> devices{new ListedDevices};
  IPMI::TransportFactory factory{boost::shared_ptr<IO_ConnectionOperationsFactory>(new ListedFactory(devices)),
                                 boost::shared_ptr<IPMI::CommandFactory>(new IPMI::CommandFactory)};
};

std::string namedPath(const std::vector<EventStatus>& status) {
  if (status.size() != 1 || status[0].getKey() != 302 || status[0].getMessages().size() != 1) return "unexpected";
  return status[0].getMessages()[0].getArguments()[0].asString();
}

TEST(IpmiTransportFactoryTest, TheHealthDriverIsFoundByItsExactNameAndProven) {
  struct Case {
    const char* what;
    std::set<std::string> paths, opens;
    std::uint8_t completionCode;
    bool made;
    const char* named;  // the status's path; empty when the status is empty
  } cases[] = {
      {"no such device", {"\\\\.\\C:", "\\\\.\\KvnHlthX", "x\\\\.\\KvnHlth"}, {}, 0, false, "NONE"},
      {"listed, does not open", {healthPath, "\\\\.\\C:"}, {}, 0, false, "\\\\.\\KvnHlth"},
      {"opens, refuses Get Device ID", {healthPath}, {healthPath}, 0xC1, false, "\\\\.\\KvnHlth"},
      {"answers", {healthPath, "\\\\.\\C:"}, {healthPath}, 0x00, true, ""},
  };
  for (const Case& c : cases) {
    ListedSetup s;
    s.devices->paths = c.paths;
    s.devices->opens = c.opens;
    s.devices->completionCode = c.completionCode;
    boost::shared_ptr<IPMI::Transport> transport = s.factory.create();
    EXPECT_EQ(transport != nullptr, c.made) << c.what;
    if (*c.named) {
      EXPECT_EQ(namedPath(s.factory.getStatus()), c.named) << c.what;
    } else {
      EXPECT_TRUE(s.factory.getStatus().empty()) << c.what;
    }
    // Only the health driver's path is ever opened.
    for (const std::string& path : s.devices->opened) EXPECT_EQ(path, healthPath) << c.what;
  }
}

TEST(IpmiTransportFactoryTest, EachCreateProbesAgainAndTheStatusStartsAsNoPath) {
  ListedSetup s;
  const std::vector<EventStatus> initial = s.factory.getStatus();
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_EQ(initial[0].getKey(), 302u);
  EXPECT_TRUE(initial[0].getMessages().empty());
  s.devices->paths = s.devices->opens = {healthPath};
  boost::shared_ptr<IPMI::Transport> first = s.factory.create(), second = s.factory.create();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(s.devices->opened.size(), 2u);
  EXPECT_FALSE(s.factory.createIPMB(0x2C, 1, 7));
  EXPECT_FALSE(s.factory.createIPMB(0x20, 0, 0));
}

TEST(IpmiTransportFactoryTest, EmptyPartsAreRefusedInOrder) {
  EXPECT_EQ(ipmitest::assertionMessage([] { IPMI::TransportFactory(nullptr, nullptr); }),
            "Invalid IO_ConnectionOperationsFactory pointer in TransportFactory::ctor.");
  EXPECT_EQ(ipmitest::assertionMessage([] {
              IPMI::TransportFactory(
                  boost::shared_ptr<IO_ConnectionOperationsFactory>(new IO_ConnectionOperationsFactory), nullptr);
            }),
            "Invalid commandFactoryPtr pointer in TransportFactory::ctor.");
  IPMI::CommandFactory commands;
  // The transport is asked about before the name.
  EXPECT_EQ(ipmitest::assertionMessage([&] { commands.createGetEV_Command(nullptr, ""); }), "transportPtr is NULL");
  boost::shared_ptr<IPMI::Transport> transport(new ipmitest::ScriptedTransport);
  EXPECT_EQ(ipmitest::assertionMessage([&] { commands.createGetEV_Command(transport, ""); }), "evName is empty");
  for (auto make : {+[](IPMI::CommandFactory& f) { f.createClearIML_Command(nullptr); },
                    +[](IPMI::CommandFactory& f) { f.createGetDeviceID_Command(nullptr); },
                    +[](IPMI::CommandFactory& f) { f.createGetSDR_Command(nullptr, 1); },
                    +[](IPMI::CommandFactory& f) { f.createGetDeviceSDR_Command(nullptr, 1); },
                    +[](IPMI::CommandFactory& f) { f.createGetSensorReadingCommand(nullptr, 1); },
                    +[](IPMI::CommandFactory& f) { f.createGetSensorThresholdsCommand(nullptr, 1); }})
    EXPECT_EQ(ipmitest::assertionMessage([&] { make(commands); }), "transportPtr is NULL");
}

TEST(IpmiTransportFactoryTest, AMachineWithoutAHealthDriverHasNoIpmiPath) {
  // The shipped host description with its sources moved to empty folders: nothing reaches this host.
  testsupport::TempDir dir("thermalhost");
  ipmitest::writeSourcelessHostDescription(dir);
  ipmitest::BmcInPlace machine(dir.path);
  IPMI::TransportFactory factory;
  EXPECT_FALSE(factory.create());
  EXPECT_EQ(namedPath(factory.getStatus()), "NONE");
}

}  // namespace
