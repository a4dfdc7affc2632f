// Maps read from a QACI controller or an enclosure behind it, as hexadecimal text held to the expected
// text of the parameters: an enclosure's drive map, the expanders' and the controller's phy speed
// maps, and the extended SAS test of the expanders (drive map, phy rate map, the firmware's error
// threshold run). A map that could not be read fails: it is never compared as zeros.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/tests/enclosures/sesledtests.h"

class QaciDldFwInterface;

class DriveMapTest : public StorageClass<DriveMapTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "DriveMapTest";
  DriveMapTest() = default;
  explicit DriveMapTest(QaciDevice* controller);
  DriveMapTest(const DriveMapTest& other) : StorageClass(other) {}
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter m_ExpectedDriveMap;
};

class ExpPhySpeedMapTest : public StorageClass<ExpPhySpeedMapTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "ExpPhySpeedMapTest";
  static constexpr int expanders = 8;
  ExpPhySpeedMapTest() = default;
  explicit ExpPhySpeedMapTest(QaciDevice* controller);
  ExpPhySpeedMapTest(const ExpPhySpeedMapTest& other) : StorageClass(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter m_ExpectedMaps[expanders];
};

class ControllerPhySpeedMapTest : public StorageClass<ControllerPhySpeedMapTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "ControllerPhySpeedMapTest";
  ControllerPhySpeedMapTest() = default;
  explicit ControllerPhySpeedMapTest(QaciDevice* controller);
  ControllerPhySpeedMapTest(const ControllerPhySpeedMapTest& other) : StorageClass(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter m_ExpectedControllerMap, m_ExpectedOnboardExpanderMap;
};

class ExtSasNoKAZBoardTest : public StorageClass<ExtSasNoKAZBoardTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "ExtSasNoKAZBoardTest";
  static constexpr const char* thresholdFile = "sasErrorThreshold.txt";
  static constexpr std::size_t maxRecords = 4;
  ExtSasNoKAZBoardTest() = default;
  explicit ExtSasNoKAZBoardTest(QaciDevice* controller);
  ExtSasNoKAZBoardTest(const ExtSasNoKAZBoardTest& other) : StorageClass(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  void CheckDriveMap();
  void CheckPhyRateMap();
  // The records of a threshold report as text; at most four fit its 54 bytes, and a larger count is
  // said so.
  static std::string ThresholdRecords(const std::uint8_t* block);
  [[noreturn]] void ReportErrorThreshold(const std::uint8_t* block);
  // The detail of an extended test status, or null when the status is not in the table.
  static const char* StatusText(std::uint8_t status);

 private:
  void checkMap(const StringParameter& expected, std::uint16_t subtest32, std::uint16_t subtest64, const char* what);

  StringParameter m_StrDriveMap, m_StrPhyMap;
  NumericParameter<int> m_Sectors, m_InvalidDwordThreshold, m_DisparityThreshold;
  EnumerationParameter m_Subtests, m_ExpanderMapSize;
  BooleanParameter m_StopAtThreshold;
};
