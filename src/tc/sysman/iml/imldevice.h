// The integrated maintenance log as a device: its discovery shows the latest serious entries, and it
// carries the verify test (with the site's ignore file) and the power-fault test.
#pragma once

#include <map>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/iml/imlmatching.h"
#include "tc/sysman/sysmanclass.h"

class IMLDevice : public SysManDevice<IMLDevice, Device> {
 public:
  static constexpr const char* className = "IMLDevice";
  static constexpr const char* deviceClass = "IML";

  IMLDevice() : SysManDevice("IML", true) {}
  IMLDevice(const IMLDevice& other) = default;

  // With the health driver and outside the factory, the first 20 Caution, Failed and Critical entries.
  void DoID(XmlObject& element, bool catalogOnly) override;
};

// The whole log as the processor's event log gives it, written to iml.xml (plain) by each read. Each
// failed attempt is tried again, up to `attempts`; then the ZunError "Unable to read IML". A file that
// could not be written fails the read only with `fileRequired`.
std::string ReadImlLogToFile(int attempts, bool fileRequired);

class ImlVerifyTest : public SysManTest<ImlVerifyTest, Test> {
 public:
  static constexpr const char* className = "ImlVerifyTest";
  static constexpr bool locksDevice = true;

  ImlVerifyTest() { setFlags(); }
  explicit ImlVerifyTest(Device* device);
  ImlVerifyTest(const ImlVerifyTest& other) = default;

  void SetParameters() override;
  // Passes when nothing is left after the ignore file and the class selection, else throws the
  // ZunError of the entry to report.
  bool DoRun(XmlObject& command) override;

  virtual void PopulateImlInfo(ImlInfoList& entries);
  virtual void PopulateImlIgnoreList(ImlInfoList& rules);
  virtual void PopulateImlDoNotIgnoreList(ImlInfoList& rules);
  virtual std::string GetImlXml();
  virtual std::string GetIgnoreFileXml();

  void PopulateErrorMessageTables();
  std::string GetIMLClassErrorMessage(const std::string& className);
  static std::string GetPostErrorNumber(const std::string& code);
  std::string GetPostClassErrorMessage(const std::string& number);
  std::string GetPostNumberErrorMessage(int number);
  static std::string GetUncorrectableErrorMessage(const std::string& className);
  static ImlInfo GetMostRecentImlEntry(const ImlInfoList& entries);
  static std::string ConvertUpdateFormat(const std::string& time);

 private:
  void setFlags();
  void populateRules(ImlInfoList& rules, const char* listName, const char* debugName);

  StringParameter ignoreFile;
  EnumerationParameter selectedImlClasss;
  std::map<std::string, std::string> classTexts;
  std::map<int, std::string> postTexts;
};

class ImlSystemPowerFaultTest : public SysManTest<ImlSystemPowerFaultTest, Test> {
 public:
  static constexpr const char* className = "ImlSystemPowerFaultTest";
  static constexpr bool locksDevice = true;

  ImlSystemPowerFaultTest() { setFlags(); }
  explicit ImlSystemPowerFaultTest(Device* device);
  ImlSystemPowerFaultTest(const ImlSystemPowerFaultTest& other) = default;

  // Fails with the first critical entry whose code names the power system.
  bool DoRun(XmlObject& command) override;
  virtual bool FindPowerFaultEntry(XmlObject& result);
  virtual std::string GetImlXml();

 private:
  void setFlags();
};

// The first "structure" of the log whose code contains "Power System" or "System Power Fault" and whose
// severity is exactly "Critical", copied into `result`.
bool findPowerFaultEntry(const XmlObject& log, XmlObject& result);
// The entries of a log document in order, their codes as the verify test reads them.
ImlInfoList imlEntriesOf(const XmlObject& log);
