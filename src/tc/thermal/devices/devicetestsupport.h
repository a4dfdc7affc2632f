// Helpers of the configured devices' tests: a configuration file of one server entry, an SMBIOS side that
// names that entry, and a management processor whose general-purpose bytes and I2C answers the test sets
// and whose writes it keeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/files/sysconfreader.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/os/pcioperations.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/channel.h"
#include "tc/thermal/xmc/operations.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/mp/managementprocessor.h"

namespace devicetest {

inline const char* const systemKey = "A4B";

// A plain sysconf.xml whose entry "A4B" holds the given APPARATUS elements.
class Sysconf {
 public:
  explicit Sysconf(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               std::string("<SYSCONF><SYSTEM key=\"A4B\">") + apparatus + "</SYSTEM></SYSCONF>\n");
  }
  boost::shared_ptr<SysConfFileReader> reader() const {
    return boost::make_shared<SysConfFileReader>(boost::make_shared<TextFileAccessor>(dir_.file("sysconf.xml")));
  }
  // A reader of a file that is not there.
  boost::shared_ptr<SysConfFileReader> missing() const {
    return boost::make_shared<SysConfFileReader>(boost::make_shared<TextFileAccessor>(dir_.file("none.xml")));
  }

 private:
  testsupport::TempDir dir_{"thermaldevices"};
};

// The server's key, and the SMBIOS table the test hands in (none unless set).
// `onCall` runs first in each question (to throw what the test wants).
class KeyedSmbios : public SMBIOS_TableOperations {
 public:
  std::string getSystemKey() override {
    if (onCall) onCall();
    return systemKey;
  }
  boost::shared_ptr<SMBIOS_Table> getTable() override {
    if (onCall) onCall();
    return table;
  }
  boost::shared_ptr<SMBIOS_Table> table;
  std::function<void()> onCall;
};

// The failure entry of a refused management-processor call.
inline EventStatus refusal() { return EventStatus(300, failureCategory); }

// The general-purpose bytes the test sets; each read or write of an index in `failing` is refused, every
// write asked for is kept in order, refused or not. I2C transactions are kept with their bytes and answered from
// `i2cAnswers` (0x02 when the list has run out), refused on a bus in `failingBuses`.
class ByteXmc : public Xmc::Xmc_Operations {
 public:
  ByteXmc()
      : Xmc::Xmc_Operations(std::make_shared<Xmc::CommandFactory>(std::make_shared<CommonTimeOperations>(),
                                                                  std::make_shared<Xmc::ChannelInterfaceMessenger>(), 1),
                            PCI_OperationsFactory().createPCI_Operations(), std::make_shared<CommonTimeOperations>()) {}
  struct Write {
    unsigned int index;
    unsigned char value;
    bool operator==(const Write& other) const { return index == other.index && value == other.value; }
    friend std::ostream& operator<<(std::ostream& out, const Write& w) {
      return out << w.index << "=0x" << std::hex << unsigned(w.value) << std::dec;
    }
  };
  struct Transaction {
    unsigned char bus;
    unsigned short address;
    std::vector<std::uint8_t> bytes;
  };

  std::vector<EventStatus> readGPO_ByteAt(unsigned int index, unsigned char& value) override {
    return read(outputs, index, value);
  }
  std::vector<EventStatus> readGPI_ByteAt(unsigned int index, unsigned char& value) override {
    return read(inputs, index, value);
  }
  std::vector<EventStatus> writeGPO_ByteAt(unsigned int index, unsigned char value) override {
    if (onCall) onCall();
    writes.push_back({index, value});
    if (failing.count(index)) return {refusal()};
    outputs[index] = value;
    return {};
  }
  std::vector<EventStatus> i2cAccessNoChecksum(unsigned char bus, unsigned short address,
                                               std::vector<std::uint8_t> bytes, unsigned char& value) override {
    if (onCall) onCall();
    transactions.push_back({bus, address, bytes});
    if (failingBuses.count(bus)) return {refusal()};
    value = 0x02;
    if (!i2cAnswers.empty()) {
      value = i2cAnswers.front();
      i2cAnswers.pop_front();
    }
    return {};
  }

  std::map<unsigned int, unsigned char> outputs, inputs;
  std::set<unsigned int> failing;
  std::vector<Write> writes;
  std::set<unsigned char> failingBuses;
  std::deque<unsigned char> i2cAnswers;
  std::vector<Transaction> transactions;
  std::function<void()> onCall;

 private:
  std::vector<EventStatus> read(const std::map<unsigned int, unsigned char>& bytes, unsigned int index,
                                unsigned char& value) {
    if (onCall) onCall();
    if (failing.count(index)) return {refusal()};
    auto found = bytes.find(index);
    value = found == bytes.end() ? 0 : found->second;
    return {};
  }
};

// Hands out the test's processor (or a new facade over the real channel when none is given).
class GivenXmcFactory : public Xmc::Xmc_OperationsFactory {
 public:
  explicit GivenXmcFactory(std::shared_ptr<Xmc::Xmc_Operations> operations = nullptr)
      : operations_(std::move(operations)) {}
  std::shared_ptr<Xmc::Xmc_Operations> create() override {
    return operations_ ? operations_ : Xmc::Xmc_OperationsFactory::create();
  }

 private:
  std::shared_ptr<Xmc::Xmc_Operations> operations_;
};

// A description's hardware, management controller and management processor in place for one test (the
// default machine's when none is named), its machine state in a write directory of its own.
class SimulatedServer {
 public:
  explicit SimulatedServer(const std::string& directory = thermaltest::defaultMachineDirectory()) : bmc_(directory) {
    const auto processor = vm::loadManagementProcessor(*vm::MachineDescription::load(directory));
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, !processor->libraryPresent);
    platform::setManagementProcessor(processor);
  }
  ~SimulatedServer() {
    platform::setManagementProcessor(nullptr);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
  }
  SimulatedServer(const SimulatedServer&) = delete;
  SimulatedServer& operator=(const SimulatedServer&) = delete;

 private:
  testsupport::TempWriteDir writeDirectory_{"thermaldevices"};
  ipmitest::BmcInPlace bmc_;
};

inline std::vector<std::uint64_t> keys(const std::vector<EventStatus>& events) {
  std::vector<std::uint64_t> k;
  for (const EventStatus& e : events) k.push_back(e.getKey());
  return k;
}

// The text of the first message's first argument of the first event; "" when there is none.
inline std::string firstArgument(const std::vector<EventStatus>& events) {
  if (events.empty() || events[0].getMessages().empty() || events[0].getMessages()[0].getArguments().empty()) return "";
  return events[0].getMessages()[0].getArguments()[0].asString();
}

}  // namespace devicetest
