/*
 * Carries out the IPMI operations on sensors, boot order, power supply redundancy, product
 * identity, the log and the identification light by building commands, running them over one
 * transport and turning the outcome into a list of status entries. Most public calls run inside
 * guarded(), so an exception from a command comes back as an entry, not as a throw. Sensor calls
 * first ask isDeviceSDR_Supported() whether to read the device's own records or the repository's,
 * then fetch a record, then the reading, then the limits. Two pieces of state link the methods:
 * lastStoredRecordID_, which the record walk uses to notice a loop, and thresholdCache_, which
 * keeps each sensor's limits after the first request.
 */
#include "tc/thermal/ipmi/operations.h"

#include <set>
#include <stdexcept>

#include "platform/sysman/bmc_layout.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/stringvalues.h"

namespace IPMI {

namespace {

constexpr const char* tag = "IPMI::IPMI_Operations";
// Event numbers go into an EventStatus and message numbers into the UserMessage attached to it.
// caughtEvent stands for an exception that brings no status entry of its own.
constexpr std::uint64_t caughtEvent = 62, exceptionTextMessage = 186;
constexpr std::uint64_t bootOrderMissingEvent = 259, bootOrderMessage = 343;
// variableRefusedEvent is reported as a warning, the other two on this line as failures.
constexpr std::uint64_t variableRefusedEvent = 283, noRedundancyModeEvent = 292, noOperationsEvent = 302;
constexpr std::uint64_t recordFieldEvent = 267, recordFieldMessage = 1177;
constexpr std::uint64_t noThresholdEvent = 268, thresholdLevelMessage = 1179;
constexpr std::uint64_t otherSensorEvent = 277, otherSensorMessage = 1237;
constexpr std::uint64_t noReadingEvent = 278, scanningDisabledEvent = 470, sensorMessage = 1153;
// A sensor whose record names this owner is read over transport_; one with another owner gets a
// transport from createIPMB().
constexpr unsigned char bmcOwner = 0x20;
// Both reading loops wait after every unsuccessful try, the last included, so a sensor that never
// becomes available costs 4 x 5000 ms = 20 s.
constexpr int readingTries = 4;
constexpr std::uint32_t readingRetryMs = 5000;
// Product IDs, as the Get Device ID command returns them, for which isNubo() answers true.
const std::set<std::uint16_t> nuboProducts = {0x2101};

EventStatus failure(std::uint64_t event) { return EventStatus(event, failureCategory); }

// The course every operation shares: trace lines around a guarded body whose exceptions become entries.
template <typename Body>
std::vector<EventStatus> guarded(const std::string& function, const std::string& details, const char* signature,
                                 Body body) {
  // The trace lines pair up even when the body throws, because each handler below swallows the
  // exception and control still reaches traceExit.
  dbg::traceEntry(tag, function, details);
  std::vector<EventStatus> result;
  try {
    // The body fills result by reference, so entries it added before throwing are kept and the
    // exception's entry follows them.
    body(result);
  } catch (const err::Exception& e) {
    e.print(dbg::infoStream()) << std::endl;
    // An err::Exception supplies its own status entry, with its own event. The handlers below can
    // only make the general caughtEvent, so this one has to come first.
    result.push_back(e.toStatusEntry());
  } catch (const std::exception& e) {
    dbg::traceCaught(signature, e);
    // what() is copied into a std::string here because the exception object is gone once the
    // handler ends.
    result.push_back(failure(caughtEvent) << (UserMessage(exceptionTextMessage) % std::string(e.what())));
  } catch (...) {
    dbg::traceCaughtUnknown(signature);
    result.push_back(failure(caughtEvent));
  }
  dbg::traceExit(tag, function, details);
  return result;
}

void append(std::vector<EventStatus>& to, const std::vector<EventStatus>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// For trace lines only. heldValue() is tested as a pointer, so a held 0 prints as "0" and just an
// absent value prints as "invalid"; std::to_string prints the byte as a number, not as a
// character.
std::string optionalText(const Optional<unsigned char>& value) {
  return value.heldValue() ? std::to_string(*value.heldValue()) : "invalid";
}

// In IPMI, C1h means an invalid command and FFh an unspecified error. Callers take either as the
// controller refusing the variable; with any other code they go on to the data buffer.
bool refusedVariable(std::uint8_t code) { return code == 0xC1 || code == 0xFF; }

}  // namespace

// The four factory and helper pointers are required and a null one throws
// err::SoftwareAssertionError. The time object is optional: null selects CommonTimeOperations, and
// a test can pass one whose sleep() returns at once so that the retry loops do not wait.
IPMI_Operations::IPMI_Operations(boost::shared_ptr<TransportFactory> transportFactory,
                                 boost::shared_ptr<CommandFactory> commandFactory,
                                 boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory,
                                 boost::shared_ptr<SensorReadingHelper> sensorReadingHelper,
                                 std::shared_ptr<TimeOperations> time)
    : transportFactory_(transportFactory),
      commandFactory_(commandFactory),
      evDataInterpreterFactory_(evDataInterpreterFactory),
      sensorReadingHelper_(sensorReadingHelper),
      time_(time ? time : std::make_shared<CommonTimeOperations>()) {
  // This check has to stand before create() just below, which goes through the pointer.
  if (!transportFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid TransportFactoryPtr pointer in IPMI_Operations ctor.");
  transport_ = transportFactory_->create();
  // A missing transport does not stop construction. The object exists with a null transport_, and
  // the factory's reasons are kept in status_ for whoever made it.
  if (!transport_) status_ = transportFactory_->getStatus();
  if (!commandFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid CommandFactoryPtr pointer in IPMI_Operations ctor.");
  if (!evDataInterpreterFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid EV_DataInterpreterFactoryPtr pointer in IPMI_Operations ctor.");
  if (!sensorReadingHelper_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid SensorReadingHelperPtr pointer in IPMI_Operations ctor.");
}

// The entries returned are those of the command itself, plus one from guarded() if it throws.
std::vector<EventStatus> IPMI_Operations::clearIML() {
  return guarded("IPMI::IPMI_Operations::clearIML", "", __PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    append(result, commandFactory_->createClearIML_Command(transport_)->execute());
  });
}

std::vector<EventStatus> IPMI_Operations::getBootOrder(unsigned char bus, unsigned char device, unsigned char function,
                                                       Optional<unsigned char>& bootOrder) {
  // The three numbers that identify the controller are put in the trace text here and again in the
  // failure message below, so a missing entry can be matched to its device.
  const std::string details = " : bus=" + std::to_string(bus) + " , device=" + std::to_string(device) +
                              " , function=" + std::to_string(function);
  return guarded("IPMI::IPMI_Operations::getBootOrder", details, __PRETTY_FUNCTION__,
                 [&](std::vector<EventStatus>& result) {
                   auto command = commandFactory_->createGetEV_Command(transport_, "JXHORD");
                   // The command's own entries are passed on here, unlike in
                   // getPowerSupplyRedundancyMode(), so a refused variable can bring back both
                   // those entries and the warning below.
                   append(result, command->execute());
                   if (refusedVariable(command->checkCompletionCode())) {
                     // A refusal is a warning because the machine may simply not keep this
                     // variable. bootOrder is not touched on this path and holds what the caller
                     // put in it.
                     result.push_back(EventStatus(variableRefusedEvent, warningCategory));
                   } else {
                     std::vector<unsigned char> data;
                     command->getEV_DataBuffer(data);
                     // The interpreter looks up the controller by bus, device and function in the
                     // variable's bytes. An empty result means the variable was read but the
                     // controller was not found in it, which is a failure and not the warning
                     // above.
                     bootOrder = evDataInterpreterFactory_->createJXHORD_EV_DataInterpreter()->getControllerBootOrder(
                         data, bus, device, function);
                     if (!bootOrder.hasValue())
                       result.push_back(failure(bootOrderMissingEvent)
                                        << (UserMessage(bootOrderMessage) % bus % device % function));
                   }
                   dbg::traceStream() << __PRETTY_FUNCTION__ << "Result: " << optionalText(bootOrder) << std::endl;
                 });
}

std::vector<EventStatus> IPMI_Operations::getPowerSupplyRedundancyMode(std::string& mode) {
  return guarded("IPMI::IPMI_Operations::getPowerSupplyRedundancyMode", "", __PRETTY_FUNCTION__,
                 [&](std::vector<EventStatus>& result) {
                   auto command = commandFactory_->createGetEV_Command(transport_, "JXHHEM");
                   // The outcome is judged by the completion code and by whether the interpreter
                   // finds a mode in the data.
                   command->execute();  // its entries are not this operation's
                   if (refusedVariable(command->checkCompletionCode())) {
                     result.push_back(EventStatus(variableRefusedEvent, warningCategory));
                   } else {
                     std::vector<unsigned char> data;
                     command->getEV_DataBuffer(data);
                     Optional<std::string> text =
                         evDataInterpreterFactory_->createJXHHEM_EV_DataInterpreter()->getRedundantPowerSupplyMode(
                             data);
                     // mode is written only when the interpreter returns a valid text. After a
                     // refusal, a failure or an exception the caller still has its earlier string.
                     if (text.isValid()) mode = text;
                     else result.push_back(failure(noRedundancyModeEvent));
                   }
                   dbg::traceStream() << __PRETTY_FUNCTION__ << "Result: " << mode << std::endl;
                 });
}

std::vector<EventStatus> IPMI_Operations::isNubo(bool& result) {
  // Set before the guarded body, so that an exception from the command or from getProductID()
  // leaves the answer false and not the caller's old value.
  result = false;
  return guarded("IPMI::IPMI_Operations::isNubo", "", __PRETTY_FUNCTION__, [&](std::vector<EventStatus>& entries) {
    auto command = commandFactory_->createGetDeviceID_Command(transport_);
    append(entries, command->execute());
    // Membership in the set decides: product 0x2101 gives true, 0x2102 gives false.
    result = nuboProducts.count(command->getProductID()) != 0;
  });
}

std::vector<EventStatus> IPMI_Operations::setUID_DeviceState(unsigned char led, unsigned char state) {
  return guarded("IPMI::IPMI_Operations::setUID_DeviceState", "", __PRETTY_FUNCTION__,
                 [&](std::vector<EventStatus>& result) {
                   // The command's entries become the whole result; if execute() throws, the
                   // assignment does not take place and guarded() adds the only entry.
                   result = commandFactory_->createLED_ControlCommand(transport_, led, state)->execute();
                 });
}

// ---- sensor records ----

template <typename Command>
std::vector<EventStatus> IPMI_Operations::readRecord(const char* name, boost::shared_ptr<Command> command,
                                                     SensorDeviceRecord& record) {
  // Shared by the repository and the device variants, whose command classes offer the same
  // getters. It runs the command and copies the decoded fields into the caller's record.
  std::vector<EventStatus> result;
  append(result, command->execute());
  // Read before the try block, so that the failure message below can name the record even when
  // none of its other fields can be decoded.
  record.recordID = command->getRecordID();
  try {
    // This is the ID found in the reply, which may differ from the one requested: a request for
    // record 0 returns the first record under its real ID. getSensorDeviceRecordsByType() compares
    // these stored IDs to notice a loop.
    lastStoredRecordID_ = command->getStoredRecordID();
    // The getters may throw on a short or damaged record. Fields are assigned one by one, so those
    // after the failing one keep whatever the record held before; callers must check for a failure
    // entry before using them.
    record.sensorNumber = command->getSensorNumber();
    record.entityID = command->getEntityID();
    record.entityInstance = command->getEntityInstance();
    record.entityName = StringValues::getEntityId(record.entityID);
    record.sensorType = command->getSensorType();
    record.readingType = command->getReadingType();
    record.sensorUnits = command->getSensorUnits();
    record.sensorUnitsName = StringValues::getSensorUnit(record.sensorUnits);
    record.nextRecordID = command->getNextRecordID();
    record.sensorID_String = command->getSensorID_String();
    record.sensorOwnerID = command->getSensorOwnerID();
    record.sensorOwnerLUN = command->getSensorOwnerLUN();
    record.sensorChannel = command->getSensorChannel();
  } catch (const std::exception&) {
    dbg::traceStream() << name << ": the record's fields could not be read" << std::endl;
    // The exception ends here as a failure entry, which callers find with containsFailure(); the
    // record walk stops on it because nextRecordID may not have been read.
    result.push_back(failure(recordFieldEvent) << (UserMessage(recordFieldMessage) % record.recordID));
  }
  return result;
}

std::vector<EventStatus> IPMI_Operations::getSDR_Record(unsigned short recordID, SensorDeviceRecord& record) {
  return guarded("IPMI::IPMI_Operations::getSDR_Record", " : recordID=" + std::to_string(recordID), __PRETTY_FUNCTION__,
                 [&](std::vector<EventStatus>& result) {
                   // readRecord() catches only decoding errors that derive from std::exception.
                   // Whatever execute() or getRecordID() throws is left to guarded().
                   result = readRecord(__PRETTY_FUNCTION__, commandFactory_->createGetSDR_Command(transport_, recordID),
                                       record);
                 });
}

std::vector<EventStatus> IPMI_Operations::getDeviceSDR_Record(unsigned short recordID, SensorDeviceRecord& record) {
  return guarded("IPMI::IPMI_Operations::getDeviceSDR_Record", " : recordID=" + std::to_string(recordID),
                 __PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
                   // Same course as getSDR_Record(), but the record comes from the device's own
                   // sensor records and not from the repository.
                   result = readRecord(__PRETTY_FUNCTION__,
                                       commandFactory_->createGetDeviceSDR_Command(transport_, recordID), record);
                 });
}

// Decides for the other sensor calls where records come from. The answer is not kept, so each call
// sends the Get Device ID command again.
bool IPMI_Operations::isDeviceSDR_Supported() {
  bool supported = false;
  try {
    auto command = commandFactory_->createGetDeviceID_Command(transport_);
    command->execute();
    supported = command->isDeviceSDR_Supported();
    if (supported) {
      SensorDeviceRecord first;
      // The capability flag alone is not enough: record 0 must also be readable, otherwise the
      // repository is used. The probe's entries are dropped, since its failure only changes the
      // source. It also overwrites lastStoredRecordID_, so code that relies on that field must
      // read its own record afterwards.
      if (containsFailure(getDeviceSDR_Record(0, first))) supported = false;
    }
  } catch (...) {
    // An exception counts as "not supported", so callers fall back to the repository and need no
    // handler for this question.
    supported = false;
  }
  dbg::traceStream() << "isDeviceSDR_Supported() is " << (supported ? 1 : 0) << std::endl;
  return supported;
}

std::vector<EventStatus> IPMI_Operations::getSensorDeviceRecordsByType(unsigned char type,
                                                                      std::vector<SensorDeviceRecord>& records,
                                                                      bool useEntityInstance) {
  return guarded(
      "IPMI::IPMI_Operations::getSensorDeviceRecordsByType", " : sensorType=" + std::to_string(type),
      __PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
        // Asked once before the loop, so that the whole walk stays with one source; record IDs
        // from the two sources must not be mixed in one chain.
        const bool device = isDeviceSDR_Supported();
        SensorDeviceRecord record;
        unsigned char count = 0;
        // In IPMI a request for record 0 returns the first record, so the walk can start without
        // knowing any real ID.
        unsigned short id = 0;
        // Holds stored IDs, not requested ones. If the first record is 1 and the chain runs 1, 2,
        // 3 and back to 2, the second read of 2 fails to insert and ends the walk. Requested IDs
        // would start with 0 and treat 0 and 1 as two records.
        std::set<unsigned short> seen;
        do {
          // Assigned, not appended: the failure checks in this round must see the entries of this
          // record alone.
          result = device ? getDeviceSDR_Record(id, record) : getSDR_Record(id, record);
          // A chain that comes back to a record it has read would never end.
          if (!containsFailure(result) && !seen.insert(lastStoredRecordID_).second) {
            // Records gathered before the loop was noticed stay in the caller's vector, and this
            // single failure tells the caller that the list may be incomplete.
            result = {failure(recordFieldEvent) << (UserMessage(recordFieldMessage) % id)};
            break;
          }
          // Bit 7 of the entity instance marks a logical container in IPMI, not a physical part,
          // so instance 0x81 is skipped and 0x01 is kept. Sensor number FFh is reserved and cannot
          // be read.
          if (!containsFailure(result) && record.sensorType == type && !(record.entityInstance & 0x80) &&
              record.sensorNumber != 0xFF) {
            try {
              // One command object serves all tries; each execute() sends the request again and
              // the getters then describe the latest answer.
              auto reading = commandFactory_->createGetSensorReadingCommand(transport_, record.sensorNumber);
              int tries = readingTries;
              bool disabled = false, available = false;
              do {
                dbg::traceStream()
                    << std::endl
                    << "About to execute get sensor reading command, pending retries( default retries: 4 ): " << tries
                    << std::endl;
                append(result, reading->execute());
                disabled = reading->isSensorScanningDisabled();
                available = reading->isReadingAvailable();
                // Only an enabled sensor without a reading is worth waiting for. Disabled scanning
                // ends the loop at once, without the 5 s pause.
                if (!disabled && !available) {
                  dbg::traceStream() << std::endl << " Sensor reading was unavailable. " << std::endl;
                  time_->sleep(readingRetryMs);
                  --tries;
                }
              } while (tries > 0 && !disabled && !available);
              // Taken after the loop, so the record shows the state of the last try, whether or
              // not it brought a reading.
              record.sensorScanningDisabled = reading->isSensorScanningDisabled();
              record.sensorReading = reading->getSensorReading();
              record.readingAvailable = reading->isReadingAvailable();
            } catch (...) {
              // A sensor that cannot be read is still listed, marked as not being scanned, so that
              // one bad sensor does not remove itself from the inventory.
              record.sensorScanningDisabled = true;
              dbg::traceStream() << "Error retrieving sensor reading for Sensor Type: " << unsigned{type} << " "
                                 << "Sensor Number " << unsigned{record.sensorNumber} << std::endl;
            }
            try {
              // Fills thresholdCache_ if needed; at() then finds the entry. The reading and the
              // limits have separate try blocks, so the failure of one does not prevent the other.
              executeGetThresholdsCommand(record.sensorNumber, record.entityID);
              record.thresholdValues = thresholdCache_.at(record.sensorNumber);
            } catch (...) {
              dbg::traceStream() << "Error retrieving sensor thresholds for Sensor Type: " << unsigned{type}
                                 << std::endl;
            }
            // With useEntityInstance the number comes from the record, so instance 3 stays 3 even
            // if 1 and 2 are absent. Otherwise matching sensors are numbered 1, 2, 3 in the order
            // of the walk, and records of other types do not advance the count.
            record.deviceNumber = useEntityInstance ? record.entityInstance : ++count;
            records.push_back(record);
          }
          // Must come after the record is used and before the loop test, which compares this ID
          // with the end-of-chain marker.
          id = record.nextRecordID;
        } while (!containsFailure(result) && id != bmc::sdrLastRecord);
        dbg::traceStream() << __PRETTY_FUNCTION__ << "Result: size=" << records.size() << std::endl;
      });
}

// Adds trace lines under the caller's own name around the shared walk. The walk appends to records
// and never clears it, so one vector can collect several sensor types in successive calls.
std::vector<EventStatus> IPMI_Operations::recordsByType(const char* name, unsigned char type, bool useEntityInstance,
                                                        std::vector<SensorDeviceRecord>& records) {
  dbg::traceEntry(tag, name);
  std::vector<EventStatus> result = getSensorDeviceRecordsByType(type, records, useEntityInstance);
  dbg::traceExit(tag, name);
  return result;
}

// 08h is the IPMI sensor type for power supplies. Entity instances serve as device numbers, so a
// supply keeps its number when another is missing.
std::vector<EventStatus> IPMI_Operations::getPowerSupplyDeviceRecords(std::vector<SensorDeviceRecord>& records) {
  return recordsByType("IPMI::IPMI_Operations::getPowerSupplyDeviceRecords", 0x08, true, records);
}
// 01h is the IPMI temperature type; these sensors are numbered by their order in the walk.
std::vector<EventStatus> IPMI_Operations::getTemperatureSensorDeviceRecords(std::vector<SensorDeviceRecord>& records) {
  return recordsByType("IPMI::IPMI_Operations::getTemperatureSensorDeviceRecords", 0x01, false, records);
}
// 04h is the IPMI fan type; like power supplies, fans are numbered by entity instance.
std::vector<EventStatus> IPMI_Operations::getFanSensorDeviceRecords(std::vector<SensorDeviceRecord>& records) {
  return recordsByType("IPMI::IPMI_Operations::getFanSensorDeviceRecords", 0x04, true, records);
}
// 03h is the IPMI type for current sensors; the device numbers are a running count, as for
// temperatures.
std::vector<EventStatus> IPMI_Operations::getPowerMeterDeviceRecords(std::vector<SensorDeviceRecord>& records) {
  return recordsByType("IPMI::IPMI_Operations::getPowerMeterDeviceRecords", 0x03, false, records);
}

// ---- one sensor's value and thresholds ----

std::vector<EventStatus> IPMI_Operations::getSensorReading(unsigned short recordID, unsigned char sensorNumber,
                                                           double& reading) {
  const std::string details =
      " : recordID=" + std::to_string(recordID) + " , sensorNumber=" + std::to_string(sensorNumber);
  return guarded(
      "IPMI::IPMI_Operations::getSensorReading", details, __PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
        const bool device = isDeviceSDR_Supported();
        // Declared outside the branches because the repository record is needed twice: here for
        // the sensor's number and owner, and at the end for its conversion factors. It stays null
        // on the device path, which does not use it.
        boost::shared_ptr<GetSDR_Command> sdr;
        unsigned char number = 0, owner = 0, lun = 0, channel = 0;
        if (device) {
          auto record = commandFactory_->createGetDeviceSDR_Command(transport_, recordID);
          record->execute();
          number = record->getSensorNumber(), owner = record->getSensorOwnerID(), lun = record->getSensorOwnerLUN(),
          channel = record->getSensorChannel();
        } else {
          sdr = commandFactory_->createGetSDR_Command(transport_, recordID);
          append(result, sdr->execute());
          number = sdr->getSensorNumber(), owner = sdr->getSensorOwnerID(), lun = sdr->getSensorOwnerLUN(),
          channel = sdr->getSensorChannel();
        }
        // The caller passes both IDs, and they must agree. If the record describes sensor 5 and
        // the caller asks for 7, going on would scale the raw value of one sensor with the factors
        // of another, so no reading is requested.
        if (number != sensorNumber) {
          result.push_back(failure(otherSensorEvent) << (UserMessage(otherSensorMessage) % sensorNumber % number));
        } else {
          // A sensor behind another controller must be addressed through its owner, LUN and
          // channel, all taken from the record.
          boost::shared_ptr<Transport> transport =
              owner == bmcOwner ? transport_ : transportFactory_->createIPMB(owner, lun, channel);
          auto command = commandFactory_->createGetSensorReadingCommand(transport, sensorNumber);
          int tries = readingTries;
          bool available = false;
          do {
            dbg::traceStream() << std::endl
                               << "About to execute get sensor reading command, pending retries( default retries: 4 ): "
                               << tries << std::endl;
            append(result, command->execute());
            // Only availability ends this loop early; disabled scanning is judged after it.
            available = command->isReadingAvailable();
            if (!available) {
              dbg::traceStream() << std::endl << " Sensor reading was unavailable." << std::endl;
              --tries;
              time_->sleep(readingRetryMs);
            }
          } while (tries > 0 && !available);
          // Disabled scanning is a failure even when a value is present, so that value is not
          // handed out.
          if (command->isSensorScanningDisabled())
            result.push_back(failure(scanningDisabledEvent) << (UserMessage(sensorMessage) % sensorNumber));
          if (!command->isReadingAvailable())
            result.push_back(failure(noReadingEvent) << (UserMessage(sensorMessage) % sensorNumber));
          // Any failure entry collected so far, from the record or from any try, withholds the
          // value; reading then keeps what the caller put in it.
          if (containsFailure(result)) {
            result.push_back(failure(noReadingEvent) << (UserMessage(sensorMessage) % sensorNumber));
          } else if (device) {
            // On the device path the value is returned without the record's conversion.
            reading = command->getDiscreteSensorReading();
          } else {
            const unsigned char raw = command->getSensorReading();
            dbg::traceStream() << __PRETTY_FUNCTION__ << "Reading From Get Sensor Reading Command: " << unsigned{raw}
                               << std::endl;
            std::vector<unsigned char> bytes;
            sdr->getSDR_DataBuffer(bytes);
            // The raw byte means nothing without the record: the helper computes the value in the
            // sensor's units from the factors stored in these bytes.
            reading = sensorReadingHelper_->getComputedReading(bytes, raw);
          }
        }
        dbg::traceStream() << __PRETTY_FUNCTION__ << "Result: " << reading << std::endl;
      });
}

std::vector<EventStatus> IPMI_Operations::convertSensorReading(unsigned short recordID, unsigned char raw,
                                                               double& value) {
  const std::string details = " : recordID=" + std::to_string(recordID) + " , raw=" + std::to_string(raw);
  return guarded("IPMI::IPMI_Operations::convertSensorReading", details, __PRETTY_FUNCTION__,
                 [&](std::vector<EventStatus>& result) {
                   if (isDeviceSDR_Supported()) {
                     // Matches getSensorReading(), which does not convert on the device path
                     // either: raw 40 gives 40.0, and the record is not fetched.
                     value = raw;
                     return;
                   }
                   boost::shared_ptr<GetSDR_Command> sdr = commandFactory_->createGetSDR_Command(transport_, recordID);
                   append(result, sdr->execute());
                   // Without an intact record there are no factors to convert with, so value is
                   // left as it was.
                   if (containsFailure(result)) return;
                   std::vector<unsigned char> bytes;
                   sdr->getSDR_DataBuffer(bytes);
                   value = sensorReadingHelper_->getComputedReading(bytes, raw);
                 });
}

std::vector<EventStatus> IPMI_Operations::getSensorUnits(unsigned short recordID, unsigned char& units) {
  return guarded("IPMI::IPMI_Operations::getSensorUnits", " : recordID=" + std::to_string(recordID),
                 __PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
                   SensorDeviceRecord record;
                   // Both readers catch their own exceptions and return entries, so a failed read
                   // shows up in the check below and leaves units unchanged.
                   result = isDeviceSDR_Supported() ? getDeviceSDR_Record(recordID, record)
                                                    : getSDR_Record(recordID, record);
                   if (!containsFailure(result)) units = record.sensorUnits;
                 });
}

std::vector<EventStatus> IPMI_Operations::executeGetThresholdsCommand(unsigned char sensorNumber,
                                                                      unsigned char entityID) {
  // Not wrapped in guarded(): exceptions reach the callers, and each of them handles them,
  // threshold() through guarded() and the record walk through its own try block.
  const std::string details =
      " : sensorNumber=" + std::to_string(sensorNumber) + " , entityID=" + std::to_string(entityID);
  dbg::traceEntry(tag, "IPMI::IPMI_Operations::executeGetThresholdsCommand", details);
  std::vector<EventStatus> result;
  // The sensor number alone is the key, so the limits are fetched once per sensor and a later call
  // returns no entries. The entityID of the first call decides which fixed limits apply, and
  // nothing here drops an entry, so limits changed later on the controller are not seen by this
  // object.
  if (!thresholdCache_.count(sensorNumber)) {
    auto command = commandFactory_->createGetSensorThresholdsCommand(transport_, sensorNumber);
    append(result, command->execute());
    // Reached only if execute() did not throw; after an exception nothing is cached and the next
    // call asks the controller again.
    cacheThresholds(sensorNumber, entityID, *command);
    dbg::traceStream() << __PRETTY_FUNCTION__ << "Result: OK" << std::endl;
  }
  dbg::traceExit(tag, "IPMI::IPMI_Operations::executeGetThresholdsCommand", details);
  return result;
}

void IPMI_Operations::cacheThresholds(unsigned char sensorNumber, unsigned char entityID,
                                      GetSensorThresholdsCommand& command) {
  const std::string details =
      " : sensorNumber=" + std::to_string(sensorNumber) + " , entityID=" + std::to_string(entityID);
  dbg::traceEntry(tag, "IPMI::IPMI_Operations::cacheThresholds", details);
  ThresholdValues values;
  // A constant limit for the entity takes precedence over the controller's. If the table gives 10
  // and the controller 15, 10 is cached, and the command's getter is not even called.
  Optional<unsigned char> fixed = ConstantThresholdValues::getLowerThresholdsByEntityID(entityID);
  values.lowerCritical = fixed.hasValue() ? fixed : command.getLowerCriticalThreshold();
  dbg::traceStream() << "thresholdValues.lowerCritical = " << optionalText(values.lowerCritical) << std::endl;
  // Looked up separately from the lower limit, so one may come from the table and the other from
  // the controller.
  fixed = ConstantThresholdValues::getUpperThresholdsByEntityID(entityID);
  values.upperCritical = fixed.hasValue() ? fixed : command.getUpperCriticalThreshold();
  dbg::traceStream() << "thresholdValues.upperCritical = " << optionalText(values.upperCritical) << std::endl;
  // Stored last, so an exception from one of the getters leaves no half-filled entry that later
  // calls would take as complete.
  thresholdCache_[sensorNumber] = values;
  dbg::traceExit(tag, "IPMI::IPMI_Operations::cacheThresholds", details);
}

// Common body of the two public getters; upper selects the limit, and also the function name used
// for tracing.
std::vector<EventStatus> IPMI_Operations::threshold(unsigned char sensorNumber, unsigned char entityID, bool upper,
                                                    Optional<unsigned char>& threshold) {
  const std::string function =
      upper ? "IPMI::IPMI_Operations::getSensorUpperThreshold" : "IPMI::IPMI_Operations::getSensorLowerThreshold";
  return guarded(function,
                 " : sensorNumber=" + std::to_string(sensorNumber) + " , entityID=" + std::to_string(entityID),
                 function.c_str(), [&](std::vector<EventStatus>& result) {
                   executeGetThresholdsCommand(sensorNumber, entityID);
                   // at() throws if the entry is missing, where operator[] would silently create
                   // an empty one; guarded() would turn that exception into an entry.
                   const ThresholdValues& values = thresholdCache_.at(sensorNumber);
                   threshold = upper ? values.upperCritical : values.lowerCritical;
                   // A sensor may have no such limit, so its absence is a warning, and the caller
                   // receives an empty threshold.
                   if (!threshold.hasValue())
                     result.push_back(EventStatus(noThresholdEvent, warningCategory)
                                      << (UserMessage(sensorMessage) % sensorNumber)
                                      << (UserMessage(thresholdLevelMessage) %
                                          std::string(upper ? "Upper Non Critical" : "Lower Non Critical")));
                   dbg::traceStream() << function << "Result: " << optionalText(threshold) << std::endl;
                 });
}

std::vector<EventStatus> IPMI_Operations::getSensorLowerThreshold(unsigned char sensorNumber, unsigned char entityID,
                                                                  Optional<unsigned char>& threshold) {
  // this-> is needed because the parameter named threshold hides the member function of that name.
  return this->threshold(sensorNumber, entityID, false, threshold);
}

std::vector<EventStatus> IPMI_Operations::getSensorUpperThreshold(unsigned char sensorNumber, unsigned char entityID,
                                                                  Optional<unsigned char>& threshold) {
  return this->threshold(sensorNumber, entityID, true, threshold);
}

// ---- the factory ----

IPMI_OperationsFactory::IPMI_OperationsFactory() {
  // The default set of factories; the other constructor lets a caller put in its own. Both go
  // through Init(), so the same checks apply.
  boost::shared_ptr<TransportFactory> transports(new TransportFactory);
  boost::shared_ptr<CommandFactory> commands(new CommandFactory);
  boost::shared_ptr<EV_DataInterpreterFactory> interpreters(new EV_DataInterpreterFactory);
  Init(transports, commands, interpreters);
}

IPMI_OperationsFactory::IPMI_OperationsFactory(boost::shared_ptr<TransportFactory> transportFactory,
                                               boost::shared_ptr<CommandFactory> commandFactory,
                                               boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory) {
  Init(transportFactory, commandFactory, evDataInterpreterFactory);
}

void IPMI_OperationsFactory::Init(boost::shared_ptr<TransportFactory> transportFactory,
                                  boost::shared_ptr<CommandFactory> commandFactory,
                                  boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory) {
  // Members are assigned before they are checked. Init() runs only from the constructors here, so
  // a throw means that no factory object comes into being and none is left with a null pointer.
  transportFactory_ = transportFactory;
  commandFactory_ = commandFactory;
  evDataInterpreterFactory_ = evDataInterpreterFactory;
  if (!transportFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid TransportFactoryPtr pointer in IPMI_OperationsFactory ctor.");
  if (!commandFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid CommandFactoryPtr pointer in IPMI_OperationsFactory ctor.");
  if (!evDataInterpreterFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid EV_DataInterpreterFactoryPtr pointer in IPMI_OperationsFactory ctor.");
}

boost::shared_ptr<IPMI_Operations> IPMI_OperationsFactory::create() {
  dbg::traceEntry("IPMI::IPMI_OperationsFactory", "IPMI::IPMI_OperationsFactory::create");
  // Each call makes a new helper and a new operations object, which asks the transport factory for
  // its own transport and starts with an empty threshold cache.
  boost::shared_ptr<SensorReadingHelper> helper(new SensorReadingHelper);
  // time_ may be null if none was set; the constructor then supplies the default. A transport that
  // could not be created does not show here, since the object is returned all the same and keeps
  // the reasons in its own status_.
  boost::shared_ptr<IPMI_Operations> operations(
      new IPMI_Operations(transportFactory_, commandFactory_, evDataInterpreterFactory_, helper, time_));
  dbg::traceExit("IPMI::IPMI_OperationsFactory", "IPMI::IPMI_OperationsFactory::create");
  if (!operations) status_.push_back(failure(noOperationsEvent));
  return operations;
}

}  // namespace IPMI
