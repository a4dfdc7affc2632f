// The management processor's script commands: each sends one script through the script transport, tests
// the answer's RESPONSE and COMMENT statuses and turns the answer's values into typed values. Errors of
// the transport and of the parser pass out of `execute`; only a value that does not convert is an event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/powersupply.h"
#include "tc/thermal/xmc/command.h"
#include "tc/thermal/xml/xmlelement.h"

namespace Xmc {

// The host power-saver setting, by the numbers the processor uses.
enum ProcessorPowerRegulatorSetting {
  PowerRegulatorOff = 1,
  PowerRegulatorMin = 2,
  PowerRegulatorAuto = 3,
  PowerRegulatorMax = 4,
};

// One fan of the embedded health report, each text with blanks and double quotes cut at both ends.
struct Fan {
  std::string label, zone, status, speed;
};

namespace QRBCL {

class QRBCL_Transport;

// The account a script logs in with. Held only in memory: the transport masks the secret in its
// debug lines and never leaves a script file behind.
struct Login {
  std::string user;
  std::string secret;
};
// The two logins of the script commands: every read script carries the first, the two write scripts
// the second. The defaults are the processor's built-in script accounts.
struct ScriptLogins {
  Login read{"adminname", "zenthorb"};
  Login write{"admin", "quelt905"};
};

// Events and user messages of the script commands.
inline constexpr std::uint64_t scriptFailureEvent = 238;
inline constexpr std::uint64_t powerCapOffEvent = 251;
inline constexpr std::uint64_t statusMessage = 1125;
inline constexpr std::uint64_t elementMessage = 1127;
inline constexpr std::uint64_t conversionMessage = 1128;

// The response steps every script command shares.
std::vector<EventStatus> checkResponseStatus(const boost::shared_ptr<XML_Element>& response, const std::string& name);
std::vector<EventStatus> getResponseText(const boost::shared_ptr<XML_Element>& response, const std::string& path,
                                         std::string& text);
std::vector<EventStatus> toSignedValue(const std::string& text, std::int32_t& value);
std::vector<EventStatus> toUnsignedValue(const std::string& text, std::uint32_t& value);
std::vector<EventStatus> getResponseSigned(const boost::shared_ptr<XML_Element>& response, const std::string& path,
                                           std::int32_t& value);
std::vector<EventStatus> getResponseUnsigned(const boost::shared_ptr<XML_Element>& response, const std::string& path,
                                             std::uint32_t& value);
// The value with blanks and double quotes cut at both ends; empty when the path finds nothing.
std::string getTrimmedResponseText(const boost::shared_ptr<XML_Element>& response, const std::string& path);
std::string trimmedBlanksAndQuotes(const std::string& text);

// The common part: the script built from its template and login, sent, and its status tested.
class ScriptCommand : public Xmc_Command {
 public:
  std::vector<EventStatus> execute() override;

 protected:
  ScriptCommand(QRBCL_Transport& transport, const Login& login) : transport(transport), login(login) {}
  // The script text with the login put in; the transport parses it into the tree it sends.
  virtual std::string scriptText() const = 0;
  virtual std::string statusName() const = 0;
  // The values of an answer whose status passed; events are appended to `result`.
  virtual void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) = 0;

  QRBCL_Transport& transport;
  Login login;
};

class GetPowerReadingsCommand : public ScriptCommand {
 public:
  GetPowerReadingsCommand(QRBCL_Transport& transport, const Login& login) : ScriptCommand(transport, login) {}
  virtual std::int32_t getMinimumPowerReading() const { return minimum; }
  virtual std::int32_t getMaximumPowerReading() const { return maximum; }
  virtual std::int32_t getPresentPowerReading() const { return present; }

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_POWER_READINGS"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  std::int32_t present = 0, maximum = 0, minimum = 0;
};

class GetPowerRegulatorCapabilitiesCommand : public ScriptCommand {
 public:
  GetPowerRegulatorCapabilitiesCommand(QRBCL_Transport& transport, const Login& login)
      : ScriptCommand(transport, login) {}
  virtual std::uint32_t getIdleMaxPowerValue() const;

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_PWREG_CAPABILITIES"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  std::uint32_t idleMaxPower = 0;
};

class GetMinPowerCapCommand : public ScriptCommand {
 public:
  GetMinPowerCapCommand(QRBCL_Transport& transport, const Login& login) : ScriptCommand(transport, login) {}
  virtual std::uint32_t getMinPowerCapValue() const;

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_MIN_POWER_CAP"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  std::uint32_t minPowerCap = 0;
};

// A cap that reads "OFF" is 0 with event 251, which is no failure.
class GetPowerCapCommand : public ScriptCommand {
 public:
  GetPowerCapCommand(QRBCL_Transport& transport, const Login& login) : ScriptCommand(transport, login) {}
  virtual std::uint32_t getPowerCapValue() const;

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_POWER_CAP"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  std::uint32_t powerCap = 0;
};

class SetPowerCapCommand : public ScriptCommand {
 public:
  SetPowerCapCommand(QRBCL_Transport& transport, const Login& login, std::uint32_t powerCap)
      : ScriptCommand(transport, login), powerCap(powerCap) {}

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "SET_POWER_CAP"; }
  void readValues(const boost::shared_ptr<XML_Element>&, std::vector<EventStatus>&) override {}
  std::uint32_t powerCap;
};

class GetHostPWRMicroVerCommand : public ScriptCommand {
 public:
  GetHostPWRMicroVerCommand(QRBCL_Transport& transport, const Login& login) : ScriptCommand(transport, login) {}
  // The version, also when empty; false when it is empty.
  virtual bool getVersion(std::string& version) const;

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_HOST_PWR_MICRO_VER"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  std::string version;
};

class GetHostPowerSaverCommand : public ScriptCommand {
 public:
  GetHostPowerSaverCommand(QRBCL_Transport& transport, const Login& login) : ScriptCommand(transport, login) {}
  virtual ProcessorPowerRegulatorSetting getProcessorPowerRegulatorSetting() const;

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_HOST_POWER_SAVER"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  ProcessorPowerRegulatorSetting setting = PowerRegulatorOff;
};

class SetHostPowerSaverCommand : public ScriptCommand {
 public:
  SetHostPowerSaverCommand(QRBCL_Transport& transport, const Login& login, ProcessorPowerRegulatorSetting setting)
      : ScriptCommand(transport, login), setting(setting) {}

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "SET_HOST_POWER_SAVER"; }
  void readValues(const boost::shared_ptr<XML_Element>&, std::vector<EventStatus>&) override {}
  ProcessorPowerRegulatorSetting setting;
};

// The fans and power supplies of the embedded health report, in the report's order.
class GetEmbeddedHealthCommand : public ScriptCommand {
 public:
  GetEmbeddedHealthCommand(QRBCL_Transport& transport, const Login& login) : ScriptCommand(transport, login) {}
  virtual bool isFanElementsDetected() const;
  virtual bool isSupplyElementsDetected() const;
  // The first fan (supply) whose label is the name; false, the output untouched, when there is none.
  virtual bool getFan(const std::string& name, Fan& fan) const;
  virtual bool getPowerSupply(const std::string& name, thermalbench::PowerSupply& supply) const;
  // The whole list; false, the output untouched, when the report had no supply.
  virtual bool getPowerSupplies(std::vector<thermalbench::PowerSupply>& supplies) const;
  // The fan labelled "Fan <n>" or "Fan Block <n>" that comes first: its status contains "Ok".
  virtual bool isFanStatusOK(unsigned char number) const;

 private:
  std::string scriptText() const override;
  std::string statusName() const override { return "GET_EMBEDDED_HEALTH_DATA"; }
  void readValues(const boost::shared_ptr<XML_Element>& response, std::vector<EventStatus>& result) override;
  bool fansDetected = false;
  bool suppliesDetected = false;
  std::vector<Fan> fans;
  std::vector<thermalbench::PowerSupply> supplies;
};

}  // namespace QRBCL
}  // namespace Xmc
