#include "tc/thermal/xmc/qrbcltransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/command_runner.h"
#include "platform/process/process.h"
#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/xml/xmlparser.h"

namespace Xmc {

namespace {

constexpr std::size_t requestPacketSize = 2056;
constexpr std::size_t responsePacketSize = 2060;
constexpr std::size_t textFieldSize = 2048;
constexpr std::size_t responseHeaderSize = 12;
constexpr std::uint32_t endingCode = 0x80000000u;
constexpr int maxResponsePackets = 2048;

const char* const responsePrefix = "<?xml version=\"1.0\"?>\n<QRBCL VERSION=\"2.22\">\n";
const char* const fixedResponse = "<RESPONSE STATUS=\"0x0000\" MESSAGE='No error'/>\n";
const char* const responseSuffix = "</QRBCL>";
// The tool reports missing power-capping data only as a comment; it becomes a COMMENT element so the
// status test sees it.
const char* const capCommentText =
    "<!-- ERROR :      STATUS= 0x0067\n     MESSAGE= Power capping information is not available. -->";
const char* const capCommentElement =
    "<COMMENT STATUS=\"0x0067\" MESSAGE='Power capping information is not available.' />";

// The text up to the first zero byte of the field.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length]) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Whether the tool's answer carries a RESPONSE element of its own (a comment's text does not count).
bool hasOwnResponse(const std::string& body) {
  std::size_t at = 0;
  while ((at = body.find('<', at)) != std::string::npos) {
    if (body.compare(at, 4, "<!--") == 0) {
      const std::size_t end = body.find("-->", at + 4);
      if (end == std::string::npos) return false;
      at = end + 3;
      continue;
    }
    if (body.compare(at, 9, "<RESPONSE") == 0 && at + 9 < body.size() &&
        std::strchr(" \t\r\n/>", body[at + 9]))
      return true;
    ++at;
  }
  return false;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind(platform::pathSeparator);
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

namespace DWEK {

void XML_SubmitPassthroughCommand::execute(const std::string script, std::uint16_t sequence) {
  std::uint8_t packet[requestPacketSize] = {};
  dwek::putHeader(packet, static_cast<std::uint16_t>(script.size() + dwek::headerSize), sequence, dwek::xml::command);
  dwek::put16(packet, 6, 0);
  std::memcpy(packet + dwek::headerSize, script.data(), std::min(script.size(), textFieldSize));
  dbg::dumpStream(0) << "XML_SubmitPassthroughCommand::execute() sending DWEK packet:\n"
                     << "passthroughRequest.header.length:      " << dwek::get16(packet, 0) << "\n"
                     << "passthroughRequest.header.command:     " << dwek::get16(packet, 4) << "\n"
                     << "passthroughRequest.header.sequence:    " << dwek::get16(packet, 2) << "\n"
                     << "passthroughRequest.header.serviceType: " << dwek::get16(packet, 6) << "\n"
                     << "passthroughRequest.xmlData: {\n"
                     << QRBCL::maskedScript(fieldText(packet + dwek::headerSize, textFieldSize)) << "\n}\n"
                     << std::endl;
  WrappingByteBuffer buffer(packet, sizeof packet);
  messenger->send(buffer, true);
}

std::string XML_SubmitPassthroughResponseCommand::getXML_Response() {
  std::string aggregate, lastComplete, lastMeaningful;
  for (int received = 0; received < maxResponsePackets; ++received) {
    std::uint8_t packet[responsePacketSize] = {};
    WrappingByteBuffer buffer(packet, sizeof packet);
    messenger->receive(buffer, true);
    const std::uint32_t errorCode = dwek::get32(packet, dwek::errorCodeOffset);
    const bool done = errorCode >= endingCode;
    const std::size_t length = dwek::get16(packet, 0);
    const std::size_t count = std::min(textFieldSize, std::max(responseHeaderSize, length) - responseHeaderSize);
    dbg::dumpStream(0) << "XML_SubmitPassthroughResponseCommand::getXML_Response() received DWEK packet:\n"
                       << "numberOfResponseCharacters:             " << count << "\n"
                       << "passthroughResponse.header.length:      " << length << "\n"
                       << "passthroughResponse.header.command:     " << dwek::get16(packet, 4) << "\n"
                       << "passthroughResponse.header.sequence:    " << dwek::get16(packet, 2) << "\n"
                       << "passthroughResponse.header.serviceType: " << dwek::get16(packet, 6) << "\n"
                       << "passthroughResponse.errorCode:          " << responseCodeText(errorCode) << "\n"
                       << "passthroughResponse.xmlData: {\n"
                       << fieldText(packet + responseHeaderSize, textFieldSize) << "\n}\n"
                       << std::endl;
    if (done) return lastMeaningful.empty() ? lastComplete : lastMeaningful;
    aggregate.append(reinterpret_cast<const char*>(packet + responseHeaderSize), count);
    if (isCompleteResponse(aggregate)) {
      dbg::dumpStream(0) << __PRETTY_FUNCTION__ << ", aggregate response is complete" << std::endl;
      if (!containsNormalStatusOnly(aggregate)) lastMeaningful = aggregate;
      lastComplete = aggregate;
      aggregate.clear();
    }
  }
  throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Incomplete XML response after 2048 receives");
}

bool isCompleteResponse(const std::string text) {
  const std::size_t open = text.find("<QRBCL");
  const std::size_t close = text.find("</QRBCL>");
  return open != std::string::npos && close != std::string::npos && close > open;
}

bool containsNormalStatusOnly(const std::string response) {
  boost::shared_ptr<XML_Element> root;
  try {
    root = XML_ParserStub().parseString(response);
  } catch (const err::XML_ParsingError& error) {
    error.print(dbg::dumpStream(0) << __PRETTY_FUNCTION__ << ", XML exception caught and ignored:" << std::endl)
        << std::endl;
    return false;
  }
  if (!root || root->getName() != "QRBCL") return false;
  const XML_Element::ElementList children = root->getChildren();
  if (children.size() != 1 || children.front()->getName() != "RESPONSE") return false;
  const std::string status = findAttributeValue(children.front()->getAttributes(), "STATUS");
  try {
    return Utility::our_lexical_cast<unsigned int>(status) == 0;
  } catch (const std::invalid_argument&) {
    dbg::dumpStream(0) << __PRETTY_FUNCTION__ << ", invalid STATUS attribute: \"" << status << "\"" << std::endl;
    return false;
  }
}

std::string responseCodeText(std::uint32_t code) {
  static const char* const names[] = {
      " (XML_RESPONSE_ERROR)",         " (XML_RESPONSE_FINISHED / XML_RESPONSE_WANT_DATA)",
      " (XML_RESPONSE_PARSE_ERROR)",   " (XML_RESPONSE_SYNTAX_ERROR)",
      " (XML_RESPONSE_PARSER_IN_USE)", " (XML_RESPONSE_BUFFER_FULL)",
  };
  const bool known = code >= endingCode && code - endingCode < sizeof names / sizeof names[0];
  return Utility::toHexString(code, true) + (known ? names[code - endingCode] : " (XML_RESPONSE_UNKNOWN_CODE)");
}

}  // namespace DWEK

namespace QRBCL {

const std::string QRBCL_Transport::inputFile = "QRBCL_Transport.in.xml";
const std::string QRBCL_Transport::outputFile = "QRBCL_Transport.out.xml";
const std::string QRBCL_Transport::stdoutFile = "tulcfg.stdout";
const std::string QRBCL_Transport::stderrFile = "tulcfg.stderr";

std::shared_ptr<InterprocessNamedMutex> InterprocessOperations::createNamedMutex(const std::string& name) {
  return std::make_shared<PellixInterprocessNamedMutex>(name);
}

std::string maskedScript(const std::string& script) {
  std::string masked = script;
  for (std::size_t at = masked.find("PASSWORD="); at != std::string::npos; at = masked.find("PASSWORD=", at + 1)) {
    const std::size_t open = at + 9;
    if (open >= masked.size() || (masked[open] != '"' && masked[open] != '\'')) continue;
    const std::size_t close = masked.find(masked[open], open + 1);
    if (close == std::string::npos) {
      masked.replace(open + 1, std::string::npos, masked.size() - open - 1, '*');
      break;
    }
    masked.replace(open + 1, close - open - 1, close - open - 1, '*');
  }
  return masked;
}

QRBCL_Transport::QRBCL_Transport(std::shared_ptr<ChannelInterfaceMessenger> messenger,
                                 std::shared_ptr<InterprocessOperations> interprocessOperations, std::string toolPath)
    : passthroughCommand(messenger),
      passthroughResponseCommand(messenger),
      messenger(std::move(messenger)),
      interprocessOperations(std::move(interprocessOperations)),
      toolPath(toolPath.empty() ? platform::joinPath(directoryOf(platform::currentExecutablePath()), "tulcfg")
                                : std::move(toolPath)) {}

boost::shared_ptr<XML_Element> QRBCL_Transport::execute(boost::shared_ptr<XML_Element> xmlCommand) {
  if (!xmlCommand) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "NULL xmlCommandPtr given");
  std::ostringstream written;
  xmlCommand->write(written);
  const std::string command = written.str();
  if (command.size() > maxScriptLength)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "XML command size greater than allowed");

  if (!channelMutex) channelMutex = interprocessOperations->createNamedMutex(lockName);
  const std::unique_ptr<InterprocessScopedLock> held = channelMutex->lock(lockWaitSeconds);
  dbg::traceStream(0) << "QRBCL_Transport::execute() command string (" << command.size() << " bytes): {" << std::endl
                      << maskedScript(command) << std::endl
                      << "}" << std::endl
                      << std::endl;

  // The files live in the write directory, readable by the owner alone: the script holds a login. They
  // are gone again whatever happens below.
  const std::string directory = platform::currentWriteDirectory();
  const std::string in = platform::joinPath(directory, inputFile), out = platform::joinPath(directory, outputFile);
  const std::string toolOut = platform::joinPath(directory, stdoutFile), toolErr = platform::joinPath(directory, stderrFile);
  struct Removed {
    std::vector<std::string> paths;
    void now() const {
      for (const std::string& path : paths) platform::removeFile(path);
    }
    ~Removed() { now(); }
  } removed{{in, out, toolOut, toolErr}};
  removed.now();
  if (!platform::writeFile(in, command, platform::WriteOpen::createNew, 0600))
    throw err::FileOpenError(__PRETTY_FUNCTION__, std::strerror(errno), inputFile, err::WRITE);

  platform::CommandRequest request;
  request.argv = {toolPath, "-f", in, "-l", out};
  request.stdoutPath = toolOut;
  request.stderrPath = toolErr;
  // Why a run gives no status of its own: not started, or ended by a signal.
  std::string failure = "could not be run";
  request.failure = &failure;
  dbg::traceStream(0) << "tulcfg command line: " << platform::recordedCommandLine(request.argv) << std::endl;
  const int exitStatus = platform::runCommand(request);
  dbg::traceStream(0) << "tulcfg complete" << std::endl;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  limits.followLinks = false;
  if (exitStatus != 0) {
    // The tool's first line of complaint says why (no processor to reach, a script it could not read).
    std::string complaint;
    if (exitStatus > 0 && platform::readFile(toolErr, complaint, limits)) {
      complaint.erase(std::min(complaint.find('\n'), complaint.size()));
      Utility::trimWhitespace(complaint);
    }
    throw err::OperatingSystemError(__PRETTY_FUNCTION__,
                                    toolPath + (exitStatus < 0 ? " " + failure
                                                               : " exited with status " + std::to_string(exitStatus)) +
                                        (complaint.empty() ? "" : ": " + complaint));
  }

  std::string body;
  errno = 0;
  if (!platform::readFile(out, body, limits))
    throw err::FileOpenError(__PRETTY_FUNCTION__, std::strerror(errno ? errno : ENOENT), outputFile, err::READ);
  const std::string response = responseDocument(std::move(body));
  dbg::traceStream(0) << "QRBCL_Transport::execute() response string (" << response.size() << " bytes): {" << std::endl
                      << response << std::endl
                      << "}" << std::endl
                      << std::endl;
  return XML_ParserStub().parseString(response);
}

std::string QRBCL_Transport::responseDocument(std::string body) {
  replaceAll(body, capCommentText, capCommentElement);
  // The tool's own verdict comes first, so the status test judges it and not a success of our making.
  std::string response = responsePrefix;
  if (!hasOwnResponse(body)) response += fixedResponse;
  response += body;
  response += responseSuffix;
  return response;
}

QRBCL_TransportFactory::QRBCL_TransportFactory() {
  Init(std::make_shared<ChannelInterfaceMessenger>(), std::make_shared<InterprocessOperations>());
}

QRBCL_TransportFactory::QRBCL_TransportFactory(std::shared_ptr<ChannelInterfaceMessenger> messenger,
                                               std::shared_ptr<InterprocessOperations> interprocessOperations,
                                               std::string toolPath)
    : toolPath(std::move(toolPath)) {
  Init(std::move(messenger), std::move(interprocessOperations));
}

void QRBCL_TransportFactory::Init(std::shared_ptr<ChannelInterfaceMessenger> messenger,
                                  std::shared_ptr<InterprocessOperations> interprocessOperations) {
  this->messenger = std::move(messenger);
  this->interprocessOperations = std::move(interprocessOperations);
  if (!this->messenger) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "NULL channelInterfaceMessengerPtr given");
  if (!this->interprocessOperations)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "NULL interprocessOperationsPtr given");
}

std::shared_ptr<QRBCL_Transport> QRBCL_TransportFactory::createTransport() {
  return std::make_shared<QRBCL_Transport>(messenger, interprocessOperations, toolPath);
}

}  // namespace QRBCL
}  // namespace Xmc
