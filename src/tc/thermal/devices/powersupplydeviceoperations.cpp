/*
 * Lists the server's power supplies and fills in what their own registers tell. The list comes
 * from the IPMI sensors when that controller was set up without events, and from the management
 * processor otherwise. The system key from SMBIOS then selects the access type in the system
 * configuration: block access fills the records in one read, and the other two complete them
 * supply by supply. For these a supply's number, taken from its label, leads to its SMBIOS
 * structure and its configuration entry, and so to the bus and address that the register reads
 * need. Failures are gathered as events in the returned status, and a failure in listing or in
 * finding the access type ends the work before any supply is asked.
 */
#include "tc/thermal/devices/powersupplydeviceoperations.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <cctype>
#include <stdexcept>

#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/configvalues.h"
#include "tc/thermal/devices/operationsupport.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/files/sysconfreader.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::PowerSupplyDeviceOperations";
const char* const accessApparatus = "PowerSupplyAccessType";
const char* const blockAccess = "i2cBlock";
const char* const microcontrollerAccess = "i2c_uC";
const char* const fruAccess = "i2cFRU";
// Sensors with another event/reading type are passed over when the supplies are listed.
constexpr unsigned char sensorSpecificReading = 0x6F;
// Reported as information, not as a failure, when the configuration names block access without
// saying where the block is.
constexpr std::uint64_t blockPlaceMissingEvent = 443;
// The block read's request code and selector.
constexpr unsigned char blockRequest = 4;
constexpr unsigned char blockSelector = 255;
// Stands for "no value" in the supply number, bus, address and feature class alike, so a value of
// 255 that was really read is also taken as missing.
constexpr unsigned char notRead = 255;
// A supply of this class keeps the class in its record, but its registers are not read any
// further.
constexpr unsigned char unidentifiedFeatureClass = 2;

}  // namespace

// The pointers pass requiredPointer in the initializer list, before the body uses the factories to
// create the two controllers' operations.
PowerSupplyDeviceOperations::PowerSupplyDeviceOperations(
    boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
    boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
    boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
    boost::shared_ptr<SysConfFileReader> sysConfFileReader)
    : ipmiOperationsFactory_(
          requiredPointer(ipmiOperationsFactory, "PowerSupplyDeviceOperations", "IPMI_OperationsFactory")),
      xmcOperationsFactory_(
          requiredPointer(xmcOperationsFactory, "PowerSupplyDeviceOperations", "Xmc_OperationsFactory")),
      smbiosTableOperations_(
          requiredPointer(smbiosTableOperations, "PowerSupplyDeviceOperations", "SMBIOS_TableOperations")),
      sysConfFileReader_(requiredPointer(sysConfFileReader, "PowerSupplyDeviceOperations", "SysConfFileReader")) {
  const char* function = "thermalbench::PowerSupplyDeviceOperations::PowerSupplyDeviceOperations";
  dbg::traceEntry(className, function);
  xmcOperations_ = xmcOperationsFactory_->create();
  ipmiOperations_ = ipmiOperationsFactory_->create();
  // Has to follow create(), since it looks at the created operations too. An empty status is what
  // makes the IPMI controller usable; the decision is taken once here and not repeated for later
  // calls.
  ipmiStatus_ = ipmiSetUpStatus(*ipmiOperationsFactory_, ipmiOperations_);
  ipmiUsable_ = ipmiStatus_.empty();
  dbg::traceExit(className, function);
}

// On the IPMI path new supplies are appended, so entries the caller already had stay and are
// completed again with the rest. An early return leaves the supplies as they were listed, without
// hardware path or register data.
Status PowerSupplyDeviceOperations::getPowerSupplyDeviceRecords(std::vector<PowerSupply>& records) {
  const char* function = "thermalbench::PowerSupplyDeviceOperations::getPowerSupplyDeviceRecords";
  dbg::traceEntry(className, function);
  Status status = err::guardedStatus(__PRETTY_FUNCTION__, [&](Status& result) {
    if (ipmiUsable_) {
      std::vector<IPMI::SensorDeviceRecord> sensors;
      // The sensors that did arrive are turned into records even if the status holds a failure;
      // the check further down then stops the completing, not the listing.
      appendStatus(result, ipmiOperations_->getPowerSupplyDeviceRecords(sensors));
      fillPowerSupplyDeviceRecord(sensors, records);
    } else {
      appendStatus(result, xmcOperations_->getPowerSupplyDeviceRecords(records));
    }
    if (containsFailure(result)) return;

    std::string systemKey = smbiosTableOperations_->getSystemKey();
    dbg::traceStream(0) << "System Key: " << systemKey << std::endl;
    std::string accessType;
    // A configuration that cannot be read stops here: no supply is asked in an access it did not name.
    appendStatus(result, getPowerSupplyAccessType(systemKey, accessType));
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "powerSupplyAccess: " << accessType << std::endl;

    // The file may spell the type in any case: it names the same access.
    if (boost::iequals(accessType, blockAccess)) {
      // Fills the records in one go, hence the return: the loop below is for supplies that are
      // read one at a time.
      appendStatus(result, readSupplyBlock(systemKey, records));
      return;
    }
    // Each supply has its own guard, so an exception while reading one becomes an event and the
    // next supply is still read.
    for (PowerSupply& record : records)
      appendStatus(result, err::guardedStatus(__PRETTY_FUNCTION__, [&](Status& recordResult) {
                     completeRecord(record, systemKey, accessType, recordResult);
                   }));
  });
  dbg::traceExit(className, function);
  return status;
}

// Has no guard of its own: an exception raised while the attributes are converted ends in the
// guard of getPowerSupplyDeviceRecords.
Status PowerSupplyDeviceOperations::readSupplyBlock(const std::string& systemKey, std::vector<PowerSupply>& records) {
  Status result;
  dbg::traceStream(0) << "i2cBlock is supported!" << std::endl;
  const std::string busText = sysConfFileReader_->getApparatusAttribute(systemKey, accessApparatus, "bus");
  const std::string deviceText = sysConfFileReader_->getApparatusAttribute(systemKey, accessApparatus, "device");
  // Without both attributes there is no place to read from, so the block is not requested and the
  // supplies stay as listed. The event is of the information category and does not make the status
  // a failure.
  if (busText.empty() || deviceText.empty()) {
    result.emplace_back(blockPlaceMissingEvent, informationCategory);
    return result;
  }
  // The attributes are hexadecimal here, so bus "10" is 16, whereas the entries of the single
  // supplies are decimal. The limits FF and FFFF match the types cast to, so no digits are cut
  // off.
  const auto bus = static_cast<unsigned char>(hexAttribute(busText, 0xFF, "PowerSupplyAccessType bus"));
  const auto device = static_cast<unsigned short>(hexAttribute(deviceText, 0xFFFF, "PowerSupplyAccessType device"));
  // The block's own events tell only of the block; the supplies it could not fill stay as listed.
  xmcOperations_->getPowerSupplyBlock(blockRequest, blockSelector, records, bus, device);
  return result;
}

// Works from the label outwards, each step needing the one before: number, SMBIOS handle, bus and
// address, feature class, then the registers. For "Power Supply 2" the path is 1/1/P2, the table
// index 1 and the configuration entry powerSlot1. An early return leaves the later fields at their
// earlier values.
void PowerSupplyDeviceOperations::completeRecord(PowerSupply& record, const std::string& key,
                                                 const std::string& accessType, Status& result) {
  const unsigned char number = getPowerSupplyNumber(record.label);
  std::string deviceName = createDeviceName(number);
  // The functions that find the bus and address take non-const references, so the constant key is
  // copied.
  std::string systemKey = key;
  record.hardwarePath = (boost::format("1/1/P%1%") % unsigned(number)).str();
  unsigned short handle = 0;
  try {
    // The table counts supplies from 0 and the labels from 1.
    handle = smbiosTableOperations_->getPowerSupplyHandle(static_cast<std::uint8_t>(number - 1));
  } catch (const std::out_of_range&) {
    // A table without the supply's structure (damaged, or not this server's) is the table's fault, and says so.
    result.push_back(smbiosStructureFailure("no system power supply structure (type 39) for " + record.label));
    return;
  }
  dbg::traceStream(0) << "handle: " << Utility::toHexString(handle, true) << std::endl;
  appendStatus(result, getPowerSupplyBusNumber(handle, deviceName, systemKey, record.bus));
  appendStatus(result, getPowerSupplyDeviceNumber(handle, deviceName, systemKey, record.address));
  // Set before the place is checked, so the record tells the access type even for a supply that
  // could not be located.
  record.accessMethod = accessType;
  if (record.bus == notRead || record.address == notRead) return;

  unsigned char bus = record.bus;
  unsigned char address = record.address;
  const bool microcontroller = boost::iequals(accessType, microcontrollerAccess);
  // Preset to the "no value" mark, so a read that reports no failure but leaves the class alone is
  // still recognized as not read.
  unsigned char featureClass = notRead;
  const Status classRead = microcontroller ? xmcOperations_->getPSFeatureClass_uC(bus, address, featureClass)
                                           : xmcOperations_->getPowerSupplyFeatureClass(bus, address, featureClass);
  // The status of the class read is used for this decision and not added to the result: such a
  // supply ends here without an event, and its featureClass stays empty.
  if (containsFailure(classRead) || featureClass == notRead) return;
  record.featureClass = featureClass;
  if (featureClass == unidentifiedFeatureClass) return;

  if (microcontroller) {
    // The three reads are independent; a failure of one adds its event and the next is still
    // tried.
    appendStatus(result, xmcOperations_->getPsSerialNumber_uC(bus, address, record.serialNumber));
    appendStatus(result, xmcOperations_->getPsFirmwareVersion_uC(bus, address, record.firmwareVersion));
    appendStatus(result, xmcOperations_->getPsSparePartNumber_uC(bus, address, record.sparePartNumber));
  } else if (boost::iequals(accessType, fruAccess)) {
    // The firmware answers 10h above the FRU memory.
    unsigned char firmwareAddress = static_cast<unsigned char>(address + 16);
    // Serial and spare part number come from the supply's own address and the firmware version
    // from the shifted one: with the supply at 50h, the version is read at 60h.
    appendStatus(result, xmcOperations_->getPowerSupplySerialNumber(bus, address, record.serialNumber));
    appendStatus(result, xmcOperations_->getPowerSupplyFirmwareVersion(bus, firmwareAddress, record.firmwareVersion));
    appendStatus(result, xmcOperations_->getPowerSupplySparePartNumber(bus, address, record.sparePartNumber));
  }

  bool redundant = false;
  const Status redundancy = xmcOperations_->isPowerSupplyRedundancySupported(bus, address, redundant);
  // Left empty after a failure, which keeps "did not say" apart from a plain no.
  if (!containsFailure(redundancy)) record.redundancySupported = redundant;
  // The mode is asked for only if the supply supports redundancy and the IPMI controller works;
  // otherwise highEfficiencyMode keeps what the listing gave it.
  if (ipmiUsable_ && redundant)
    appendStatus(result, ipmiOperations_->getPowerSupplyRedundancyMode(record.highEfficiencyMode));
  else
    dbg::traceStream(0) << "IPMI not available" << std::endl;
  // Added after the mode's events, so in the result they come before those of the redundancy
  // query.
  appendStatus(result, redundancy);

  bool typeFlag = false;
  const Status type = xmcOperations_->getPowerSupplyType(bus, address, typeFlag);
  // Stored whatever the status says: if the read leaves the flag alone, the record holds false,
  // the same value as for a DC supply.
  record.typeFlag = typeFlag;
  appendStatus(result, type);
}

// Appends a record for each sensor of the wanted type, in the order of the sensors, and does not
// look for a supply that is already listed.
void PowerSupplyDeviceOperations::fillPowerSupplyDeviceRecord(std::vector<IPMI::SensorDeviceRecord>& sensorRecords,
                                                              std::vector<PowerSupply>& records) {
  for (const IPMI::SensorDeviceRecord& sensor : sensorRecords) {
    if (sensor.readingType != sensorSpecificReading) continue;
    // The number at the end matters beyond display: getPowerSupplyNumber reads it back from this
    // label to find the supply's structure and its configuration entry.
    const std::string label = "Power Supply " + std::to_string(unsigned(sensor.entityInstance));
    bool present = true;
    // The state of a supply that is there but reads 0. No available reading means not installed,
    // and any other reading means OK, so reading 0 still counts as present.
    std::string status = "Input Voltage Lost";
    if (!sensor.readingAvailable) {
      present = false;
      status = "Not Installed";
    } else if (sensor.sensorReading != 0) {
      status = "OK";
    }
    records.emplace_back(label, present, status, sensorSpecificReading, sensor.deviceNumber, sensor.sensorID_String);
    dbg::traceStream(0) << "entity instance = " << unsigned(sensor.entityInstance) << std::endl;
    dbg::traceStream(0) << "entity name = " << sensor.sensorID_String << std::endl;
    dbg::traceStream(0) << "PowerSupplyDeviceRecord reading" << unsigned(sensor.sensorReading) << std::endl;
  }
}

// Takes the text from the first digit to the end of the label as a decimal number, so "Power
// Supply 12" gives 12. A label without digits, or with a rest that decimalAttribute refuses as an
// invalid argument, gives 255 instead of an exception.
unsigned char PowerSupplyDeviceOperations::getPowerSupplyNumber(const std::string& label) {
  const char* function = "thermalbench::PowerSupplyDeviceOperations::getPowerSupplyNumber";
  dbg::traceEntry(className, function, " : label='" + label + "'");
  unsigned char number = notRead;
  // The search casts each character to unsigned char because isdigit is undefined for negative
  // values, which a plain char above 127 can have.
  std::size_t first = 0;
  while (first < label.size() && !std::isdigit(static_cast<unsigned char>(label[first]))) ++first;
  if (first < label.size()) {
    try {
      number = static_cast<unsigned char>(decimalAttribute(label.substr(first), 255, "power supply number"));
    } catch (const std::invalid_argument&) {
      number = notRead;
    }
  }
  dbg::traceExit(className, function, " : return=" + std::to_string(unsigned(number)));
  return number;
}

// Gives the name of the supply's apparatus in the configuration, which counts from 0: supply 1 is
// powerSlot0. Number 0 has no slot before it and gives an empty name.
std::string PowerSupplyDeviceOperations::createDeviceName(unsigned char deviceNumber) {
  const char* function = "thermalbench::PowerSupplyDeviceOperations::createDeviceName";
  dbg::traceEntry(className, function, " : deviceNumber=" + std::to_string(unsigned(deviceNumber)));
  const std::string name = deviceNumber == 0 ? std::string() : "powerSlot" + std::to_string(deviceNumber - 1);
  dbg::traceExit(className, function, " : return='" + name + "'");
  return name;
}

// The file's value wins if it is one of the three known types in any case. With no value the
// product name decides between the microcontroller and the FRU access, and an unknown value falls
// back to FRU access.
Status PowerSupplyDeviceOperations::getPowerSupplyAccessType(std::string& systemKey, std::string& accessType) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](Status&) {
    const std::string productName = smbiosTableOperations_->getProductName();
    // Set before the configuration is read, so after a failure there the output already names an
    // access; the caller has to check the status before using it.
    accessType = fruAccess;
    const std::string value = sysConfFileReader_->getApparatusAttribute(systemKey, accessApparatus, "value");
    if (value.empty()) {
      if (productName.find("Vantle") != std::string::npos) accessType = microcontrollerAccess;
    } else if (boost::iequals(value, blockAccess) || boost::iequals(value, microcontrollerAccess) ||
               boost::iequals(value, fruAccess)) {
      // Keeps the file's own spelling, which is why later comparisons with the known types ignore
      // case.
      accessType = value;
    }
  });
}

namespace {

// The bus or the address of a supply: the SMBIOS record's, else the configuration's decimal attribute.
Status i2cPlace(SMBIOS_TableOperations& smbios, SysConfFileReader& sysconf, unsigned short handle,
                const std::string& deviceName, const std::string& systemKey, bool wantBus, unsigned char& out,
                const char* signature) {
  // Set outside the guard, so the output is 255 after an exception as well and completeRecord
  // stops before any register is read.
  out = notRead;
  return err::guardedStatus(signature, [&](Status&) {
    std::uint8_t bus = 0, address = 0;
    // One lookup yields both values and the wanted one is kept; the configuration is not consulted
    // once the table knows the place.
    if (smbios.getPowerSupplyI2CLocation(handle, bus, address)) {
      out = wantBus ? bus : address;
      if (wantBus)
        dbg::traceStream(0) << "SMBIOS entry - name:" << deviceName << " bus:" << unsigned(bus) << std::endl;
      else
        dbg::traceStream(0) << "SMBIOS entry -name:" << deviceName << "i2caddress:" << unsigned(address) << std::endl;
      return;
    }
    // The configuration calls the address "device".
    const char* attribute = wantBus ? "bus" : "device";
    const std::string value = sysconf.getApparatusAttribute(systemKey, deviceName, attribute);
    dbg::traceStream(0) << "sysconf entry -name:" << deviceName << " " << attribute << ":" << value << std::endl;
    // A missing attribute is no failure: the output stays 255 without an event. A present one is
    // decimal, so "10" means 10.
    if (!value.empty()) out = static_cast<unsigned char>(decimalAttribute(value, 255, deviceName + " " + attribute));
  });
}

}  // namespace

// Passes its own signature to the shared helper, so that a caught exception is reported under this
// method and not under the helper.
Status PowerSupplyDeviceOperations::getPowerSupplyBusNumber(unsigned short& handle, std::string& deviceName,
                                                            std::string& systemKey, unsigned char& bus) {
  return i2cPlace(*smbiosTableOperations_, *sysConfFileReader_, handle, deviceName, systemKey, true, bus,
                  __PRETTY_FUNCTION__);
}

// Repeats the table lookup made for the bus, so the address can come back empty-handed with an
// event of its own while the bus was found.
Status PowerSupplyDeviceOperations::getPowerSupplyDeviceNumber(unsigned short& handle, std::string& deviceName,
                                                               std::string& systemKey, unsigned char& address) {
  return i2cPlace(*smbiosTableOperations_, *sysConfFileReader_, handle, deviceName, systemKey, false, address,
                  __PRETTY_FUNCTION__);
}

// Goes to the management processor whether or not the IPMI controller is usable, and changes the
// caller's flag only through that call. An exception comes back as an event in the status.
Status PowerSupplyDeviceOperations::getPowerSupplyDeviceStatus(const std::string& powerSupplyName, bool& status) {
  const char* function = "thermalbench::PowerSupplyDeviceOperations::getPowerSupplyDeviceStatus";
  dbg::traceEntry(className, function);
  Status result = err::guardedStatus(__PRETTY_FUNCTION__, [&](Status& events) {
    appendStatus(events, xmcOperations_->getPowerSupplyDeviceStatus(powerSupplyName, status));
  });
  dbg::traceExit(className, function);
  return result;
}

}  // namespace thermalbench
