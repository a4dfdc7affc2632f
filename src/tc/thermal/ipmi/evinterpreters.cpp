#include "tc/thermal/ipmi/evinterpreters.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/accesserrors.h"

namespace IPMI {

namespace {
constexpr std::size_t bootOrderRecordSize = 8;
}

Optional<unsigned char> JXHORD_EV_DataInterpreter::getControllerBootOrder(const std::vector<unsigned char>& data,
                                                                         unsigned char bus, unsigned char device,
                                                                         unsigned char function) {
  const std::string details = " : bus=" + std::to_string(bus) + " , device=" + std::to_string(device) +
                              " , function=" + std::to_string(function);
  dbg::traceEntry("IPMI::JXHORD_EV_DataInterpreter", "IPMI::JXHORD_EV_DataInterpreter::getControllerBootOrder",
                  details);
  if (data.size() % bootOrderRecordSize)
    throw err::FirmwareError(__PRETTY_FUNCTION__, "Buffer size is not perfectly divisible by BootOrderRecord size of " +
                                                      std::to_string(data.size()));
  Optional<unsigned char> place;
  for (std::size_t index = 0; index * bootOrderRecordSize < data.size(); ++index) {
    const unsigned char* record = data.data() + index * bootOrderRecordSize;
    const unsigned recordBus = record[5], recordDevice = record[6] >> 3, recordFunction = record[6] & 7;
    dbg::traceStream() << "record(" << index << ") bus:" << recordBus << " device:" << recordDevice
                       << " function:" << recordFunction << std::endl;
    if (recordBus == bus && recordDevice == device && recordFunction == function) {
      place = static_cast<unsigned char>(index + 1);
      break;
    }
  }
  dbg::traceExit("IPMI::JXHORD_EV_DataInterpreter", "IPMI::JXHORD_EV_DataInterpreter::getControllerBootOrder", details);
  return place;
}

Optional<std::string> JXHHEM_EV_DataInterpreter::getRedundantPowerSupplyMode(const std::vector<unsigned char>& data) {
  dbg::traceEntry("IPMI::JXHHEM_EV_DataInterpreter", "IPMI::JXHHEM_EV_DataInterpreter::getRedundantPowerSupplyMode");
  static const char* const modes[] = {"Balanced", "High Efficiency Mode"};
  if (data.size() != 1)
    throw err::FirmwareError(__PRETTY_FUNCTION__, "Buffer size is not equal to one" + std::to_string(data.size()));
  Optional<std::string> mode;
  mode = std::string(modes[data[0] & 1]);
  dbg::traceExit("IPMI::JXHHEM_EV_DataInterpreter", "IPMI::JXHHEM_EV_DataInterpreter::getRedundantPowerSupplyMode");
  return mode;
}

boost::shared_ptr<JXHORD_EV_DataInterpreter> EV_DataInterpreterFactory::createJXHORD_EV_DataInterpreter() {
  dbg::traceEntry("IPMI::EV_DataInterpreterFactory",
                  "IPMI::EV_DataInterpreterFactory::createJXHORD_EV_DataInterpreter");
  boost::shared_ptr<JXHORD_EV_DataInterpreter> made(new JXHORD_EV_DataInterpreter);
  dbg::traceExit("IPMI::EV_DataInterpreterFactory", "IPMI::EV_DataInterpreterFactory::createJXHORD_EV_DataInterpreter");
  return made;
}

boost::shared_ptr<JXHHEM_EV_DataInterpreter> EV_DataInterpreterFactory::createJXHHEM_EV_DataInterpreter() {
  dbg::traceEntry("IPMI::EV_DataInterpreterFactory",
                  "IPMI::EV_DataInterpreterFactory::createJXHHEM_EV_DataInterpreter");
  boost::shared_ptr<JXHHEM_EV_DataInterpreter> made(new JXHHEM_EV_DataInterpreter);
  dbg::traceExit("IPMI::EV_DataInterpreterFactory", "IPMI::EV_DataInterpreterFactory::createJXHHEM_EV_DataInterpreter");
  return made;
}

}  // namespace IPMI
