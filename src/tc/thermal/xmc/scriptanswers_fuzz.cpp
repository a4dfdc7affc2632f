// libFuzzer target for the script answers: the input is what the configuration tool wrote, made into the
// answer document as the transport makes it, and handed to every operation that reads a script's
// answer. A malformed answer is an event of the operation; an exception leaving one aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/xmc/operations.h"
#include "tc/thermal/xmc/xmctestsupport.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

using xmctest::NoPci;
using xmctest::NoTime;

// Every script is answered with the input.
class InputTransport : public Xmc::QRBCL::QRBCL_Transport {
 public:
  explicit InputTransport(std::string body) : QRBCL_Transport(nullptr, nullptr, "/nonexistent"), body(std::move(body)) {}
  boost::shared_ptr<XML_Element> execute(boost::shared_ptr<XML_Element>) override {
    return XML_ParserStub().parseString(responseDocument(body));
  }

 private:
  std::string body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto time = std::make_shared<NoTime>();
  auto transport = std::make_shared<InputTransport>(std::string(reinterpret_cast<const char*>(data), size));
  auto factory = std::make_shared<Xmc::CommandFactory>(time, nullptr, 1, transport);
  Xmc::Xmc_Operations operations(factory, boost::make_shared<NoPci>(), time);
  try {
    std::vector<thermalbench::PowerSupply> supplies;
    operations.getPowerSupplyDeviceRecords(supplies);
    bool flag = false;
    operations.getPowerSupplyDeviceStatus("Power Supply 1", flag);
    operations.getFanStatus("Fan 1", flag);
    unsigned int value = 0;
    operations.getSystemPowerReadings(value);
    operations.getMinPowerCap(value);
    operations.getPowerCap(value);
    Xmc::ProcessorPowerRegulatorSetting setting{};
    operations.getProcessorPowerRegulatorSetting(setting);
    std::string version;
    operations.getHostPWRMicroVersion(version);
    // The command itself passes a malformed answer on as the parser's error.
    Xmc::QRBCL::GetEmbeddedHealthCommand health(*transport, {});
    try {
      if (!containsFailure(health.execute()))
        for (unsigned char number = 0; number < 4; ++number) health.isFanStatusOK(number);
    } catch (const err::XML_ParsingError&) {
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}
