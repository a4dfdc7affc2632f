// Helpers of the device-operations tests: IPMI and management-processor operations that answer as the
// test says and count what they are asked, and factories that hand them out.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/xmc/operations.h"
#include "testsupport.h"

namespace devicestest {

using Events = std::vector<EventStatus>;

// Keeps the order and any duplicates of the events, so a comparison with an expected list checks
// both, but not categories or messages.
inline std::vector<std::uint64_t> keys(const Events& events) {
  std::vector<std::uint64_t> k;
  for (const EventStatus& e : events) k.push_back(e.getKey());
  return k;
}

// A transport factory that makes no transport and reports nothing, so the operations over it count as set up.
class NoTransport : public IPMI::TransportFactory {
 public:
  // The pointer is empty, so a test should reach only operations that the fakes override; the
  // inherited ones have no transport behind them.
  boost::shared_ptr<IPMI::Transport> create() override { return {}; }
  Events getStatus() const override { return {}; }
};

// Answers every operation with `answer` (its events), the outputs set from the fields below; `calls`
// counts the operations asked.
class FakeIpmi : public IPMI::IPMI_Operations {
 public:
  FakeIpmi()
      : IPMI::IPMI_Operations(boost::make_shared<NoTransport>(), boost::make_shared<IPMI::CommandFactory>(),
                              boost::make_shared<IPMI::EV_DataInterpreterFactory>(),
                              boost::make_shared<IPMI::SensorReadingHelper>(), std::make_shared<CommonTimeOperations>()) {}
  Events getSensorReading(unsigned short recordID, unsigned char sensorNumber, double& value) override {
    ++calls["getSensorReading"];
    // Runs after the count and before the outputs: if it throws, the call is counted, but `asked`
    // and `value` keep their earlier contents.
    if (work) work();
    // Holds the last question only, as record ID followed by sensor number.
    asked = {recordID, sensorNumber};
    // The output is set even when `answer` holds failures, so an unchanged output is no sign of a
    // failed call here.
    value = reading;
    return answer;
  }
  // Ignores which sensor is asked about, and shares the `threshold` field with the upper limit, so
  // both limits come out equal unless the test changes the field between the calls.
  Events getSensorLowerThreshold(unsigned char, unsigned char, Optional<unsigned char>& t) override {
    ++calls["getSensorLowerThreshold"];
    t = threshold;
    return answer;
  }
  Events getSensorUpperThreshold(unsigned char, unsigned char, Optional<unsigned char>& t) override {
    ++calls["getSensorUpperThreshold"];
    t = threshold;
    return answer;
  }
  Events getTemperatureSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& r) override {
    ++calls["getTemperatureSensorDeviceRecords"];
    // Appends rather than replaces: with two records set, passing the same vector twice leaves
    // four in it.
    r.insert(r.end(), records.begin(), records.end());
    return answer;
  }
  Events getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& r) override {
    ++calls["getFanSensorDeviceRecords"];
    // The same `records` serve temperature and fan questions; a test that needs different lists
    // has to change the field in between.
    r.insert(r.end(), records.begin(), records.end());
    return answer;
  }
  Events isNubo(bool& result) override {
    ++calls["isNubo"];
    result = nubo;
    return answer;
  }
  // Reports the trouble of setting the operations up, kept apart from `answer`, and is not counted
  // in `calls`.
  Events getStatus() const override { return setup; }

  // Run first by getSensorReading: what it throws is the operation's trouble.
  std::function<void()> work;
  Events answer;
  Events setup;
  double reading = 0;
  unsigned char threshold = 0;
  bool nubo = false;
  std::vector<IPMI::SensorDeviceRecord> records;
  std::vector<unsigned> asked;
  // Keyed by method name; the first increment starts from zero, and an operation never asked has
  // no entry.
  std::map<std::string, int> calls;
};

class FakeIpmiFactory : public IPMI::IPMI_OperationsFactory {
 public:
  FakeIpmiFactory()
      : IPMI::IPMI_OperationsFactory(boost::make_shared<NoTransport>(), boost::make_shared<IPMI::CommandFactory>(),
                                     boost::make_shared<IPMI::EV_DataInterpreterFactory>()) {}
  // Every call hands out the same object, so settings made through `operations` reach all users of
  // the factory and their counts add up.
  boost::shared_ptr<IPMI::IPMI_Operations> create() override { return operations; }
  // This is the factory's own status, separate from the `setup` events of the operations it
  // creates.
  Events getStatus() const override { return status; }

  boost::shared_ptr<FakeIpmi> operations = boost::make_shared<FakeIpmi>();
  Events status;
};

class FakeXmc : public Xmc::Xmc_Operations {
 public:
  FakeXmc()
      : Xmc::Xmc_Operations(std::make_shared<Xmc::CommandFactory>(), PCI_OperationsFactory().createPCI_Operations(),
                            std::make_shared<CommonTimeOperations>()) {}
  Events getFanStatus(const std::string& label, bool& ok) override {
    ++calls["getFanStatus"];
    labels.push_back(label);
    // A label missing from `fans` leaves `ok` as the caller had it, while `answer` is still
    // returned; `labels` has recorded the question either way.
    if (fans.count(label)) ok = fans.at(label);
    return answer;
  }
  Events enableFanBlowout() override {
    ++calls["enableFanBlowout"];
    return answer;
  }
  Events disableFanBlowout() override {
    ++calls["disableFanBlowout"];
    return answer;
  }
  Events getXmc_Type(Xmc::Xmc_Version& v) override {
    ++calls["getXmc_Type"];
    v = version;
    return answer;
  }

  Events answer;
  std::map<std::string, bool> fans;
  std::vector<std::string> labels;
  // Until a test sets another version, the processor's type is answered as unknown.
  Xmc::Xmc_Version version = Xmc::XmcUnknown;
  std::map<std::string, int> calls;
};

class FakeXmcFactory : public Xmc::Xmc_OperationsFactory {
 public:
  // As with the IPMI factory, one shared fake serves every create call, so its `calls` and
  // `labels` gather over all users.
  std::shared_ptr<Xmc::Xmc_Operations> create() override { return operations; }
  std::shared_ptr<FakeXmc> operations = std::make_shared<FakeXmc>();
};

// A copy of the default machine with one text of its description replaced.
struct ChangedDefault {
  testsupport::TempDir dir{"thermaldevices"};
  ChangedDefault(const std::string& from, const std::string& to) {
    // The whole directory is copied so that the changed description keeps its neighbouring files
    // and the default machine stays untouched.
    std::filesystem::copy(thermaltest::defaultMachineDirectory(), dir.path, std::filesystem::copy_options::recursive);
    std::ifstream in(dir.file("machine.xml"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The reader is closed before the same path is opened again for writing, which truncates the
    // file.
    in.close();
    // Only the first occurrence is replaced. When `from` does not occur, find returns npos and
    // replace throws std::out_of_range, so a test with a stale search text fails here instead of
    // running on an unchanged description.
    text.replace(text.find(from), from.size(), to);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the constructor returns.
    std::ofstream(dir.file("machine.xml")) << text;
  }
};

}  // namespace devicestest
