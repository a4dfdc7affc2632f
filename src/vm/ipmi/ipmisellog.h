// The management controller's system event log: read record by record, each record decoded into texts
// (sensor name, sensor type, event, time) and folded into one summary entry per distinct event with its
// first and last time and a count (a record without a time stamp moves neither), a record of a type this
// reader does not know shown as its bytes and kept apart; cleared; its time read; dumped whole as XML.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/xml/xmlobject.h"
#include "vm/ipmi/ipmi.h"

struct SelEntry {
  // timeStamp is empty for a record that carries none.
  std::string sensorName, sensorType, description, timeStamp, analogSensor;
};

struct SelSummaryEntry {
  std::string sensorName, sensorType, description, initialOccurrence, lastOccurrence, count, analogsensor,
      eventReadingCode, genericOffset, sensorSpecOffset, sensortypecode;
};

class IPMISelLog {
 public:
  using RawRecord = std::vector<std::uint8_t>;

  IPMISelLog();
  virtual ~IPMISelLog() = default;
  IPMISelLog(const IPMISelLog&) = delete;
  IPMISelLog& operator=(const IPMISelLog&) = delete;

  virtual bool SendRequest(const IpmiRequest& request, IpmiReply& reply);
  // Loads the sensor summary when it is empty; true when it is not empty afterwards.
  virtual bool LoadIpmiSummary();

  // Replaces the lists with the SEL's content; the records read before a failure stay.
  void ReadEntries();
  // Erases the SEL, reading it while the erase runs; gives up after clearTimeoutMs on the platform clock.
  // False when the SEL was not erased (a failed request, an erase already running, or the time-out).
  bool ClearSel();
  std::size_t GetSummaryCount() const { return summary_.size(); }
  // Null when the index is not below the count.
  const SelSummaryEntry* GetSummaryEntry(std::size_t index) const;
  const std::vector<RawRecord>& GetRawRecords() const { return raw_; }
  const std::vector<SelEntry>& GetEntries() const { return entries_; }
  // The SEL time in seconds; 0 on failure.
  std::uint32_t GetTime();
  // The whole SEL as the text of a structure "IpmiSel"; empty on failure.
  std::string DumpSelXml();

  // How long an erase may run before the clear gives up.
  static constexpr std::uint32_t clearTimeoutMs = 30000;

  // The inner steps, on one 16-byte record.
  SelEntry DecodeEntry(const std::uint8_t* record);
  void SetSensorName(SelEntry& entry, std::uint8_t sensorType, std::uint8_t sensorNumber, std::uint8_t recordType);
  static std::string DescribeEvent(std::uint8_t sensorType, std::uint8_t recordType, bool deassertion,
                                   std::uint8_t eventType, std::uint8_t offset);
  void AddToSummary(const SelEntry& entry, std::uint8_t sensorType, std::uint8_t eventType, std::uint8_t offset);
  const XmlObject* FindSensor(std::uint8_t sensorType, std::uint8_t sensorNumber) const;
  // The name of a sensor type; the translated "Unspecified" past the table.
  static std::string SensorTypeName(std::uint8_t sensorType);

 protected:
  XmlObject sensorSummary_;

 private:
  void clearLists();
  // A new summary entry for the record, whatever the list holds.
  void appendSummary(const SelEntry& entry, std::uint8_t sensorType, std::uint8_t eventType, std::uint8_t offset);
  // Walks the SEL from its first record, handing each to `record`; false when a request failed. A
  // chain that comes back to a record already read ends the walk.
  bool walk(const std::function<void(const std::uint8_t*)>& record);

  std::vector<SelEntry> entries_;
  std::vector<SelSummaryEntry> summary_;
  // Where each (sensor type code, sensor type, sensor name, description) stands in the summary.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::size_t> summaryIndex_;
  std::vector<RawRecord> raw_;
  IpmiController controller_;
};
