// The firmware's SMBIOS table: fetched once from the operating system, split into structures, each turned
// into its typed object; and the few questions the power-and-cooling devices ask of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/smbios/smbiosstructures.h"

// The table's failure event, "SMBIOS structure could not be read: <what>": a structure the table does not
// hold or that does not read.
EventStatus smbiosStructureFailure(const std::string& what);

// Damage in the bytes never throws: it ends the parse with a failure event, the structures before it kept.
class SMBIOS_Table : boost::noncopyable {
 public:
  typedef std::vector<boost::shared_ptr<SMBIOS_Structure> >::const_iterator StructureIterator;
  SMBIOS_Table(const std::vector<std::uint8_t>& tableBytes, std::uint8_t majorVersion, std::uint8_t minorVersion);
  virtual ~SMBIOS_Table() = default;
  virtual std::string getVersion() const { return version_; }
  virtual std::size_t getNumberOfStructures() const { return structures_.size(); }
  virtual StructureIterator structuresBegin() const { return structures_.begin(); }
  virtual StructureIterator structuresEnd() const { return structures_.end(); }
  virtual std::vector<EventStatus> getEventStatuses() const { return events_; }
  // The identifier text of the first type-195 structure; empty when there is none.
  virtual std::string getServerSystemId() const;

  // A copy of the first structure of class T, in table order.
  template <typename T>
  Optional<T> getStructure() const {
    Optional<T> found;
    for (const boost::shared_ptr<SMBIOS_Structure>& structure : structures_) {
      if (boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(structure)) {
        found = *typed;
        break;
      }
    }
    return found;
  }
  // Copies of every structure of class T, in table order.
  template <typename T>
  std::vector<T> getStructures() const {
    std::vector<T> found;
    for (const boost::shared_ptr<SMBIOS_Structure>& structure : structures_)
      if (boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(structure)) found.push_back(*typed);
    return found;
  }

 private:
  void parse(const std::vector<std::uint8_t>& bytes);
  std::string version_;
  std::vector<boost::shared_ptr<SMBIOS_Structure> > structures_;
  std::vector<EventStatus> events_;
};

// Where the raw table comes from.
class SMBIOS_OperationsHelper : boost::noncopyable {
 public:
  virtual ~SMBIOS_OperationsHelper() = default;
  // The structure table without the 8-byte header, and the version from that header.
  virtual std::vector<std::uint8_t> getRawSMBIOS(std::uint8_t& majorVersion, std::uint8_t& minorVersion) = 0;
};

// The firmware-table call of the operating system, provider 'RSMB'.
class WindowsSMBIOS_OperationsHelper : public SMBIOS_OperationsHelper {
 public:
  // std::domain_error naming the first or second call, with the system's text for its error code.
  std::vector<std::uint8_t> getRawSMBIOS(std::uint8_t& majorVersion, std::uint8_t& minorVersion) override;
  // The table of an answer of which `returned` bytes were filled: at most those bytes, whatever the
  // header's length says; nothing when the header itself is cut.
  static std::vector<std::uint8_t> tableOfAnswer(const ByteBuffer& answer, std::size_t returned,
                                                 std::uint8_t& majorVersion, std::uint8_t& minorVersion);
};

class SMBIOS_Operations : boost::noncopyable {
 public:
  virtual ~SMBIOS_Operations() = default;
  virtual boost::shared_ptr<SMBIOS_Table> getTable() = 0;
};

// Builds the table at the first getTable and keeps it; a failed fetch keeps nothing, so the next call
// asks again.
class CommonSMBIOS_Operations : public SMBIOS_Operations {
 public:
  explicit CommonSMBIOS_Operations(boost::shared_ptr<SMBIOS_OperationsHelper> helper);
  boost::shared_ptr<SMBIOS_Table> getTable() override;

 private:
  boost::shared_ptr<SMBIOS_OperationsHelper> helper_;
  boost::shared_ptr<SMBIOS_Table> table_;
};

class SMBIOS_OperationsFactory : boost::noncopyable {
 public:
  virtual ~SMBIOS_OperationsFactory() = default;
  // The operating system's table behind the common operations.
  virtual boost::shared_ptr<SMBIOS_Operations> createSMBIOS_Operations();
};

// The queries of the device operations, over a table read at the first query.
class SMBIOS_TableOperations : boost::noncopyable {
 public:
  SMBIOS_TableOperations();
  explicit SMBIOS_TableOperations(boost::shared_ptr<SMBIOS_OperationsFactory> factory);
  virtual ~SMBIOS_TableOperations() = default;
  // The last four characters of the server system identifier without leading zeros ("0070" gives 70).
  virtual std::string getMachineId();
  // The handle of type-39 structure number `index`; 0 for FFFFh; std::out_of_range past the count.
  virtual std::uint16_t getPowerSupplyHandle(std::uint8_t index);
  // The first type-230 record of that power supply with an access method and both bus and address.
  virtual bool getPowerSupplyI2CLocation(std::uint16_t handle, std::uint8_t& bus, std::uint8_t& address);
  virtual std::string getProductName();
  // The machine id, or the product name when there is none.
  virtual std::string getSystemKey();
  // Appends the handles of the backup-power modules (type 234, device type 0).
  virtual void getZorbelHandles(std::vector<std::uint16_t>& handles);
  virtual std::uint8_t getI2CSegmentNumber(std::uint16_t handle);
  virtual std::uint8_t getI2CAddress(std::uint16_t handle);
  virtual std::uint8_t getFruAddress(std::uint16_t handle);
  virtual boost::shared_ptr<SMBIOS_Table> getTable();

 private:
  void initialize(boost::shared_ptr<SMBIOS_OperationsFactory> factory);
  void ensureTableLoaded();
  // The field of the type-234 records with that handle, the last one that has it winning; 0 when none.
  std::uint8_t lastI2CDeviceValue(std::uint16_t handle, Optional<std::uint8_t> (I2CDeviceAdditionalInfo::*field)() const);
  boost::shared_ptr<SMBIOS_OperationsFactory> factory_;
  boost::shared_ptr<SMBIOS_Operations> operations_;
  boost::shared_ptr<SMBIOS_Table> table_;
  bool loaded_ = false;
};
