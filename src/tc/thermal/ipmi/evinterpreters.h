// The data of two firmware variables turned into what the operations report: a PCI controller's place in
// the boot order (JXHORD) and the supplies' redundancy mode (JXHHEM).
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/optional.h"

namespace IPMI {

class JXHORD_EV_DataInterpreter : boost::noncopyable {
 public:
  virtual ~JXHORD_EV_DataInterpreter() = default;
  // The 1-based place of the first 8-byte record naming bus, device and function; empty when none
  // does. err::FirmwareError when the data is not whole records.
  virtual Optional<unsigned char> getControllerBootOrder(const std::vector<unsigned char>& data, unsigned char bus,
                                                         unsigned char device, unsigned char function);
};

class JXHHEM_EV_DataInterpreter : boost::noncopyable {
 public:
  virtual ~JXHHEM_EV_DataInterpreter() = default;
  // "Balanced" or "High Efficiency Mode" by bit 0; err::FirmwareError unless the data is one byte.
  virtual Optional<std::string> getRedundantPowerSupplyMode(const std::vector<unsigned char>& data);
};

class EV_DataInterpreterFactory : boost::noncopyable {
 public:
  virtual ~EV_DataInterpreterFactory() = default;
  virtual boost::shared_ptr<JXHORD_EV_DataInterpreter> createJXHORD_EV_DataInterpreter();
  virtual boost::shared_ptr<JXHHEM_EV_DataInterpreter> createJXHHEM_EV_DataInterpreter();
};

}  // namespace IPMI
