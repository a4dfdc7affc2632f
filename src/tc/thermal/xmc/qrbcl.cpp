#include "tc/thermal/xmc/qrbcl.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/xmc/qrbcltransport.h"
#include "tc/thermal/xml/xmlparser.h"
#include "tc/thermal/xml/xmltextnormalizer.h"
#include "tc/thermal/xml/xpath.h"

namespace Xmc {
namespace QRBCL {

namespace {

// An attribute value as the parser reads it back unchanged, whichever quote the template uses.
std::string escaped(const std::string& text) {
  static const XML_TextNormalizer normalizer;
  return normalizer.escape(text, XML_TextNormalizer::ATTRIBUTE_VALUE);
}

// The stored forms: the readings and the two write scripts with single quotes, the others with double.
std::string singleQuoted(const Login& login, const std::string& mode, const std::string& command) {
  return "<QRBCL VERSION='2.0'>\n  <LOGIN USER_LOGIN='" + escaped(login.user) + "' PASSWORD='" +
         escaped(login.secret) + "'>\n  <SERVER_INFO MODE='" + mode + "'>\n    " + command +
         "\n  </SERVER_INFO>\n  </LOGIN>\n</QRBCL>\n";
}

std::string doubleQuoted(const Login& login, const std::string& command) {
  return "<QRBCL VERSION=\"2.0\">\n  <LOGIN USER_LOGIN=\"" + escaped(login.user) + "\" PASSWORD=\"" +
         escaped(login.secret) + "\">\n    <SERVER_INFO MODE=\"read\">\n      <" + command +
         "/>\n    </SERVER_INFO>\n  </LOGIN>\n</QRBCL>\n";
}

void notValid(const char* signature) { throw err::SoftwareAssertionError(signature, "accessor called when data is not valid"); }

EventStatus failure(std::uint64_t message, const std::string& text) {
  return EventStatus(scriptFailureEvent, failureCategory) << (UserMessage(message) % text);
}

void append(std::vector<EventStatus>& to, const std::vector<EventStatus>& events) {
  to.insert(to.end(), events.begin(), events.end());
}

// The decimal text alone: boost's cast takes a sign and digits and nothing else.
template <typename T>
bool converted(const std::string& text, T& value) {
  try {
    value = boost::lexical_cast<T>(text);
    return true;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

}  // namespace

std::vector<EventStatus> checkResponseStatus(const boost::shared_ptr<XML_Element>& response, const std::string& name) {
  std::vector<EventStatus> events;
  for (const char* element : {"RESPONSE", "COMMENT"}) {
    Optional<std::string> status = Utility::XML::selectValue(response, std::string(element) + "/@STATUS");
    Optional<std::string> message = Utility::XML::selectValue(response, std::string(element) + "/@MESSAGE");
    const std::string statusText = status.isValid() ? std::string(status) : "0x0000";
    const std::string messageText = message.isValid() ? std::string(message) : "No error message";
    if (statusText == "0x0000") continue;
    dbg::infoStream(0) << name << " encountered a problem: \n" << response.get() << std::endl;
    events.push_back(EventStatus(scriptFailureEvent, failureCategory)
                     << (UserMessage(elementMessage) % name) << (UserMessage(statusMessage) % messageText % statusText));
  }
  return events;
}

std::vector<EventStatus> getResponseText(const boost::shared_ptr<XML_Element>& response, const std::string& path,
                                         std::string& text) {
  Optional<std::string> value = Utility::XML::selectValue(response, path);
  if (value.isValid()) {
    text = value;
    return {};
  }
  dbg::infoStream(0) << path << " encountered a problem: \n" << response.get() << std::endl;
  return {failure(elementMessage, path)};
}

std::vector<EventStatus> toSignedValue(const std::string& text, std::int32_t& value) {
  if (converted(text, value)) return {};
  return {failure(conversionMessage, text)};
}

std::vector<EventStatus> toUnsignedValue(const std::string& text, std::uint32_t& value) {
  if (converted(text, value)) return {};
  return {failure(conversionMessage, text)};
}

std::vector<EventStatus> getResponseSigned(const boost::shared_ptr<XML_Element>& response, const std::string& path,
                                           std::int32_t& value) {
  std::string text;
  std::vector<EventStatus> events = getResponseText(response, path, text);
  if (!containsFailure(events)) append(events, toSignedValue(text, value));
  return events;
}

std::vector<EventStatus> getResponseUnsigned(const boost::shared_ptr<XML_Element>& response, const std::string& path,
                                             std::uint32_t& value) {
  std::string text;
  std::vector<EventStatus> events = getResponseText(response, path, text);
  if (!containsFailure(events)) append(events, toUnsignedValue(text, value));
  return events;
}

std::string trimmedBlanksAndQuotes(const std::string& text) {
  return boost::algorithm::trim_copy_if(text, boost::algorithm::is_any_of(" \""));
}

std::string getTrimmedResponseText(const boost::shared_ptr<XML_Element>& response, const std::string& path) {
  Optional<std::string> value = Utility::XML::selectValue(response, path);
  return value.isValid() ? trimmedBlanksAndQuotes(value) : std::string();
}

std::vector<EventStatus> ScriptCommand::execute() {
  std::vector<EventStatus> result;
  const boost::shared_ptr<XML_Element> script = XML_ParserStub().parseString(scriptText());
  const boost::shared_ptr<XML_Element> response = transport.execute(script);
  append(result, checkResponseStatus(response, statusName()));
  if (containsFailure(result)) return result;
  readValues(response, result);
  return result;
}

// ---- the commands ----

std::string GetPowerReadingsCommand::scriptText() const {
  return singleQuoted(login, "read", "<GET_POWER_READINGS/>");
}

void GetPowerReadingsCommand::readValues(const boost::shared_ptr<XML_Element>& response,
                                         std::vector<EventStatus>& result) {
  const std::pair<const char*, std::int32_t*> readings[] = {
      {"GET_POWER_READINGS/PRESENT_POWER_READING/@VALUE", &present},
      {"GET_POWER_READINGS/MAXIMUM_POWER_READING/@VALUE", &maximum},
      {"GET_POWER_READINGS/MINIMUM_POWER_READING/@VALUE", &minimum},
  };
  for (const auto& [path, value] : readings) {
    append(result, getResponseSigned(response, path, *value));
    if (containsFailure(result)) return;
  }
}

std::string GetPowerRegulatorCapabilitiesCommand::scriptText() const {
  return doubleQuoted(login, "GET_PWREG_CAPABILITIES");
}

void GetPowerRegulatorCapabilitiesCommand::readValues(const boost::shared_ptr<XML_Element>& response,
                                                      std::vector<EventStatus>& result) {
  append(result, getResponseUnsigned(response, "GET_PWREG_CAPABILITIES/IDLEMAXPWR", idleMaxPower));
  if (!containsFailure(result)) dataValid = true;
}

std::uint32_t GetPowerRegulatorCapabilitiesCommand::getIdleMaxPowerValue() const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  return idleMaxPower;
}

std::string GetMinPowerCapCommand::scriptText() const { return doubleQuoted(login, "GET_MIN_POWER_CAP"); }

void GetMinPowerCapCommand::readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) {
  std::string text;
  append(result, getResponseText(response, "GET_MIN_POWER_CAP/MIN_POWER_CAP", text));
  if (containsFailure(result)) return;
  append(result, toUnsignedValue(trimmedBlanksAndQuotes(text), minPowerCap));
  if (!containsFailure(result)) dataValid = true;
}

std::uint32_t GetMinPowerCapCommand::getMinPowerCapValue() const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  return minPowerCap;
}

std::string GetPowerCapCommand::scriptText() const { return doubleQuoted(login, "GET_POWER_CAP"); }

void GetPowerCapCommand::readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) {
  std::string text;
  append(result, getResponseText(response, "GET_POWER_CAP/POWER_CAP", text));
  if (containsFailure(result)) return;
  text = trimmedBlanksAndQuotes(text);
  if (text == "OFF") {
    powerCap = 0;
    result.emplace_back(powerCapOffEvent, informationCategory);
    dataValid = true;
    return;
  }
  std::int32_t value = 0;
  append(result, toSignedValue(text, value));
  if (containsFailure(result)) return;
  powerCap = static_cast<std::uint32_t>(value);
  dataValid = true;
}

std::uint32_t GetPowerCapCommand::getPowerCapValue() const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  return powerCap;
}

std::string SetPowerCapCommand::scriptText() const {
  return singleQuoted(login, "write", (boost::format("<SET_POWER_CAP POWER_CAP='%1%'/>") % powerCap).str());
}

std::string GetHostPWRMicroVerCommand::scriptText() const { return doubleQuoted(login, "GET_HOST_PWR_MICRO_VER"); }

void GetHostPWRMicroVerCommand::readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>&) {
  const XML_Element::ElementList found = Utility::XML::selectElements(response, "GET_HOST_PWR_MICRO_VER");
  if (!found.empty()) {
    const std::string text = getTrimmedResponseText(found.front(), "PWR_MICRO/@VERSION");
    if (!text.empty()) version = text;
  }
  dataValid = true;
}

bool GetHostPWRMicroVerCommand::getVersion(std::string& out) const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  out = version;
  return !version.empty();
}

std::string GetHostPowerSaverCommand::scriptText() const { return doubleQuoted(login, "GET_HOST_POWER_SAVER_STATUS"); }

void GetHostPowerSaverCommand::readValues(const boost::shared_ptr<XML_Element>& response,
                                          std::vector<EventStatus>& result) {
  std::string text;
  append(result, getResponseText(response, "GET_HOST_POWER_SAVER/@HOST_POWER_SAVER", text));
  if (containsFailure(result)) return;
  text = trimmedBlanksAndQuotes(text);
  dbg::traceStream(0) << "virtual std::vector<EventStatus> Xmc::QRBCL::GetHostPowerSaverCommand::execute()"
                      << ", hostPowerSaverString=\"" << text << "\"" << std::endl;
  const std::pair<const char*, ProcessorPowerRegulatorSetting> names[] = {
      {"OFF", PowerRegulatorOff}, {"MIN", PowerRegulatorMin}, {"AUTO", PowerRegulatorAuto}, {"MAX", PowerRegulatorMax}};
  for (const auto& [name, value] : names)
    if (text == name) setting = value;
  dataValid = true;
}

ProcessorPowerRegulatorSetting GetHostPowerSaverCommand::getProcessorPowerRegulatorSetting() const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  return setting;
}

std::string SetHostPowerSaverCommand::scriptText() const {
  return singleQuoted(login, "write",
                      (boost::format("<SET_HOST_POWER_SAVER HOST_POWER_SAVER='%1%'/>") % static_cast<int>(setting)).str());
}

// ---- embedded health ----

std::string GetEmbeddedHealthCommand::scriptText() const { return doubleQuoted(login, "GET_EMBEDDED_HEALTH"); }

void GetEmbeddedHealthCommand::readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>&) {
  const XML_Element::ElementList fanElements = Utility::XML::selectElements(response, "GET_EMBEDDED_HEALTH_DATA/FANS/FAN");
  for (const auto& element : fanElements)
    fans.push_back({getTrimmedResponseText(element, "LABEL/@VALUE"), getTrimmedResponseText(element, "ZONE/@VALUE"),
                    getTrimmedResponseText(element, "STATUS/@VALUE"), getTrimmedResponseText(element, "SPEED/@VALUE")});
  if (!fanElements.empty()) fansDetected = true;

  const XML_Element::ElementList supplyElements =
      Utility::XML::selectElements(response, "GET_EMBEDDED_HEALTH_DATA/POWER_SUPPLIES/SUPPLY");
  const XML_Element::ElementList summaries =
      Utility::XML::selectElements(response, "GET_EMBEDDED_HEALTH_DATA/POWER_SUPPLIES/POWER_SUPPLY_SUMMARY");
  dbg::traceStream(0) << "# of PS: " << supplyElements.size() << std::endl;
  if (!supplyElements.empty()) {
    // The last summary decides, even an empty one.
    std::string highEfficiencyMode;
    for (const auto& summary : summaries) highEfficiencyMode = getTrimmedResponseText(summary, "HIGH_EFFICIENCY_MODE/@VALUE");
    for (const auto& element : supplyElements) {
      const bool present = Utility::toUpperWord(getTrimmedResponseText(element, "PRESENT/@VALUE")) == "YES";
      supplies.emplace_back(getTrimmedResponseText(element, "LABEL/@VALUE"), present,
                            getTrimmedResponseText(element, "STATUS/@VALUE"),
                            getTrimmedResponseText(element, "CAPACITY/@VALUE"), highEfficiencyMode);
    }
    suppliesDetected = true;
  }
  dataValid = true;
}

bool GetEmbeddedHealthCommand::isFanElementsDetected() const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  return fansDetected;
}

bool GetEmbeddedHealthCommand::isSupplyElementsDetected() const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  return suppliesDetected;
}

bool GetEmbeddedHealthCommand::getFan(const std::string& name, Fan& fan) const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  if (!fansDetected) return false;
  for (const Fan& candidate : fans)
    if (candidate.label == name) {
      fan = candidate;
      return true;
    }
  return false;
}

bool GetEmbeddedHealthCommand::getPowerSupply(const std::string& name, thermalbench::PowerSupply& supply) const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  if (!suppliesDetected) return false;
  for (const thermalbench::PowerSupply& candidate : supplies)
    if (candidate.label == name) {
      supply = candidate;
      return true;
    }
  return false;
}

bool GetEmbeddedHealthCommand::getPowerSupplies(std::vector<thermalbench::PowerSupply>& out) const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  if (!suppliesDetected) return false;
  out = supplies;
  return true;
}

bool GetEmbeddedHealthCommand::isFanStatusOK(unsigned char number) const {
  if (!dataValid) notValid(__PRETTY_FUNCTION__);
  const std::string plain = (boost::format("Fan %1%") % unsigned(number)).str();
  const std::string block = (boost::format("Fan Block %1%") % unsigned(number)).str();
  for (const Fan& fan : fans)
    if (fan.label == plain || fan.label == block) return fan.status.find("Ok") != std::string::npos;
  return false;
}

}  // namespace QRBCL
}  // namespace Xmc
