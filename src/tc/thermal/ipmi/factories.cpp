#include "tc/thermal/ipmi/factories.h"

#include <regex>
#include <set>
#include <stdexcept>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"

namespace IPMI {

namespace {

constexpr const char* commandTag = "IPMI::CommandFactory";
constexpr const char* transportTag = "IPMI::TransportFactory";
constexpr std::uint64_t noIpmiPathEvent = 302;
constexpr std::uint64_t ipmiPathMessage = 1367;

void refuseEmpty(const boost::shared_ptr<Transport>& transport, const char* where) {
  if (!transport) throw err::SoftwareInvalidArgument(where, "transportPtr is NULL", "transportPtr", "NULL");
}

std::string pointerText(bool set) { return std::string(" : transportPtr=<") + (set ? "NOT " : "") + "NULL>"; }

}  // namespace

namespace {
// The creators' common course: the entry line, the transport refused when asked to, the command made,
// the exit line.
template <typename C, typename... Args>
boost::shared_ptr<C> made(const char* function, const std::string& details, const char* where, bool checkTransport,
                          boost::shared_ptr<Transport> transport, Args... args) {
  dbg::traceEntry(commandTag, function, details);
  if (checkTransport) refuseEmpty(transport, where);
  boost::shared_ptr<C> command(new C(transport, args...));
  dbg::traceExit(commandTag, function, details);
  return command;
}
std::string recordText(unsigned short recordID) { return " : recordID=" + std::to_string(recordID); }
std::string sensorText(unsigned char sensorNumber) { return " : sensorNumber=" + std::to_string(sensorNumber); }
}  // namespace

boost::shared_ptr<ClearIML_Command> CommandFactory::createClearIML_Command(boost::shared_ptr<Transport> transport) {
  return made<ClearIML_Command>("IPMI::CommandFactory::createClearIML_Command", "", __PRETTY_FUNCTION__, true,
                                transport);
}

boost::shared_ptr<GetEV_Command> CommandFactory::createGetEV_Command(boost::shared_ptr<Transport> transport,
                                                                    std::string evName) {
  const std::string details = " : evName='" + evName + "'";
  dbg::traceEntry(commandTag, "IPMI::CommandFactory::createGetEV_Command", details);
  refuseEmpty(transport, __PRETTY_FUNCTION__);
  if (evName.empty()) throw err::SoftwareInvalidArgument(__PRETTY_FUNCTION__, "evName is empty", "evName", "");
  boost::shared_ptr<GetEV_Command> command(new GetEV_Command(transport, evName));
  dbg::traceExit(commandTag, "IPMI::CommandFactory::createGetEV_Command", details);
  return command;
}

boost::shared_ptr<GetDeviceSDR_Command> CommandFactory::createGetDeviceSDR_Command(
    boost::shared_ptr<Transport> transport, unsigned short recordID) {
  return made<GetDeviceSDR_Command>("IPMI::CommandFactory::createGetDeviceSDR_Command", recordText(recordID),
                                    __PRETTY_FUNCTION__, true, transport, recordID);
}

boost::shared_ptr<GetDeviceID_Command> CommandFactory::createGetDeviceID_Command(
    boost::shared_ptr<Transport> transport) {
  return made<GetDeviceID_Command>("IPMI::CommandFactory::createGetDeviceID_Command", "", __PRETTY_FUNCTION__, true,
                                   transport);
}

boost::shared_ptr<GetSDR_Command> CommandFactory::createGetSDR_Command(boost::shared_ptr<Transport> transport,
                                                                      unsigned short recordID) {
  return made<GetSDR_Command>("IPMI::CommandFactory::createGetSDR_Command", recordText(recordID), __PRETTY_FUNCTION__,
                              true, transport, recordID);
}

boost::shared_ptr<GetSensorReadingCommand> CommandFactory::createGetSensorReadingCommand(
    boost::shared_ptr<Transport> transport, unsigned char sensorNumber) {
  return made<GetSensorReadingCommand>("IPMI::CommandFactory::createGetSensorReadingCommand", sensorText(sensorNumber),
                                       __PRETTY_FUNCTION__, true, transport, sensorNumber);
}

boost::shared_ptr<GetSensorThresholdsCommand> CommandFactory::createGetSensorThresholdsCommand(
    boost::shared_ptr<Transport> transport, unsigned char sensorNumber) {
  return made<GetSensorThresholdsCommand>("IPMI::CommandFactory::createGetSensorThresholdsCommand",
                                          sensorText(sensorNumber), __PRETTY_FUNCTION__, true, transport, sensorNumber);
}

boost::shared_ptr<LED_ControlCommand> CommandFactory::createLED_ControlCommand(boost::shared_ptr<Transport> transport,
                                                                               unsigned char led,
                                                                               unsigned char setting) {
  // The command's own constructor refuses an empty transport.
  return made<LED_ControlCommand>("IPMI::CommandFactory::createLED_ControlCommand", "", __PRETTY_FUNCTION__, false,
                                  transport, led, std::uint8_t{2}, setting, std::uint8_t{0}, std::uint8_t{0});
}

TransportFactory::TransportFactory() {
  Init(boost::shared_ptr<IO_ConnectionOperationsFactory>(new IO_ConnectionOperationsFactory),
       boost::shared_ptr<CommandFactory>(new CommandFactory));
}

TransportFactory::TransportFactory(boost::shared_ptr<IO_ConnectionOperationsFactory> operationsFactory,
                                   boost::shared_ptr<CommandFactory> commandFactory) {
  Init(operationsFactory, commandFactory);
}

void TransportFactory::Init(boost::shared_ptr<IO_ConnectionOperationsFactory> operationsFactory,
                            boost::shared_ptr<CommandFactory> commandFactory) {
  operationsFactory_ = operationsFactory;
  commandFactory_ = commandFactory;
  if (!operationsFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid IO_ConnectionOperationsFactory pointer in TransportFactory::ctor.");
  if (!commandFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid commandFactoryPtr pointer in TransportFactory::ctor.");
  status_ = {EventStatus(noIpmiPathEvent, failureCategory)};
}

boost::shared_ptr<Transport> TransportFactory::create() {
  const std::set<std::string> patterns = {"\\\\\\\\\\.\\\\KvnHlth"};
  if (!operations_) operations_ = operationsFactory_->createIO_ConnectionOperations();
  const std::set<std::string> paths = operations_->getDevicePaths(*patterns.begin());
  boost::shared_ptr<Transport> transport;
  bool proven = false;
  std::vector<std::string> tried;
  for (const std::string& pattern : patterns) {
    if (proven) break;
    const std::regex expression(pattern);
    std::set<std::string> matching;
    for (const std::string& path : paths)
      if (std::regex_match(path, expression)) matching.insert(path);
    for (const std::string& path : matching) {
      if (proven) break;
      tried.push_back(path);
      dbg::traceStream() << "IPMI::TransportFactory::create(): Executing createIPMI( '" << path << "' )" << std::endl;
      try {
        transport = createIPMI(path);
      } catch (...) {
        dbg::traceStream() << "IPMI::TransportFactory::create(): CreateIPMI( '" << path << "' ) NOT successful"
                           << std::endl;
        continue;
      }
      proven = isSupported(transport);
    }
  }
  std::vector<EventStatus> status;
  if (!proven) {
    dbg::traceStream() << "IPMI::TransportFactory::create(): Could not execute GetDeviceID Command" << std::endl;
    std::string named = "NONE";
    if (tried.empty()) {
      dbg::traceStream() << "IPMI::TransportFactory::create(): IPMI Path NOT found" << std::endl;
    } else {
      named = tried.back();
      dbg::traceStream() << "IPMI::TransportFactory::create(): IPMI path found (" << named << ")" << std::endl;
    }
    status.push_back(EventStatus(noIpmiPathEvent, failureCategory) << (UserMessage(ipmiPathMessage) % named));
    dbg::traceStream()
        << "TransportFactory::create(): Could not find IPMI device (using regular IPMI and IPMI over PAVO)"
        << std::endl;
    transport.reset();
  }
  status_ = status;
  dbg::traceExit(transportTag, "IPMI::TransportFactory::create", pointerText(transport != nullptr));
  return transport;
}

boost::shared_ptr<Transport> TransportFactory::createIPMB(unsigned char sensorOwnerID, unsigned char, unsigned char) {
  const std::string details = " : sensorOwnerID='" + std::to_string(sensorOwnerID) + "'";
  dbg::traceEntry(transportTag, "IPMI::TransportFactory::createIPMB", details);
  dbg::traceExit(transportTag, "IPMI::TransportFactory::createIPMB", details);
  return boost::shared_ptr<Transport>();
}

boost::shared_ptr<Transport> TransportFactory::createIPMI(const std::string& ipmiPath) {
  dbg::traceEntry(transportTag, "IPMI::TransportFactory::createIPMI", " : ipmiPath='" + ipmiPath + "'");
  boost::shared_ptr<IO_Connection> connection = operations_->createIO_Connection(ipmiPath, DEFAULT_OPTIONS);
  return boost::shared_ptr<Transport>(
      new WindowsIPMI_Transport(connection, boost::shared_ptr<WindowsIO_ControlFactory>(new WindowsIO_ControlFactory)));
}

bool TransportFactory::isSupported(boost::shared_ptr<Transport> transport) {
  dbg::traceEntry(transportTag, "IPMI::TransportFactory::isSupported", pointerText(transport != nullptr));
  bool supported = false;
  try {
    boost::shared_ptr<GetDeviceID_Command> command = commandFactory_->createGetDeviceID_Command(transport);
    command->execute();
    command->isDeviceSDR_Supported();
    supported = true;
  } catch (const std::runtime_error& e) {
    dbg::traceStream() << "TransportFactory::isSupported(): GetDeviceID Command NOT successful" << std::endl;
    dbg::traceStream() << e.what() << std::endl;
  } catch (const std::exception& e) {
    dbg::traceStream() << "IPMI Transport exception  " << e.what() << std::endl;
  } catch (...) {
    dbg::traceStream() << "Unknow exception in " << transportTag << "::" << "IPMI::TransportFactory::isSupported"
                       << std::endl;
  }
  dbg::traceEntry(transportTag, "IPMI::TransportFactory::isSupported",
                  " : supported=" + std::to_string(supported ? 1 : 0));
  return supported;
}

}  // namespace IPMI
