// The management controller of a test's own for the bmc/ classes: the simulated controller from a
// `bmc` section (bmctest::BmcMachine), a current directory with the system configuration and the
// diagnostics configuration, a machine identity the test chooses, and a controller whose replies a test
// scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysman/ipmi_host.h"
#include "tc/sysman/bmc/ipmidevice.h"
#include "tc/sysman/sysmantestmachine.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/health.h"
#include "vm/ipmi/bmctestsupport.h"

namespace bmcdevicetest {

// Replies by (netFn, command): delivered or not, the completion code and the data. Every request is
// kept with its data bytes; a request without a script is not delivered.
class ScriptedController : public IpmiController {
 public:
  struct Reply {
    bool delivered = true;
    std::uint8_t completionCode = 0;
    std::vector<std::uint8_t> data;
  };
  struct Sent {
    std::uint8_t netFn, command;
    std::vector<std::uint8_t> data;
  };
  std::map<std::pair<int, int>, Reply> replies;
  std::vector<Sent>* sent = nullptr;

  bool SendRequest(const IpmiRequest& request, IpmiReply& reply) override {
    if (sent) sent->push_back({request.netFn, request.command,
                               std::vector<std::uint8_t>(request.data, request.data + request.dataLength)});
    reply = IpmiReply();
    const auto found = replies.find({request.netFn, request.command});
    if (found == replies.end() || !found->second.delivered) return false;
    reply.completionCode = found->second.completionCode;
    std::copy(found->second.data.begin(), found->second.data.end(), reply.data);
    reply.dataLength = static_cast<std::int32_t>(found->second.data.size());
    return true;
  }
};

// A transport in place of this host's IPMI node while it lives, counting the requests that reach it.
struct HostNode {
  HostNode()
      : previous(platform::setHostIpmiTransport([this](const std::string&, std::uint8_t, std::uint8_t,
                                                       const std::vector<std::uint8_t>&, platform::HostIpmiReply&) {
          ++sent;
          return true;
        })) {}
  ~HostNode() { platform::setHostIpmiTransport(previous); }
  HostNode(const HostNode&) = delete;
  HostNode& operator=(const HostNode&) = delete;
  int sent = 0;
  platform::HostIpmiTransport previous;
};

class Bmc : public bmctest::BmcMachine {
 protected:
  void SetUp() override {
    BmcMachine::SetUp();
    previous_ = platform::currentDirectory();
    platform::changeDirectory(dir_.path);
    identity("");
    vm::detail::resetDiagConfigForTests();
    vm::detail::resetHealthAvailabilityForTests();
  }
  void TearDown() override {
    vm::detail::setSmbiosSourceForTests(nullptr);
    platform::changeDirectory(previous_);
    vm::detail::resetDiagConfigForTests();
    vm::detail::resetHealthAvailabilityForTests();
    BmcMachine::TearDown();
  }
  // The machine's SMBIOS identity: a system id (known machine) or, when empty, the product "BmcBox".
  static void identity(const std::string& systemId) {
    vm::detail::setSmbiosSourceForTests([systemId](XmlObject& document) {
      document.parseXml(systemId.empty()
                            ? "<smbios><structure type='1' name='sysInfo'><property name='productName' value='BmcBox'/>"
                              "</structure></smbios>"
                            : "<smbios><structure type='195'><property name='ServerSystemID' value='" + systemId +
                                  "'/></structure></smbios>");
    });
  }
  // This machine's entry of the system configuration (key BmcBox).
  void sysconf(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='0000'/><SYSTEM key='BmcBox'>" + apparatus + "</SYSTEM></sysconf>");
  }
  void factory(bool on) {
    if (on) testsupport::writeTextFile(dir_.file("diagconfig.xml"), "<diagConfig><factory/></diagConfig>");
    else std::remove(dir_.file("diagconfig.xml").c_str());
    vm::detail::resetDiagConfigForTests();
  }

  testsupport::TempDir dir_{"bmcdevice"};
  std::string previous_;
};

}  // namespace bmcdevicetest
