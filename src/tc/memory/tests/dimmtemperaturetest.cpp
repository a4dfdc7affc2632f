/*
 * Judges the temperatures of installed DIMMs against a minimum and a maximum, and reports a
 * failure by throwing ZunError instead of returning false. DoRun finds the memory device and the
 * memory component; CheckDimmTemperatures then settles on a route, reads the DIMMs card by card
 * and hands each value to CheckRange. Register values go through ConvertTemperature first, while
 * readings from the sensor summary are degrees already. IsMemoryModuleCommandSupported leaves its
 * finding in m_UseLongRequest, from which ReadTemperatureThroughProcessor picks the form of its
 * request. The I2C route holds a channel open between DIMMs, so every way out of the run has to
 * deal with closing it.
 */
#include "tc/memory/tests/dimmtemperaturetest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/health.h"
#include "vm/health/healthrequests.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(DimmTemperatureTest);

namespace {

namespace mm = dwek::memoryModule;

const char* const lockName = "xmc_pavo_semaphore";
constexpr unsigned lockSeconds = 300;
// The sensor's address is the DIMM's recorded i2cAddress less this offset: 0xA0 gives 0x30.
constexpr std::uint8_t sensorOffset = 0x70, temperatureRegister = 5;
const char* const noAck = "No ACK From I2C Device";
const char* const i2cFailed = "Failed DIMM Temp Sensor using I2C Controller";
const char* const notRetrieved = "Failed to retrieve the DIMM Temperature";

// Runs `step` while holding the management processor's channel lock.
template <class F>
void locked(F&& step) {
  // The lock is a local, so it is given up when step throws as well as when it returns; a caller
  // can catch the error and call locked again.
  WindowsNamedSemaphore lock(lockName, lockSeconds, true);
  step();
}

std::string dimmText(const std::string& name) { return ": " + getLocalizedString("DIMM") + " = " + name; }

// A DIMM whose sensor gave nothing is not judged at 0 degrees: it fails, named.
[[noreturn]] void notRead(const std::string& name) {
  debugPrint("No DIMM temperature for %s\n", name.c_str());
  throw ZunError(notRetrieved, dimmText(name), "");
}

}  // namespace

DimmTemperatureTest::DimmTemperatureTest(Device* device) : Test("DimmTemperatureTest", device) {
  caption = getLocalizedString("DIMM Temperature Test");
  description = getLocalizedString("This test verifies the DIMM temperature is within the min and max range parameters.");
  setFlags();
}

// Shared by the default and the device constructor; the copy constructor leaves these flags to the
// base class's copy.
void DimmTemperatureTest::setFlags() {
  fieldTest = singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = false;
}

void DimmTemperatureTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  // The base class's part comes first and reserved after it, both when storing and when loading.
  // Changing the order on one side alone would misread stored tests.
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(reserved);
  else reserved = stream.input().readInt32();
}

void DimmTemperatureTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// The limits default to 20 and 90 degrees, and a reading equal to either one passes. The
// parameters are registered by address, so they must stay members that live as long as the test.
void DimmTemperatureTest::SetParameters() {
  SetRetries(0);
  VerifyDimmTempMin.Init("VerifyDimmTempMin", getLocalizedString("DIMM Temperature Min"),
                         getLocalizedString("When a DIMM Temperature falls below this value the test will fail."), 20,
                         0, 0);
  AddParameter(&VerifyDimmTempMin);
  VerifyDimmTempMax.Init("VerifyDimmTempMax", getLocalizedString("DIMM Temperature Max"),
                         getLocalizedString("When a DIMM Temperature is greater than this value the test will fail."),
                         90, 0, 0);
  AddParameter(&VerifyDimmTempMax);
}

bool DimmTemperatureTest::DoRun(XmlObject&) {
  SetRetries(0);
  mpMemoryDevice = GetDeviceAs<TotalMemoryDevice>();
  mpMemTestComp = GetMemoryTestComponent();
  // CheckDimmTemperatures uses both pointers without testing them, so a missing one has to stop
  // the run here.
  if (!mpMemoryDevice || !mpMemTestComp) {
    debugPrint("mpMemoryDevice or mpMemTestComp invalid\n");
    throw ZunError("Invalid Memory Device", "", "");
  }
  debugPrint("mpMemoryDevice & mpMemTestComp OK\n");
  // A DIMM that fails leaves through an exception, so the progress call below is reached only by a
  // run that passed.
  const bool result = CheckDimmTemperatures();
  debugPrint("We are exiting DimmTemperatureTest::DoRun\n");
  SetProgress(100, 100);
  return result;
}

bool DimmTemperatureTest::GetBoardRange(std::int32_t& boards, std::int32_t& dimmsPerBoard, std::int32_t& firstBoard) {
  return dvmGetResMemCartridgeRange(boards, dimmsPerBoard, firstBoard);
}

// The text is read as a number: "0" clears the flag, while "1" or "2" sets it.
void DimmTemperatureTest::ParseBool(const std::string& text, bool& flag, int base) { flag = parselong(text, base) != 0; }

// Bits 4 to 11 hold whole degrees and bit 12 the sign; the four low bits and the three top bits
// are dropped. 0x0190 gives 0x19, which is 25. 0x1E70 gives 0x1E7, and because bit 12 is set the
// upper byte is filled: 0xFFE7, which is -25 in 16-bit two's complement.
std::uint16_t DimmTemperatureTest::ConvertTemperature(std::uint16_t raw) {
  std::uint16_t value = (raw >> 4) & 0x1FF;
  if (raw & 0x1000) value |= 0xFF00;
  return value;
}

// Both limits are inclusive. The comparison is on the unsigned value, so a reading below zero
// fails as one above the maximum: -1 arrives as 65535 and is printed so in the error, while the
// debug line shows it signed.
void DimmTemperatureTest::CheckRange(std::uint16_t temperature, std::uint8_t minimum, std::uint8_t maximum,
                                     const std::string& dimmName) {
  debugPrint("typTempDimm = %d\n", static_cast<int>(static_cast<std::int16_t>(temperature)));
  if (temperature >= minimum && temperature <= maximum) return;
  const std::string text = dimmText(dimmName) + ", " + getLocalizedString("expected temperature range") +
                           formatString(" %02d - %02d, ", minimum, maximum) + getLocalizedString("actual temperature") +
                           formatString(" %02d", temperature);
  debugPrint("%s", text.c_str());
  throw ZunError("Error DIMM Temperature out of range", text, "");
}

// Besides answering whether the command can be used, this sets m_UseLongRequest, which it never
// clears again. A version query that throws counts as unsupported and leaves the flag as it was.
bool DimmTemperatureTest::IsMemoryModuleCommandSupported() {
  std::uint32_t major = 0, minor = 0, hardware = 0, raw = 0;
  std::uint8_t application = 0, boardClass = 0;
  try {
    TamselInterface tamsel;
    tamsel.getXMC_Version(major, minor, application, boardClass, hardware, raw);
  } catch (...) {
    debugPrint("XMC DWEK command failed\n");
    return false;
  }
  // The minor number matters only for major 1: 1.15 passes atLeast(15) and 1.14 does not, 2.0
  // passes any minimum, and major 0 passes none.
  const auto atLeast = [&](std::uint32_t wantedMinor) { return (major == 1 && minor >= wantedMinor) || major >= 2; };
  const bool supported = (atLeast(15) && hardware == 3) || hardware > 3;
  if ((atLeast(50) && (application == 3 || (application < 3 && (boardClass == 5 || boardClass == 6)))) ||
      application > 3)
    m_UseLongRequest = true;
  return supported;
}

// There are three outcomes: true with length bytes copied to buffer, false when nothing was read,
// and a ZunError without a DIMM name when the processor answers with an error code. The caller
// must provide room for length bytes and keep length within the reply's data.
bool DimmTemperatureTest::ReadTemperatureThroughProcessor(std::uint32_t dimmIndex, std::uint8_t* buffer,
                                                          std::uint32_t length) {
  // The request carries one byte of index: a larger one would read another DIMM.
  if (dimmIndex > 0xFF) return false;
  TamselInterface tamsel;
  // The buffer has the size of the long form and serves both; the size written in the header tells
  // them apart.
  std::uint8_t request[mm::longRequestSize] = {};
  std::uint8_t reply[mm::replySize] = {};
  dwek::put16(reply, dwek::sizeOffset, mm::replySize);
  dwek::putHeader(request, m_UseLongRequest ? mm::longRequestSize : mm::shortRequestSize,
                  static_cast<std::uint16_t>(std::rand() & 0xFFFF), mm::command);
  dwek::put32(request, mm::operationOffset, mm::operationTemperature);
  dwek::put32(request, mm::indexOffset, dimmIndex);
  const std::uint32_t status = tamsel.PavoTransaction(
      m_UseLongRequest ? PacketExchange::MemoryModuleLong : PacketExchange::MemoryModuleShort, reply, request);
  if (status != 0) return false;
  // The status above covers the transaction itself; this code is the processor's own verdict
  // inside a reply that did arrive, so both need checking before the data is used.
  const std::uint32_t code = dwek::get32(reply, dwek::errorCodeOffset);
  if (code != 0) {
    debugPrint("Read failed: ");
    debugPrint("ErrorCode:= %x\n", code);
    // strnlen bounds the text to its field, so a reply without a terminating zero is not read past
    // it.
    debugPrint("ErrorString:= %s\n",
               std::string(reinterpret_cast<const char*>(reply + mm::errorTextOffset),
                           strnlen(reinterpret_cast<const char*>(reply + mm::errorTextOffset), mm::errorTextSize))
                   .c_str());
    throw ZunError(notRetrieved, "", "");
  }
  debugPrint("module presence: %x\n", reply[mm::presentOffset]);
  debugPrint("type17Handle: %x\n", dwek::get16(reply, mm::handleOffset));
  if (reply[mm::presentOffset] == 0) {
    debugPrint("The DIMM is not present\n");
    return false;
  }
  std::memcpy(buffer, reply + mm::dataOffset, length);
  return true;
}

// Fills raw only when it returns true. The bus goes into bits 1 to 3 of the first byte with bit 0
// set, so bus 2 becomes 5; the last byte asks for two bytes back.
bool DimmTemperatureTest::ReadTemperatureThroughIpmi(const MemDevice& memoryDevice, std::uint16_t& raw) {
  const std::uint8_t address = static_cast<std::uint8_t>(memoryDevice.i2cAddress - sensorOffset);
  const std::uint8_t data[3] = {static_cast<std::uint8_t>(((memoryDevice.i2cBus & 7) << 1) | 1), address, 2};
  debugPrint("IPMI Request for %s, at ch=%02x, bus=%02x, address=%02x\n", memoryDevice.deviceLocator.c_str(), 0,
             memoryDevice.i2cBus, address);
  IpmiReply reply;
  const bool carried = SendIpmiRequest(makeIpmiRequest(0x06, 0x52, data, 3), reply);
  platform::sleepMs(20);
  // A reply with an error code (no acknowledge, for one) carries no register.
  if (!carried || reply.completionCode != 0 || reply.dataLength < 2) {
    debugPrint("Unable to Read Thermal Sensor data...\n");
    return false;
  }
  // The high byte comes first: 0x01 and 0x90 make 0x0190, which ConvertTemperature turns into 25.
  raw = static_cast<std::uint16_t>(reply.data[0] * 256 + reply.data[1]);
  debugPrint("tempReading = 0x%x 0x%x\n", reply.data[0], reply.data[1]);
  return true;
}

// Chooses the route before the loop, then reads and judges one DIMM at a time; the first failure
// throws, so later DIMMs are not read. DoRun must have set both pointers beforehand.
bool DimmTemperatureTest::CheckDimmTemperatures() {
  const XmlObject sysconf = LoadSysconfXml();
  const XmlObject sensors(dvmGetIPMISummary());
  // Just the low byte of each limit is used, so a maximum of 300 acts as 44.
  const auto minimum = static_cast<std::uint8_t>(VerifyDimmTempMin.GetValue() & 0xFF);
  const auto maximum = static_cast<std::uint8_t>(VerifyDimmTempMax.GetValue() & 0xFF);
  debugPrint("PassArguments mMinDimmTemp=%02X, mMaxDimmTemp=%02X\n", minimum, maximum);
  // With these starting values the loop below runs from board -1 to 31 and so covers card numbers
  // 0 to 32; GetBoardRange gets them by reference and can narrow them.
  std::int32_t boards = 32, firstBoard = -1, dimmsPerBoard = mpMemoryDevice->GetDeviceCount();
  bool summary = false;
  if (const std::string text = GetApparatusXml("SDRDIMMTEMPTEST"); !text.empty()) {
    const std::string enable = XmlObject(text).getAttribute("enable");
    if (!enable.empty()) ParseBool(enable, summary, 10);
  }
  const XmlObject* systemNode = nullptr;
  bool i2c = false;
  TamselController* controller = nullptr;
  if (summary) {
    std::string productName;
    try {
      productName = dvmGetProductName();
    } catch (const std::exception& error) {
      debugPrint("Exception in dvmGetProductName: %s\n", error.what());
    } catch (...) {
      debugPrint("Unknown Exception in dvmGetProductName\n");
    }
    debugPrint("strProductName = %s\n", productName.c_str());
    // The product name picks the SYSTEM entry that maps DIMMs to sensors. If no entry matches or
    // the path is rejected, systemNode stays null and the DIMMs are read over IPMI.
    try {
      systemNode = sysconf.selectNode("SYSTEM", "@key=" + quotePathValue(trimString(productName)));
    } catch (const std::invalid_argument&) {
      systemNode = nullptr;
    }
  } else if ((i2c = GetBoardRange(boards, dimmsPerBoard, firstBoard))) {
    try {
      locked([&] { controller = dynamic_cast<TamselController*>(ControllerORB::Instance().GetController("TamselController")); });
    } catch (const std::exception&) {
      controller = nullptr;
    }
    if (!controller) {
      debugPrint("Failed to secure I2C Controller\n");
      throw ZunError("Failed to secure I2C Controller", "", "");
    }
    // ChannelCloser is not constructed until later, so a failed open leaves without an attempt to
    // close the channel.
    try {
      locked([&] { controller->PowerSupplyDiagnosisChannelOpen(); });
    } catch (const std::exception&) {
      debugPrint("Failed to open I2C Controller Channel\n");
      throw ZunError("Failed to open I2C Controller Channel", "", "");
    }
  }
  bool useModuleCommand = false;
  // Leaves the I2C route for the memory-module command, once, for this DIMM and the ones after it.
  const auto leaveI2c = [&] {
    // Cleared before the close, because ChannelCloser watches this flag: if the close throws, it
    // must not try a second time.
    i2c = false;
    locked([&] { controller->PowerSupplyDiagnosisChannelClose(); });
    if (!IsMemoryModuleCommandSupported()) {
      debugPrint("Failed Dimm Temp Sensor using I2C Controller\n");
      throw ZunError(i2cFailed, "", "");
    }
    useModuleCommand = true;
  };
  // An equal start and end would give an empty loop and a pass without a reading. With both at 0,
  // the loop now visits board 0, which is card 1.
  if (boards == firstBoard) ++boards;
  // The channel is closed on every other way out, an out-of-range DIMM's too.
  struct ChannelCloser {
    // References, so that the destructor sees the flag as it stands on the way out, after leaveI2c
    // or the normal close has cleared it.
    bool& open;
    TamselController*& controller;
    ~ChannelCloser() {
      // The channel's own failures are ZunErrors, no std::exception: one leaving a destructor would
      // end the process.
      try {
        if (open) locked([&] { controller->PowerSupplyDiagnosisChannelClose(); });
      } catch (const ZunWarning& error) {
        debugPrint("I2C Controller Channel not closed: %s\n", error.caption.c_str());
      } catch (const std::exception& error) {
        debugPrint("I2C Controller Channel not closed: %s\n", error.what());
      }
    }
  } closer{i2c, controller};
  // The outer loop fixes the order by card, whatever the order of the device list. The inner index
  // j serves the device, the component's record and the processor's DIMM index alike, so the three
  // numberings have to agree.
  for (std::int32_t board = firstBoard; board < boards; ++board) {
    for (int j = 0; j < mpMemoryDevice->GetDeviceCount(); ++j) {
      if (mpMemoryDevice->GetDeviceCard(j) != board + 1) continue;
      const MemDevice* device = mpMemTestComp->GetRecord(static_cast<std::size_t>(j));
      // An empty slot is passed over and does not count as a failed reading.
      if (!device || device->size == 0) continue;
      const std::string& name = device->deviceLocator;
      std::uint8_t buffer[10] = {};
      bool got = false, degrees = false;
      std::uint16_t raw = 0, reading = 0;
      if (!summary) {
        // A zero bus or address means the sensor has no place on I2C. leaveI2c either switches
        // this DIMM and the later ones to the module command or throws.
        if (i2c && (device->i2cBus == 0 || device->i2cAddress == 0)) leaveI2c();
        if (i2c) {
          const std::uint8_t address = static_cast<std::uint8_t>(device->i2cAddress - sensorOffset);
          const std::uint8_t registerByte[1] = {temperatureRegister};
          debugPrint("cardnum = %d \r\n", board);
          try {
            locked([&] { controller->PowerSupplyDiagnosisWriteRead(device->i2cBus, address, buffer, registerByte, 2, 1); });
            debugPrint("Got DIMM temperature through PowerSupplyDiagnosisWriteRead() \n");
            got = true;
          } catch (const ZunError& error) {
            // A sensor that does not acknowledge fails its DIMM at once, while other errors give
            // up the I2C route. The two are told apart by the localized caption, so both sides
            // must use the same text.
            if (error.caption == getLocalizedString(noAck)) notRead(name);
            leaveI2c();
          }
        }
        if (!got) {
          debugPrint("Getting DIMM temperature through PAVO (0x8D)\n");
          got = ReadTemperatureThroughProcessor(static_cast<std::uint32_t>(j), buffer, 2);
          if (!got) notRead(name);
        }
        debugPrint("Temp aReadData = %x %x\n", buffer[1], buffer[0]);
        raw = static_cast<std::uint16_t>(buffer[0] * 256 + buffer[1]);
      } else if (systemNode) {
        const XmlObject* apparatus = nullptr;
        const XmlObject* property = nullptr;
        try {
          apparatus = systemNode->selectNode("APPARATUS", "@locatorID=" + quotePathValue(name));
          if (apparatus)
            property = sensors.selectNode("property", "@value=" + quotePathValue(apparatus->getAttribute("sdrSensorID", "")));
        } catch (const std::invalid_argument&) {
          property = nullptr;
        }
        if (property) {
          // Truncated toward zero, so 35.9 counts as 35. The cast through int16_t gives negative
          // readings the same 16-bit form that ConvertTemperature produces. This stands outside
          // the try block, so an empty reading ends the run and does not fall back to IPMI.
          reading = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(parsedouble(property->getAttribute("reading", "")))));
          got = degrees = true;
        }
      }
      // Without the summary, the branch above has either got a value or thrown, so this serves
      // summary runs whose DIMM has no sensor entry.
      if (!got) {
        debugPrint("Getting DIMM temperature through IPMI\n");
        if (!ReadTemperatureThroughIpmi(*device, raw)) notRead(name);
      }
      CheckRange(degrees ? reading : ConvertTemperature(raw), minimum, maximum, name);
    }
  }
  // A run that read every DIMM closes the channel itself: a close that fails fails the run.
  if (i2c) {
    i2c = false;
    locked([&] { controller->PowerSupplyDiagnosisChannelClose(); });
  }
  return true;
}

// EnableDimmTempTest alone is enough to add the test; the health driver and the configuration's
// disable entry are consulted only when it says no.
void AddDimmTemperatureTest(TotalMemoryDevice& device, XmlObject& element) {
  bool add = device.EnableDimmTempTest();
  if (!add && dvmIsHealthAvailable()) {
    debugPrint("Health driver is available\n");
    std::int32_t disable = 0;
    XmlObject database;
    device.GetSysconfXml(database);
    try {
      const XmlObject* system = database.selectNode("SYSTEM", "@key=" + quotePathValue(device.GetSystemKey()));
      const XmlObject* support = system ? system->selectNode("APPARATUS", "@name='DIMMTempSupport'") : nullptr;
      // disable stays 0 when the entry is missing or reading it throws, so a configuration that
      // cannot be read does not keep the test out.
      if (support) disable = parselong(support->getAttribute("disable", ""), 10);
    } catch (const std::exception& error) {
      debugPrint("DIMMTempSupport not read: %s\n", error.what());
    }
    std::int32_t cartridges = 2, modules = 9, first = 0;
    add = dvmGetResMemDimmStatus(cartridges, modules, first) && disable == 0;
  }
  if (add) device.AddTestWithXml(new DimmTemperatureTest(&device), element);
}
