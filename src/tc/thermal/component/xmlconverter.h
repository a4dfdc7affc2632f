// Reads a command's text into the values the adapter and the modules work with. Stateless: callers make
// one on the stack. Every error message starts with the signature of the operation that raised it.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

class TestParameters;

class PellixTC_XML_Converter : private boost::noncopyable {
 public:
  virtual ~PellixTC_XML_Converter() = default;
  // "" for a text that holds no element; text that is not XML is an err::XML_ParsingError.
  virtual std::string getCommandName(const std::string& xml);
  virtual void parseID_Command(const std::string& xml, std::string& tcSaveFilename);
  // Every attribute but the three required ones becomes a fixed parameter of the "TestAlgorithm" namespace.
  virtual void parseRunTestCommand(const std::string& xml, std::string& tcLoadFilename, std::string& test,
                                   std::string& device, TestParameters& parameters);
  virtual void parseRunDiagnosisCommand(const std::string& xml, std::string& tcLoadFilename, std::string& device,
                                        std::string& component);
  virtual void parseDeviceActionCommand(const std::string& xml, std::string& tcLoadFilename, std::string& device,
                                        std::string& subDevice, std::string& action);
  // The devices of the self tests the run names, sorted and once each; the file name of the last of them.
  virtual void parseDiagRunBeginCommand(const std::string& expectedRootName, const std::string& xml,
                                        std::string& tcLoadFilename, std::vector<std::string>& devices);
  // The root's "component" attribute, "" when it has none; the root's name is not looked at.
  virtual std::string getComponentName(const std::string& xml);
};
