// The road of a script to the management processor: the configuration tool run on a script file under
// the machine-wide channel lock, and the two packet commands that carry a script over the channel itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/os/namedsemaphore.h"
#include "tc/thermal/xmc/channel.h"
#include "tc/thermal/xml/xmlelement.h"

namespace Xmc {
namespace DWEK {

// One script in one packet (command 43h); the script must fit the packet's text field.
class XML_SubmitPassthroughCommand {
 public:
  explicit XML_SubmitPassthroughCommand(std::shared_ptr<ChannelInterfaceMessenger> messenger)
      : messenger(std::move(messenger)) {}
  XML_SubmitPassthroughCommand(const XML_SubmitPassthroughCommand&) = delete;
  XML_SubmitPassthroughCommand& operator=(const XML_SubmitPassthroughCommand&) = delete;
  virtual ~XML_SubmitPassthroughCommand() = default;
  void execute(const std::string script, std::uint16_t sequence);

 private:
  std::shared_ptr<ChannelInterfaceMessenger> messenger;
};

// The answer gathered from its packets until one carries an ending code: the last complete answer
// that says more than plain success, else the last complete one.
class XML_SubmitPassthroughResponseCommand {
 public:
  explicit XML_SubmitPassthroughResponseCommand(std::shared_ptr<ChannelInterfaceMessenger> messenger)
      : messenger(std::move(messenger)) {}
  XML_SubmitPassthroughResponseCommand(const XML_SubmitPassthroughResponseCommand&) = delete;
  XML_SubmitPassthroughResponseCommand& operator=(const XML_SubmitPassthroughResponseCommand&) = delete;
  virtual ~XML_SubmitPassthroughResponseCommand() = default;
  std::string getXML_Response();

 private:
  std::shared_ptr<ChannelInterfaceMessenger> messenger;
};

// Whether an answer is a QRBCL document holding only one RESPONSE whose STATUS reads 0.
bool containsNormalStatusOnly(const std::string response);
// "<QRBCL" and, after it, "</QRBCL>".
bool isCompleteResponse(const std::string text);
// The code in hexadecimal and its name, for the debug lines.
std::string responseCodeText(std::uint32_t code);

}  // namespace DWEK

namespace QRBCL {

// Hands out the named lock a transport holds for one script exchange.
class InterprocessOperations {
 public:
  virtual ~InterprocessOperations() = default;
  virtual std::shared_ptr<InterprocessNamedMutex> createNamedMutex(const std::string& name);
};

class QRBCL_Transport {
 public:
  // The configuration tool is run by `toolPath`; empty means "tulcfg" beside the running program.
  QRBCL_Transport(std::shared_ptr<ChannelInterfaceMessenger> messenger,
                  std::shared_ptr<InterprocessOperations> interprocessOperations, std::string toolPath = "");
  QRBCL_Transport(const QRBCL_Transport&) = delete;
  QRBCL_Transport& operator=(const QRBCL_Transport&) = delete;
  virtual ~QRBCL_Transport() = default;
  // The answer's root element: a QRBCL element holding the tool's RESPONSE (a plain success one when the
  // tool wrote none) and whatever else the tool answered. A tool that cannot be run or exits with a
  // non-zero status, and an answer file that cannot be read, are exceptions; the script files are
  // removed in every case.
  virtual boost::shared_ptr<XML_Element> execute(boost::shared_ptr<XML_Element> xmlCommand);
  // The answer document made of the tool's answer: the capping comment made a COMMENT element, and a
  // plain success RESPONSE put first when the tool wrote none of its own.
  static std::string responseDocument(std::string body);

  // The longest script the tool takes.
  static constexpr std::size_t maxScriptLength = 2017;
  static constexpr const char* lockName = "xmc_pavo_semaphore";
  static constexpr std::uint32_t lockWaitSeconds = 300;
  static const std::string inputFile, outputFile, stdoutFile, stderrFile;

 private:
  DWEK::XML_SubmitPassthroughCommand passthroughCommand;
  DWEK::XML_SubmitPassthroughResponseCommand passthroughResponseCommand;
  std::shared_ptr<ChannelInterfaceMessenger> messenger;
  std::shared_ptr<InterprocessOperations> interprocessOperations;
  std::shared_ptr<InterprocessNamedMutex> channelMutex;
  std::string toolPath;
};

class QRBCL_TransportFactory {
 public:
  QRBCL_TransportFactory();
  QRBCL_TransportFactory(std::shared_ptr<ChannelInterfaceMessenger> messenger,
                         std::shared_ptr<InterprocessOperations> interprocessOperations, std::string toolPath = "");
  QRBCL_TransportFactory(const QRBCL_TransportFactory&) = delete;
  QRBCL_TransportFactory& operator=(const QRBCL_TransportFactory&) = delete;
  virtual ~QRBCL_TransportFactory() = default;
  virtual std::shared_ptr<QRBCL_Transport> createTransport();

 private:
  void Init(std::shared_ptr<ChannelInterfaceMessenger> messenger,
            std::shared_ptr<InterprocessOperations> interprocessOperations);
  std::shared_ptr<ChannelInterfaceMessenger> messenger;
  std::shared_ptr<InterprocessOperations> interprocessOperations;
  std::string toolPath;
};

// A password attribute's value in a script replaced by asterisks, for the debug lines.
std::string maskedScript(const std::string& script);

}  // namespace QRBCL
}  // namespace Xmc
