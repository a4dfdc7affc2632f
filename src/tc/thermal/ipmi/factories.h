// The makers of requests and of the transport: one command object per request over a transport the caller
// hands in, and the transport over the health driver's IPMI device, proven by a Get Device ID before it
// is handed out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/ipmi/commands.h"
#include "tc/thermal/ipmi/transport.h"
#include "tc/thermal/os/ioconnection.h"

namespace IPMI {

// Every creator but the LED one refuses an empty transport itself (err::SoftwareInvalidArgument); the
// LED command's constructor does.
class CommandFactory : boost::noncopyable {
 public:
  virtual ~CommandFactory() = default;
  virtual boost::shared_ptr<ClearIML_Command> createClearIML_Command(boost::shared_ptr<Transport> transport);
  virtual boost::shared_ptr<GetEV_Command> createGetEV_Command(boost::shared_ptr<Transport> transport,
                                                               std::string evName);
  virtual boost::shared_ptr<GetDeviceSDR_Command> createGetDeviceSDR_Command(boost::shared_ptr<Transport> transport,
                                                                            unsigned short recordID);
  virtual boost::shared_ptr<GetDeviceID_Command> createGetDeviceID_Command(boost::shared_ptr<Transport> transport);
  virtual boost::shared_ptr<GetSDR_Command> createGetSDR_Command(boost::shared_ptr<Transport> transport,
                                                                unsigned short recordID);
  virtual boost::shared_ptr<GetSensorReadingCommand> createGetSensorReadingCommand(
      boost::shared_ptr<Transport> transport, unsigned char sensorNumber);
  virtual boost::shared_ptr<GetSensorThresholdsCommand> createGetSensorThresholdsCommand(
      boost::shared_ptr<Transport> transport, unsigned char sensorNumber);
  // The request: the LED, 2 (set), the setting, 0, 0.
  virtual boost::shared_ptr<LED_ControlCommand> createLED_ControlCommand(boost::shared_ptr<Transport> transport,
                                                                        unsigned char led, unsigned char setting);
};

class TransportFactory : boost::noncopyable {
 public:
  TransportFactory();
  TransportFactory(boost::shared_ptr<IO_ConnectionOperationsFactory> operationsFactory,
                   boost::shared_ptr<CommandFactory> commandFactory);
  virtual ~TransportFactory() = default;
  // A transport the controller answered on, or empty with the reason in getStatus (event 302 naming the
  // last path tried, or "NONE").
  virtual boost::shared_ptr<Transport> create();
  // No bridge to other controllers: always empty.
  virtual boost::shared_ptr<Transport> createIPMB(unsigned char sensorOwnerID, unsigned char sensorOwnerLUN,
                                                  unsigned char sensorChannel);
  virtual std::vector<EventStatus> getStatus() const { return status_; }

  void Init(boost::shared_ptr<IO_ConnectionOperationsFactory> operationsFactory,
            boost::shared_ptr<CommandFactory> commandFactory);
  // The device opened for reading and writing; the opening's error goes to the caller.
  boost::shared_ptr<Transport> createIPMI(const std::string& ipmiPath);
  // True when the controller answers Get Device ID with completion code 0; nothing escapes.
  bool isSupported(boost::shared_ptr<Transport> transport);

 private:
  boost::shared_ptr<IO_ConnectionOperationsFactory> operationsFactory_;
  boost::shared_ptr<CommandFactory> commandFactory_;
  boost::shared_ptr<IO_ConnectionOperations> operations_;
  std::vector<EventStatus> status_;
};

}  // namespace IPMI
