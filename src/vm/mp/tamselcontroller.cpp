#include "vm/mp/tamselcontroller.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "vm/fru/vkfruparser.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/unprobeddevices.h"
#include "vm/mp/tamselinterface.h"

// Its default object zeroes 10 KB of packet and channel buffers.
constexpr const char* tamselClassName = "TamselController";
ZUN_REGISTER_PERSISTENT_NAMED(TamselController, tamselClassName);

namespace {

using dwek::get16;
using dwek::get32;
using dwek::put16;
using dwek::put32;
namespace i2c = dwek::i2c;

// The controllers' own binding of the channel library, apart from the packet interface's.
KvnciBinding kvnci;

constexpr std::uint16_t statusDiagnosisSuccess = 100;
constexpr std::uint16_t eepromPacketSize = 144;
constexpr std::size_t eepromPacketDataOffset = 16;
constexpr std::size_t picCheckedBytes = 3;

std::uint16_t randomSequence() { return static_cast<std::uint16_t>(std::rand() & 0xFFFF); }

ZunError channelError(const std::string& caption, const std::string& text) {
  ZunError error(caption, text, "");
  error.applyErrorTable("ENUMERATE", "DummyTest");
  return error;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Buses 4 to 6 are segments behind engine 0.
std::uint8_t engineOf(std::uint8_t bus) { return bus >= 4 && bus <= 6 ? 0 : bus; }

bool hexProperty(const XmlObject& node, const char* name, std::uint32_t& value) {
  try {
    value = parseulong(getPropertyValue(node, name), 16);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::uint8_t sizeCheckedCount(std::uint8_t count, const char* caption) {
  if (count > i2c::dataSize) throw channelError(caption, "");
  return count;
}

const char* const invalidWriteCount = "Invalid Write Count in I2C DWEK Transaction";
const char* const invalidReadCount = "Invalid Read Count in I2C DWEK Transaction";

}  // namespace

namespace tamsel {

const XmlObject* findPciFunction(const XmlObject& summary, std::uint32_t vendor, std::uint32_t device, int function) {
  for (const XmlObject& node : summary.getChildren()) {
    std::uint32_t v = 0, d = 0, f = 0;
    if (hexProperty(node, "vendorID", v) && hexProperty(node, "deviceID", d) && v == vendor && d == device &&
        (function < 0 || (hexProperty(node, "function", f) && f == static_cast<std::uint32_t>(function))))
      return &node;
  }
  return nullptr;
}

std::uint16_t ioBaseOf(const XmlObject& entry, std::string& name) {
  name = formatString("BAR%d", 0);
  auto base = static_cast<std::uint16_t>(readHexDigits(getPropertyValue(entry, name), 8) & 0xFFFC);
  if (base == 0) {
    name = formatString("ioPortBaseAddress%d", 0);
    base = static_cast<std::uint16_t>(readHexDigits(getPropertyValue(entry, name), 4) & 0xFFFE);
  }
  return base;
}

std::uint32_t readHexDigits(const std::string& text, int digits) {
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = i < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(i)] : '0';
    std::uint32_t digit = c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0')
                          : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                                 : 0;
    value = value << 4 | digit;
  }
  return value;
}

std::string statusText(std::uint32_t status) {
  switch (status) {
    case 0: return "";
    case 1: return "I2C DWEK Transaction timed out";
    case 2: return "Invalid Tamsel Engine in I2C DWEK Transaction";
    case 3: return "Invalid Target in I2C DWEK Transaction";
    case 4: return invalidReadCount;
    case 5: return invalidWriteCount;
    case 6: return "Bad Magic Signature in I2C DWEK Transaction";
    default: return "Unknown Error Returned from I2C DWEK Transaction";
  }
}

std::string maskedPasswords(const std::string& text) {
  static const std::string name = "PASSWORD";
  static const std::string mask = "********";
  auto isName = [&](std::size_t at) {
    if (text.size() - at < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(text[at + i])) != name[i]) return false;
    return true;
  };
  // Copies a quoted value from `at` (its opening quote) with the value masked; returns where it ends.
  std::string out;
  auto maskQuoted = [&](std::size_t at) {
    std::size_t close = text.find(text[at], at + 1);
    out += text[at];
    out += mask;
    if (close == std::string::npos) return text.size();
    out += text[close];
    return close + 1;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isName(i)) {
      out += text[i++];
      continue;
    }
    const bool element = i > 0 && text[i - 1] == '<';
    out += text.substr(i, name.size());
    i += name.size();
    if (element) {
      // Every quoted value of the element, then its content up to the next tag.
      while (i < text.size() && text[i] != '>') {
        if (text[i] == '"' || text[i] == '\'') {
          i = maskQuoted(i);
        } else {
          out += text[i++];
        }
      }
      if (i >= text.size()) break;
      const bool empty = text[i - 1] == '/';
      out += text[i++];
      if (!empty) {
        std::size_t end = text.find('<', i);
        if (end == std::string::npos) end = text.size();
        if (end > i) out += mask;
        i = end;
      }
      continue;
    }
    std::size_t at = i;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '=') continue;
    ++at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    out += text.substr(i, at - i);
    i = at;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      i = maskQuoted(i);
    } else if (i < text.size()) {
      // An unquoted value: up to the next space or markup.
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>' && text[i] != '/')
        ++i;
      out += mask;
    }
  }
  return out;
}

std::string diagnosisStatusText(std::uint32_t status) {
  switch (status) {
    case statusDiagnosisSuccess: return "";
    case 101: return "I2C Error";
    case 102: return "Not Initialized";
    case 103: return "Bus Protocol";
    case 104: return "Lost Arbitration";
    case 105: return "No ACK From I2C Device";
    case 106: return "Busy Timeout";
    case 107: return "Max Cycle To";
    case 108: return "Missed Stop";
    default: return statusText(status);
  }
}

}  // namespace tamsel

namespace vm::detail {
void resetControllerChannelLibraryForTests() { kvnci.reset(); }
}  // namespace vm::detail

// One locked transaction on the command channel: the lock is held from before the bus selection to after
// the close, and the channel is closed on every path, so a failing exchange never leaves it open.
struct TamselController::Transaction {
  Transaction(TamselController& controller, bool hasBus, std::uint8_t bus)
      : lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true), owner(controller) {
    if (hasBus) owner.SetI2CBus(bus);
    owner.XmcInitialize();
  }
  ~Transaction() {
    if (owner.channelHandle) owner.Close();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  WindowsNamedSemaphore lock;
  TamselController& owner;
};

// ---- construction ----

TamselController::TamselController() = default;

TamselController::TamselController(const XmlObject& description) {
  pciId = description.getAttribute("pciid", "n/a");
  busDigit = static_cast<std::uint8_t>(tamsel::readHexDigits(description.getAttribute("bus", "n/a"), 1));
  std::string method = description.getAttribute("method", "n/a");
  selectionMethod = equalsIgnoringCase(method, "SCAN CHAIN") ? 1 : equalsIgnoringCase(method, "GPIO") ? 2 : 3;
  busRegister = static_cast<std::uint8_t>(tamsel::readHexDigits(description.getAttribute("register", "n/a"), 2));
  std::uint8_t configured = 0;
  for (int bus = 0; bus < 8; ++bus) {
    std::string text = description.getAttribute(formatString("bus%d", bus), "n/a");
    if (text == "n/a") continue;
    busSelect[bus] = static_cast<std::uint8_t>(tamsel::readHexDigits(text, 2));
    configured = static_cast<std::uint8_t>(configured | busSelect[bus]);
  }
  keepMask = static_cast<std::uint8_t>(~configured);
  notSlave = equalsIgnoringCase(description.getAttribute("slave", "n/a"), "no") ? 1 : 0;
  notIsolated = equalsIgnoringCase(description.getAttribute("isolate", "n/a"), "no") ? 1 : 0;
  GetIOBaseAddress();
}

TamselController::TamselController(const TamselController& other) : I2CController(other) { copyFrom(other); }

TamselController& TamselController::operator=(const TamselController& other) {
  if (this != &other) {
    Close();
    PowerSupplyDiagnosisChannelClose();
    copyFrom(other);
  }
  return *this;
}

TamselController::~TamselController() {
  Close();
  // A destructor cannot pass the close's error on; it is logged and the handle given up.
  try {
    PowerSupplyDiagnosisChannelClose();
  } catch (const ZunError& error) {
    debugPrint("TamselController: the diagnosis channel did not close: %s\n", error.caption.c_str());
  }
}

void TamselController::copyFrom(const TamselController& other) {
  if (this != &other) {
    spareWord = other.spareWord;
    std::memcpy(requestBuffer, other.requestBuffer, sizeof requestBuffer);
    std::memcpy(replyBuffer, other.replyBuffer, sizeof replyBuffer);
    std::memcpy(thirdBuffer, other.thirdBuffer, sizeof thirdBuffer);
    secondSpareWord = other.secondSpareWord;
    pciId = other.pciId;
    secondText = other.secondText;
    ioBase = other.ioBase;
    busRegister = other.busRegister;
    busDigit = other.busDigit;
    std::memcpy(busSelect, other.busSelect, sizeof busSelect);
    notSlave = other.notSlave;
    notIsolated = other.notIsolated;
    selectionMethod = other.selectionMethod;
    keepMask = other.keepMask;
    std::memcpy(sendBuffer, other.sendBuffer, sizeof sendBuffer);
    std::memcpy(receiveBuffer, other.receiveBuffer, sizeof receiveBuffer);
    std::memcpy(fourthBuffer, other.fourthBuffer, sizeof fourthBuffer);
  }
  // Both objects would close a shared handle: the copy opens its own.
  channelHandle = nullptr;
  diagnosisHandle = nullptr;
  resetPackets();
}

void TamselController::resetPackets() {
  currentRequest = requestBuffer;
  currentReply = replyBuffer;
}

// ---- configuration ----

std::uint16_t TamselController::GetIOBase() const { return ioBase; }

void TamselController::SetI2CBus(std::uint8_t bus) {
  if (selectionMethod != 1) return;
  std::uint8_t value = bus < 8 ? busSelect[bus] : 0;
  std::uint16_t port = static_cast<std::uint16_t>(ioBase + busRegister);
  std::uint8_t current = IoportInByte(port);
  IoportOutByte(port, static_cast<std::uint8_t>((current & keepMask) | value));
}

void TamselController::GetIOBaseAddress() {
  XmlObject summary(dvmGetPCISummary());
  const XmlObject* found = nullptr;
  for (const XmlObject& node : summary.getChildren()) {
    std::uint32_t vendor = 0, device = 0, function = 0;
    if (!hexProperty(node, "vendorID", vendor) || !hexProperty(node, "deviceID", device) ||
        !hexProperty(node, "function", function) || function != 0)
      continue;
    if (vendor == 0x0E10 && device == 0xB203) {
      debugPrint("In TamselController::GetIOBaseAddress, found Xmc 2 device\n");
      found = &node;
      break;
    }
    if (vendor == 0x103D && device == 0x3306) {
      debugPrint("In TamselController::GetIOBaseAddress, found Xmc 3 device\n");
      found = &node;
      break;
    }
  }
  if (!found) {
    debugPrint("Tamsel controller not found\n");
    return;
  }
  std::string name;
  ioBase = tamsel::ioBaseOf(*found, name);
  debugPrint("%s = %x\n", name.c_str(), ioBase);
}

// ---- the I2CController interface ----

std::uint8_t TamselController::ReadByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                        std::uint8_t, std::uint8_t, std::uint8_t) {
  return ReadI2CByte(bus, address, offset);
}

void TamselController::WriteByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t value,
                                 std::uint8_t offset, std::uint8_t, std::uint8_t, std::uint8_t) {
  WriteI2CByte(bus, address, offset, value);
}

bool TamselController::IsDevicePresent(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t,
                                       std::uint8_t, std::uint8_t, std::uint8_t) {
  return isEepromInstall(bus, address);
}

// ---- packets ----

void TamselController::zeroReply() {
  std::size_t count = std::min<std::size_t>(get16(currentRequest, dwek::sizeOffset) + 16u, packetAreaSize);
  std::memset(currentReply, 0, count);
}

void TamselController::ClearRequest() {
  // Bounded by the request area whatever the size field says.
  std::size_t count = std::min<std::size_t>(get16(currentRequest, dwek::sizeOffset) + 16u, packetAreaSize - 6);
  std::memset(currentRequest + 6, 0, count);
}

void TamselController::buildI2c(std::uint8_t engine, std::uint8_t address, std::uint8_t writeCount,
                                std::uint8_t readCount, const std::uint8_t* bytes) {
  std::memset(currentRequest, 0, i2c::packetSize + 16u);
  put16(currentRequest, dwek::sizeOffset, i2c::packetSize);
  put16(currentRequest, dwek::commandOffset, i2c::command);
  put32(currentRequest, dwek::errorCodeOffset, 0);
  dwek::putGuard(currentRequest, i2c::guardOffset, platform::ManagementProcessorGuard::Factory);
  put16(currentRequest, i2c::addressOffset, address);
  currentRequest[i2c::busOffset] = engine;
  currentRequest[i2c::writeCountOffset] = writeCount;
  currentRequest[i2c::readCountOffset] = readCount;
  if (writeCount && bytes) std::memcpy(currentRequest + i2c::dataOffset, bytes, writeCount);
  zeroReply();
}

std::uint32_t TamselController::replyStatus() const { return get32(currentReply, dwek::errorCodeOffset); }

bool TamselController::IsPicChecksumValid(const std::uint8_t* reply) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < picCheckedBytes; ++i) sum += reply[i2c::dataOffset + i];
  if ((sum & 0xFF) == 0) return true;
  debugPrint(" Power PIC checksum invalid \n ");
  return false;
}

bool TamselController::IsTransactionOk(const std::uint8_t* reply) { return get32(reply, dwek::errorCodeOffset) == 0; }

// ---- I2C transactions ----

std::uint8_t TamselController::ReadI2CByte(std::uint8_t bus, std::uint8_t address, std::uint8_t offset) {
  std::string text;
  std::uint8_t value = 0;
  {
    Transaction transaction(*this, true, bus);
    buildI2c(engineOf(bus), address, 1, 1, &offset);
    SendCommand();
    value = currentReply[i2c::dataOffset];
    text = tamsel::statusText(replyStatus());
  }
  if (!text.empty()) throw std::domain_error(text);
  return value;
}

void TamselController::WriteI2CByte(std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                    std::uint8_t value) {
  std::string text;
  {
    Transaction transaction(*this, true, bus);
    const std::uint8_t engine = engineOf(bus);
    const std::uint8_t written[2] = {offset, value};
    buildI2c(engine, address, 2, 0, written);
    SendCommand();
    text = tamsel::statusText(replyStatus());
    if (text.empty()) {
      // The device does not answer while it stores the byte.
      bool acknowledged = false;
      for (int failuresLeft = 1000; !acknowledged && failuresLeft > 0;) {
        buildI2c(engine, address, 0, 0, nullptr);
        SendCommand();
        if (replyStatus() == 0)
          acknowledged = true;
        else
          --failuresLeft;
      }
      if (!acknowledged) {
        text = "Error Response Received from DWEK Command";
      } else {
        buildI2c(engine, address, 1, 1, &offset);
        SendCommand();
        text = tamsel::statusText(replyStatus());
        if (text.empty() && currentReply[i2c::dataOffset] != value) text = "I2C write-byte failed";
      }
    }
  }
  if (!text.empty()) throw std::domain_error(text);
}

std::uint16_t TamselController::ReadPicBytes(std::uint8_t bus, std::uint8_t address, std::uint8_t command,
                                             std::uint8_t writeCount, std::uint8_t readCount) {
  // The data area holds 32 bytes either way.
  if (writeCount > i2c::dataSize) throw std::domain_error(invalidWriteCount);
  if (readCount > i2c::dataSize) throw std::domain_error(invalidReadCount);
  Transaction transaction(*this, true, bus);
  debugPrint("TamselController::ReadPicBytes \n");
  const std::uint8_t written[2] = {command, static_cast<std::uint8_t>(256 - command)};
  // The PIC is addressed by its bus number as the engine, unmapped.
  buildI2c(bus, address, writeCount, readCount, nullptr);
  std::memcpy(currentRequest + i2c::dataOffset, written, sizeof written);
  debugPrint("ReadPicBytes about to send command\n");
  SendCommand();
  bool good = IsPicChecksumValid(currentReply) && IsTransactionOk(currentReply);
  for (int triesLeft = 15; !good && triesLeft > 0; --triesLeft) {
    platform::sleepMs(5000);
    debugPrint("ReadPicBytes try number %d", triesLeft);
    SendCommand();
    good = IsPicChecksumValid(currentReply) && IsTransactionOk(currentReply);
  }
  if (!good) {
    debugPrint(" Ran out of ReadPicBytes tries\n ");
    debugPrint("About to throw invalid i2c request or checksum \n");
    std::uint32_t status = replyStatus();
    Close();
    // A good status with a bad check byte still fails.
    throw std::domain_error(status == 0 ? tamsel::statusText(0xFFFFFFFFu) : tamsel::statusText(status));
  }
  debugPrint("Getting Act Data\n");
  std::uint16_t result =
      static_cast<std::uint16_t>(currentReply[i2c::dataOffset + 1] * 256 + currentReply[i2c::dataOffset]);
  Close();
  return result;
}

void TamselController::ReadI2CBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                    std::uint8_t* output) {
  constexpr std::uint8_t blockSize = 16;
  std::string text;
  {
    Transaction transaction(*this, true, bus);
    buildI2c(engineOf(bus), address, 1, blockSize, &offset);
    SendCommand();
    std::memcpy(output, currentReply + i2c::dataOffset, blockSize);
    text = tamsel::statusText(replyStatus());
  }
  if (!text.empty()) throw channelError(text, "");
}

void TamselController::ReadEepromHalf(std::uint8_t bus, std::uint8_t address, bool upperHalf, std::uint8_t* output) {
  const std::uint8_t base = upperHalf ? 128 : 0;
  for (std::uint8_t block = 0; block < 8; ++block)
    ReadI2CBlock(bus, address, static_cast<std::uint8_t>(base + block * 16), output + block * 16);
}

void TamselController::WriteI2CBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t count,
                                     const std::uint8_t* bytes) {
  sizeCheckedCount(count, invalidWriteCount);
  std::string text;
  {
    Transaction transaction(*this, true, bus);
    buildI2c(engineOf(bus), address, count, 0, bytes);
    SendCommand();
    text = tamsel::statusText(replyStatus());
  }
  if (!text.empty()) throw channelError(text, "");
}

void TamselController::WriteReadI2C(std::uint8_t bus, std::uint8_t address, std::uint8_t* output,
                                    const std::uint8_t* bytes, std::uint8_t readCount, std::uint8_t writeCount) {
  sizeCheckedCount(writeCount, invalidWriteCount);
  sizeCheckedCount(readCount, invalidReadCount);
  std::string text;
  {
    Transaction transaction(*this, true, bus);
    buildI2c(engineOf(bus), address, writeCount, readCount, bytes);
    SendCommand();
    if (readCount) std::memcpy(output, currentReply + i2c::dataOffset, readCount);
    text = tamsel::statusText(replyStatus());
  }
  if (!text.empty()) throw channelError(text, "");
}

void TamselController::SendEepromPacket(const std::uint8_t* bytes) {
  std::string text;
  {
    Transaction transaction(*this, false, 0);
    std::memset(currentRequest, 0, eepromPacketSize + 16u);
    put16(currentRequest, dwek::sizeOffset, eepromPacketSize);
    put16(currentRequest, dwek::commandOffset, dwek::eeprom::command);
    dwek::putGuard(currentRequest, dwek::errorCodeOffset, platform::ManagementProcessorGuard::Factory);
    std::memcpy(currentRequest + eepromPacketDataOffset, bytes, dwek::eeprom::dataSize);
    zeroReply();
    SendCommand();
    text = tamsel::statusText(replyStatus());
  }
  if (!text.empty()) throw channelError(text, "");
}

void TamselController::SendRawPacket(const std::uint8_t* request, std::uint8_t* reply) {
  // The send buffer holds 4096 bytes; a longer size field would copy past it.
  std::uint16_t size = get16(request, dwek::sizeOffset);
  if (size > channelBufferSize)
    throw channelError("DWEK Packet Send Failed Status", formatString("packet size %u", static_cast<unsigned>(size)));
  Transaction transaction(*this, false, 0);
  currentRequest = const_cast<std::uint8_t*>(request);
  currentReply = reply;
  try {
    SendCommand();
  } catch (...) {
    // The caller's packets are not the controller's to keep pointing at.
    resetPackets();
    throw;
  }
  resetPackets();
}

bool TamselController::isEepromInstall(std::uint8_t bus, std::uint8_t address) {
  debugPrint("In TamselController::isEepromInstall(), Bus=%x, DevAddr=%x\n", bus, address);
  debugPrint("Before SetI2CBus() \n");
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  SetI2CBus(bus);
  debugPrint("Before XMCInitialize() \n");
  bool present = false;
  {
    struct Closer {
      TamselController& c;
      ~Closer() {
        if (c.channelHandle) c.Close();
      }
    } closer{*this};
    XmcInitialize();
    debugPrint("after XMCInitialize() \n");
    const std::uint8_t zero = 0;
    buildI2c(engineOf(bus), address, 1, 1, &zero);
    debugPrint("Before SendCommand() \n");
    SendCommand();
    present = replyStatus() == 0;
  }
  return present;
}

// ---- the command channel ----

void TamselController::XmcInitialize() {
  debugPrint("\nIn XMCInitialize \n");
  std::uint32_t wait = 5;
  resetPackets();
  secondSpareWord = 0;
  std::uint32_t status = 1;
  for (int attempt = 0; attempt < 7 && status != 0; ++attempt) {
    status = kvnci.initialize();
    platform::sleepMs(5);
  }
  if (status != 0) {
    debugPrint("  In TamselController::XmcInitialize, KvnCiInitialize failed!\n");
    throw channelError("DWEK Command Failed", "");
  }
  void* created = nullptr;
  status = 1;
  for (int attempt = 0; attempt < 7 && status != 0; ++attempt) {
    status = kvnci.create(&created, &wait);
    debugPrint("**** KvnCiCreate Handle Inside XmcInitialize: %p\n", created);
    platform::sleepMs(1);
    if (status != 0) platform::sleepMs(2000);
  }
  if (status != 0) {
    debugPrint("  In TamselController::XmcInitialize, KvnCiCreate failed!\n");
    throw channelError("DWEK Driver failed to create channel", "In TamselController::XmcInitialize");
  }
  platform::sleepMs(3);
  // A handle still stored is closed, not overwritten.
  if (channelHandle) Close();
  channelHandle = created;
}

void TamselController::XmcOpen(const std::function<bool()>& canceled) {
  debugPrint("\nIn TamselController::XmcOpen  \n");
  std::uint32_t wait = 5;
  resetPackets();
  secondSpareWord = 0;
  bool initialised = false;
  bool opened = false;
  for (int cycle = 0; cycle < 3 && !opened; ++cycle) {
    for (int i = 0; i < 4; ++i) {
      debugPrint("Starting 10,000 MS sleep %i\n", i);
      // A whole wait outlasts the grace its test's host gives a cancel.
      if (!platform::sleepMsUnless(10000, canceled)) return;
    }
    if (!initialised) {
      debugPrint("  In TamselController::XmcOpen, KvnCiInitialize about to call \n");
      if (kvnci.initialize() == 0) {
        initialised = true;
        debugPrint("  In TamselController::XmcOpen, KvnCiInitialize OK \n");
      } else {
        debugPrint("  In TamselController::XmcOpen, KvnCiInitialize Failed! \n");
      }
    }
    if (initialised) {
      void* created = nullptr;
      std::uint32_t status = kvnci.create(&created, &wait);
      debugPrint("**** KvnCiCreate Handle Inside XmcOpen: %p\n", created);
      if (status == 0) {
        debugPrint("  In TamselController::XmcOpen, KvnCiCreate DONE! XMC has awoken\n");
        if (channelHandle) Close();
        channelHandle = created;
        opened = true;
      } else {
        debugPrint("  In TamselController::XmcOpen, KvnCiCreate failed! XMC is not ready yet\n");
      }
    }
  }
  if (!opened) {
    debugPrint(" Failure or time out: In TamselController::XmcOpen, KvnCiCreate DONE!\n");
    throw channelError("XMC Restart Timeout reached", "In TamselController::XmcOpen");
  }
  debugPrint(" Success: In TamselController::XmcOpen, KvnCiCreate DONE!\n");
}

void TamselController::Close() {
  debugPrint("**** KvnCiClose Handle Inside Close: %p\n", channelHandle);
  if (!channelHandle) return;
  kvnci.close(channelHandle);
  platform::sleepMs(1);
  channelHandle = nullptr;
}

void TamselController::recreateChannel(void*& handle, const char* attempt) {
  std::uint32_t status = 1;
  for (int triesLeft = 5; status != 0 && triesLeft > 0; --triesLeft) {
    std::uint32_t wait = 5000;
    platform::sleepMs(100);
    status = kvnci.create(&handle, &wait);
    debugPrint("**** KvnCiCreate Handle Inside SendCommand %s: %p\n", attempt, handle);
    platform::sleepMs(2000);
  }
}

void TamselController::SendCommand() {
  debugPrint("In TamselController::SendCommand() function \n");
  put16(currentRequest, dwek::sequenceOffset, randomSequence());
  put16(currentRequest, 6, 0);
  const std::uint16_t size = get16(currentRequest, dwek::sizeOffset);
  // The send buffer holds 4096 bytes; no caller may ask for more.
  if (size > channelBufferSize)
    throw channelError("DWEK Packet Send Failed Status", formatString("packet size %u", static_cast<unsigned>(size)));
  std::memset(sendBuffer, 0, sizeof sendBuffer);
  std::memset(receiveBuffer, 0, sizeof receiveBuffer);
  std::memcpy(sendBuffer, currentRequest, size);
  void* handle = channelHandle;
  int passesLeft = 2;

  auto matches = [&] {
    return get16(receiveBuffer, dwek::sequenceOffset) == get16(sendBuffer, dwek::sequenceOffset) &&
           (get16(receiveBuffer, dwek::commandOffset) & 0x7FFF) == (get16(sendBuffer, dwek::commandOffset) & 0x7FFF);
  };
  auto takeReply = [&] {
    std::memcpy(currentReply, receiveBuffer, sizeof receiveBuffer);
    debugPrint("    error code: 0x%02x\n", get32(currentReply, dwek::errorCodeOffset));
    debugPrint("    Send seq: 0x%02x, Recv seq: 0x%02x\n", get16(sendBuffer, dwek::sequenceOffset),
               get16(receiveBuffer, dwek::sequenceOffset));
    debugPrint("    Send command: 0x%02x, Recv command: 0x%02x\n", get16(sendBuffer, dwek::commandOffset),
               get16(receiveBuffer, dwek::commandOffset));
    return !matches();
  };
  // Closes the failing channel and creates another; the new handle (null when every create failed) is
  // stored at once, so it is closed with the transaction whatever follows.
  auto recreate = [&](const char* attempt) {
    debugPrint("  CLOSING & RECREATING CHANNEL... \n");
    debugPrint("**** KvnCiClose Handle Inside SendCommand %s: %p\n", attempt, handle);
    kvnci.close(handle);
    handle = nullptr;
    channelHandle = nullptr;
    recreateChannel(handle, attempt);
    channelHandle = handle;
  };

  for (;;) {
    --passesLeft;
    debugPrint("OVERALL RETRIES: %d\n", passesLeft);
    std::uint32_t sendStatus = 0;
    kvnci.send(handle, sendBuffer, size, &sendStatus);
    platform::sleepMs(1);
    debugPrint("  At trysend: KvnCiSend sendErrStatus = %x\n", sendStatus);
    if (sendStatus == dwek::statusFifoFull) {
      debugPrint("    Send error was FIFOFULL, retrying send... ");
      for (int retry = 1; retry <= 5 && sendStatus != 0; ++retry) {
        debugPrint(" %d", retry);
        platform::sleepMs(100);
        kvnci.send(handle, sendBuffer, size, &sendStatus);
      }
      debugPrint("\n");
      if (sendStatus != 0) {
        debugPrint("    All send retries failed - throwing! \n");
        throw channelError("DWEK Packet Send Failed Status", "In send retries");
      }
    } else if (sendStatus != 0) {
      recreate("Attempt1");
      if (passesLeft > 0) continue;
      debugPrint("    All create retries in Send failed - throwing! \n");
      throw channelError("DWEK Driver failed to create channel", "In send create retries");
    }

    bool mismatch = false;
    debugPrint("  KvnCiSend passed, now trying KvnCiRecv \n");
    std::uint32_t wait = 5000;
    std::uint32_t receiveStatus = 0;
    kvnci.receive(handle, receiveBuffer, channelBufferSize, &receiveStatus, &wait);
    platform::sleepMs(1);
    debugPrint("  KvnCiRecv recvErrStatus=%x\n", receiveStatus);
    if (receiveStatus == 0) mismatch = takeReply();
    if (receiveStatus == dwek::statusFifoEmpty || mismatch) {
      debugPrint("    Recv error was FIFOEMPTY/SeqMismatch, retrying recv... ");
      for (int retry = 1; retry <= 5 && (receiveStatus != 0 || mismatch); ++retry) {
        mismatch = false;
        debugPrint(" %d", retry);
        wait = 5000;
        platform::sleepMs(100);
        kvnci.receive(handle, receiveBuffer, channelBufferSize, &receiveStatus, &wait);
        if (receiveStatus == 0) {
          platform::sleepMs(1);
          mismatch = takeReply();
          if (mismatch) std::memset(receiveBuffer, 0, sizeof receiveBuffer);
        }
      }
      debugPrint("\n");
      if (receiveStatus != 0) {
        debugPrint("    All recv retries failed - throwing! \n");
        throw channelError("DWEK Packet Receive Failed Status", "In recv retries");
      }
    } else if (receiveStatus != 0) {
      recreate("Attempt2");
      if (passesLeft > 0) continue;
      debugPrint("    All create retries in Send failed - throwing! \n");
      throw channelError("DWEK Driver failed to create channel", "In recv create retries");
    }
    debugPrint("  KvnCiRecv passed, now checking return packet \n");
    if (!mismatch) {
      debugPrint("SendCommand passed!\n");
      return;
    }
    debugPrint("    ERROR: send/recv sequence mismatch");
    if (passesLeft <= 0) {
      debugPrint(" - throwing!\n");
      throw channelError("DWEK Command Failed", "Sequence Mismatch");
    }
    debugPrint(" \n");
    platform::sleepMs(1);
    put16(currentRequest, dwek::sequenceOffset, randomSequence());
    std::memcpy(sendBuffer, currentRequest, size);
  }
}

// ---- the power-supply diagnosis channel ----

void TamselController::PowerSupplyDiagnosisChannelOpen() {
  std::uint32_t status = kvnci.initialize();
  platform::sleepMs(1);
  for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
    status = kvnci.initialize();
    platform::sleepMs(5);
  }
  if (status != 0) {
    debugPrint("Error in PowerSupplyDiagnosisChannelOpen, KvnCiInitialize() error status = 0x%02x\n", status);
    throw channelError(formatString("%s : %d", "KVNCIINIT function status returned an error", static_cast<int>(status)),
                       "");
  }
  // A handle still stored is closed, not overwritten.
  if (diagnosisHandle) {
    kvnci.close(diagnosisHandle);
    diagnosisHandle = nullptr;
  }
  void* created = nullptr;
  status = 1;
  for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
    status = kvnci.create(&created, nullptr);
    debugPrint("**** KvnCiCreate Handle Inside PowerSupplyDiagnosisChannelOpen: %p\n", created);
    platform::sleepMs(1);
    if (status != 0) platform::sleepMs(2000);
  }
  if (status != 0) {
    debugPrint("Error in PowerSupplyDiagnosisChannelOpen, KvnCiCreate() error status = 0x%02x\n", status);
    throw channelError(
        formatString("%s : %d", "KVNCICREATE function status returned an error", static_cast<int>(status)), "");
  }
  diagnosisHandle = created;
}

void TamselController::PowerSupplyDiagnosisChannelClose() {
  debugPrint("**** KvnCiClose Handle Inside PowerSupplyDiagnosisChannelClose: %p\n", diagnosisHandle);
  if (!diagnosisHandle) return;
  std::uint32_t status = kvnci.close(diagnosisHandle);
  platform::sleepMs(1);
  if (status != 0) {
    debugPrint("Error in PowerSupplyDiagnosisChannelClose, KvnCiClose() error status = %x\n", status);
    throw channelError("KVNCICLOSE function status returned an error", "");
  }
  diagnosisHandle = nullptr;
}

void TamselController::PowerSupplyDiagnosisSendReceivePacket(std::uint8_t* request, std::uint32_t sendLength,
                                                             std::uint32_t* sendStatus, std::uint8_t* reply,
                                                             std::uint32_t capacity, std::uint32_t* receiveStatus) {
  constexpr int passes = 40;
  int sendTriesLeft = 40;
  int receiveTriesLeft = 40;
  for (int pass = 1;; ++pass) {
    std::uint32_t sent = 0;
    do {
      sent = kvnci.send(diagnosisHandle, request, sendLength, sendStatus);
      --sendTriesLeft;
      if (*sendStatus != 0) {
        debugPrint("Error in PowerSupplyDiagnosisSendReceivePacket, KvnCiSend() error status = 0x%02x\n", *sendStatus);
        platform::sleepMs(10);
      }
    } while (*sendStatus != 0 && sendTriesLeft > 0);
    if (*sendStatus != 0) {
      debugPrint("All KvnCiSend() retries failed! - throwing\n");
      throw channelError(formatString("%s 0x%02x", "KVNCISEND function status returned an error", *sendStatus), "");
    }
    platform::sleepMs(5);
    std::uint32_t received = 0;
    do {
      std::uint32_t wait = 5000;
      received = kvnci.receive(diagnosisHandle, reply, capacity, receiveStatus, &wait);
      --receiveTriesLeft;
      if (*receiveStatus != 0) {
        debugPrint("Error in PowerSupplyDiagnosisSendReceivePacket, KvnCiRecv() error status = 0x%02x\n",
                   *receiveStatus);
        platform::sleepMs(10);
      }
    } while (*receiveStatus != 0 && receiveTriesLeft > 0);

    const std::uint16_t requestSequence = get16(request, dwek::sequenceOffset);
    const std::uint16_t requestCommand = get16(request, dwek::commandOffset);
    const std::uint16_t replySequence = get16(reply, dwek::sequenceOffset);
    const std::uint16_t replyCommand = get16(reply, dwek::commandOffset);
    if (*receiveStatus == 0 && replySequence == requestSequence &&
        replyCommand == static_cast<std::uint16_t>(requestCommand | dwek::replyBit)) {
      debugPrint("    send length: 0x%02x, seq: 0x%02x, com: 0x%02x\n", sent, requestSequence, requestCommand);
      debugPrint("    recv length: 0x%02x, seq: 0x%02x, com: 0x%02x\n", received, replySequence, replyCommand);
      return;
    }
    debugPrint("  Sequence or command numbers didn't match, retrying from create!\n");
    debugPrint("    send seq: 0x%02x, Recv seq: 0x%02x\n", requestSequence, replySequence);
    debugPrint("    send command: 0x%02x, Recv command: 0x%02x\n", requestCommand, replyCommand);
    std::time_t now = std::time(nullptr);
    char stamp[64] = "";
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &local);
    debugPrint("We are losing packets let's  wait for Xmc current time %s ", stamp);
    debugPrint("Closing channel \n");
    PowerSupplyDiagnosisChannelClose();
    debugPrint("Opening channel \n");
    PowerSupplyDiagnosisChannelOpen();
    if (pass == passes) {
      debugPrint("  All overall send/recv retries failed - throwing!\n");
      throw channelError("DWEK Command Failed", "Sequence Mismatch");
    }
    platform::sleepMs(15000);
    put16(request, dwek::sequenceOffset, randomSequence());
  }
}

void TamselController::PowerSupplyDiagnosisSendOnly(const std::uint8_t* packet) {
  std::uint32_t status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    kvnci.send(diagnosisHandle, packet, get16(packet, dwek::sizeOffset), &status);
    if (status == 0) return;
    debugPrint("Error in PowerSupplyDiagnosisSendOnly, KvnCiSend() error status = 0x%02x\n", status);
    platform::sleepMs(10);
  }
  debugPrint("In PowerSupplyDiagnosisSendOnly, all KvnCiSend() retries failed! - throwing\n");
  throw channelError("KVNCISEND function status returned an error", formatString("send status: 0x%02x", status));
}

void TamselController::PowerSupplyDiagnosisReceiveOnly(std::uint8_t* packet, std::uint32_t capacity) {
  std::uint32_t status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint32_t wait = 30000;
    kvnci.receive(diagnosisHandle, packet, capacity, &status, &wait);
    if (status == 0) return;
    debugPrint("Error in PowerSupplyDiagnosisReceiveOnly, KvnCiRecv() error status = 0x%02x\n", status);
    platform::sleepMs(10);
  }
  debugPrint("In PowerSupplyDiagnosisReceiveOnly, all KvnCiRecv() retries failed! - throwing\n");
  throw channelError("KVNCIRECV function status returned an error", formatString("receive status: 0x%02x", status));
}

void TamselController::PowerSupplyDiagnosisWriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t* output,
                                                     const std::uint8_t* bytes, std::uint8_t readCount,
                                                     std::uint8_t writeCount) {
  std::uint8_t request[channelBufferSize] = {};
  std::uint8_t reply[channelBufferSize] = {};
  std::uint8_t probe[channelBufferSize] = {};
  auto fill = [&](std::uint8_t* packet) {
    put16(packet, dwek::sizeOffset, i2c::packetSize);
    put16(packet, dwek::sequenceOffset, randomSequence());
    put16(packet, dwek::commandOffset, i2c::command);
    put32(packet, dwek::errorCodeOffset, 0);
    dwek::putGuard(packet, i2c::guardOffset, platform::ManagementProcessorGuard::Factory);
    put16(packet, i2c::addressOffset, address);
    packet[i2c::busOffset] = bus;
  };
  fill(probe);
  fill(request);
  if (writeCount > i2c::dataSize) {
    debugPrint("Error in TamselController::PowerSupplyDiagnosisWriteRead, writelength value is %d \n", writeCount);
    throw channelError(invalidWriteCount, "");
  }
  if (readCount > i2c::dataSize) {
    debugPrint("Error in TamselController::PowerSupplyDiagnosisWriteRead, readlength value is %d \n", readCount);
    throw channelError(invalidReadCount, "");
  }
  request[i2c::writeCountOffset] = writeCount;
  request[i2c::readCountOffset] = readCount;
  if (writeCount) std::memcpy(request + i2c::dataOffset, bytes, writeCount);
  std::uint32_t sendStatus = 0, receiveStatus = 0;
  auto exchange = [&](std::uint8_t* packet) {
    PowerSupplyDiagnosisSendReceivePacket(packet, i2c::packetSize, &sendStatus, reply, i2c::packetSize,
                                          &receiveStatus);
    return get32(reply, dwek::errorCodeOffset);
  };
  auto succeeded = [](std::uint32_t status) { return status == 0 || status == statusDiagnosisSuccess; };
  std::uint32_t status = exchange(request);
  for (int cycle = 0; status != 0 && cycle < 5; ++cycle) {
    for (int probeNumber = 0; probeNumber < 5; ++probeNumber) {
      debugPrint("  Now sending ACK POLL packet...\n");
      std::uint32_t probeStatus = exchange(probe);
      if (succeeded(probeStatus)) {
        debugPrint("    Channel %p ACK POLL %d PASSED \n", diagnosisHandle, probeNumber);
        break;
      }
      debugPrint("    Channel %p ACK POLL failed, returned error code was:  = %d\n", diagnosisHandle, probeStatus);
    }
    put16(request, dwek::sequenceOffset, randomSequence());
    debugPrint("  Now Resending original data packet...\n");
    status = exchange(request);
    if (succeeded(status)) {
      debugPrint("    Channel %p Send Command retry %d PASSED \n", diagnosisHandle, cycle);
      break;
    }
    debugPrint("    Channel %p Send Command retry %d complete, error code now = %d\n", diagnosisHandle, cycle, status);
  }
  if (!succeeded(status)) {
    std::string text = tamsel::diagnosisStatusText(status);
    debugPrint("In PowerSupplyDiagnosisWriteRead, KvnCiRecv() error code = %d, %s\n", status, text.c_str());
    throw channelError(text, "");
  }
  std::uint8_t count = std::min(reply[i2c::readCountOffset], readCount);
  if (count) std::memcpy(output, reply + i2c::dataOffset, count);
}

std::uint8_t TamselController::PowerSupplyDiagnosisReadRegister(std::uint8_t bus, std::uint8_t address,
                                                                std::uint8_t reg) {
  std::uint8_t value = 0;
  PowerSupplyDiagnosisWriteRead(bus, address, &value, &reg, 1, 1);
  return value;
}

void TamselController::PowerSupplyDiagnosisWriteRegister(std::uint8_t bus, std::uint8_t address, std::uint8_t reg,
                                                         std::uint8_t value) {
  const std::uint8_t written[2] = {reg, value};
  PowerSupplyDiagnosisWriteRead(bus, address, nullptr, written, 0, 2);
}

// ---- persistence ----

std::int32_t TamselController::GetStreamVersion() const { return 0; }

namespace {

void streamBuffer(ptstream& stream, bool storing, std::uint8_t* buffer, std::size_t size) {
  if (storing) {
    optstream& out = stream.output();
    out.writeUInt64(size);
    for (std::size_t i = 0; i < size; ++i) out.writeByte(buffer[i]);
    return;
  }
  iptstream& in = stream.input();
  std::uint64_t count = in.readUInt64();
  // Written by this class the count is the buffer's size; a larger one belongs to a damaged stream.
  if (count > size)
    throw std::runtime_error(formatString("TamselController: a stored buffer count of %llu exceeds its %u bytes",
                                          static_cast<unsigned long long>(count), static_cast<unsigned>(size)));
  // A stream cut inside the buffer: its count is sound, its bytes are missing.
  if (count > in.remaining())
    throw std::runtime_error(formatString("TamselController: a stored buffer count of %llu exceeds the %llu bytes left",
                                          static_cast<unsigned long long>(count),
                                          static_cast<unsigned long long>(in.remaining())));
  for (std::size_t i = 0; i < count; ++i) buffer[i] = in.readByte();
}

}  // namespace

using namespace controllerstream;

void TamselController::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  I2CController::Serialize(stream, storing, version);
  streamWord(stream, storing, spareWord);
  streamBuffer(stream, storing, requestBuffer, sizeof requestBuffer);
  streamBuffer(stream, storing, replyBuffer, sizeof replyBuffer);
  streamBuffer(stream, storing, thirdBuffer, sizeof thirdBuffer);
  streamWord(stream, storing, secondSpareWord);
  streamText(stream, storing, pciId);
  streamText(stream, storing, secondText);
  streamWord(stream, storing, ioBase);
  streamByte(stream, storing, busRegister);
  streamByte(stream, storing, busDigit);
  for (std::uint8_t& value : busSelect) streamByte(stream, storing, value);
  streamFlag(stream, storing, notSlave);
  streamFlag(stream, storing, notIsolated);
  streamByte(stream, storing, selectionMethod);
  streamByte(stream, storing, keepMask);
  streamBuffer(stream, storing, sendBuffer, sizeof sendBuffer);
  streamBuffer(stream, storing, receiveBuffer, sizeof receiveBuffer);
  streamBuffer(stream, storing, fourthBuffer, sizeof fourthBuffer);
}

void TamselController::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const TamselController*>(&other);
  if (source && source != this) *this = *source;
}

const char* TamselController::GetClassName() const { return tamselClassName; }

Persistent* TamselController::Clone() const { return new TamselController(*this); }

// ---- scripts ----

namespace {

constexpr int scriptSends = 5;
// More parts than any answer of the processor has (8 MiB): past this an answer that does not end fails.
constexpr int scriptPartBound = 4096;

const char* const scriptStatusError = "DWEK Packet XML passthrough status returned an error";
const char* const scriptTooLong = "DWEK Packet XML passthrough script too long";
const char* const scriptNotTaken = "DWEK Packet XML passthrough packet was not taken";
const char* const scriptNoEnd = "DWEK Packet XML passthrough reply did not end";

void refuseLongScript(const std::string& text) {
  // One packet carries at most the area's text; a longer script would run past it.
  if (text.size() > dwek::xml::textCapacity)
    throw channelError(scriptTooLong, formatString("%zu bytes, at most %zu", text.size(), dwek::xml::textCapacity));
}

// Looks for a failing STATUS= in an answer that arrives in parts. The status is the processor's markup:
// a STATUS= inside an attribute value (an event's text, an operator's note) is data, and one cut by a
// part's end is judged once the next part has come.
class StatusScan {
 public:
  // True when the text so far holds a STATUS= not followed by "0x0000"; `last` judges what is left.
  bool failsWith(const std::string& part, bool last) {
    pending_ += part;
    std::size_t at = 0;
    bool failed = false;
    while (at < pending_.size() && !failed) {
      if (quote_) {
        const std::size_t close = pending_.find(quote_, at);
        if (close == std::string::npos) {
          at = pending_.size();
        } else {
          at = close + 1;
          quote_ = 0;
        }
        continue;
      }
      // Only these characters can start or end anything looked for.
      at = pending_.find_first_of(inComment_ ? "S-" : "S<>\"'", at);
      if (at == std::string::npos) {
        at = pending_.size();
        break;
      }
      const char c = pending_[at];
      // A marker cut by the part's end waits for the rest.
      if (!last && (startsWithPart(at, statusGood) || startsWithPart(at, "<!--") || startsWithPart(at, "-->"))) break;
      if (pending_.compare(at, statusName.size(), statusName) == 0) {
        failed = pending_.compare(at, statusGood.size(), statusGood) != 0;
        at += statusName.size();
      } else if (inComment_) {
        inComment_ = pending_.compare(at, 3, "-->") != 0;
        at += inComment_ ? 1 : 3;
      } else if (pending_.compare(at, 4, "<!--") == 0) {
        inComment_ = true;
        at += 4;
      } else {
        if (c == '<') inTag_ = true;
        else if (c == '>') inTag_ = false;
        else if (inTag_ && (c == '"' || c == '\'')) quote_ = c;
        ++at;
      }
    }
    pending_.erase(0, at);
    return failed;
  }

 private:
  static constexpr std::string_view statusName = "STATUS=";
  static constexpr std::string_view statusGood = "STATUS=\"0x0000\"";

  // Whether the rest of the text from `at` is the start of `marker`.
  bool startsWithPart(std::size_t at, std::string_view marker) const {
    const std::size_t left = pending_.size() - at;
    return left < marker.size() && pending_.compare(at, left, marker.substr(0, left)) == 0;
  }

  std::string pending_;
  bool inTag_ = false, inComment_ = false;
  char quote_ = 0;
};

}  // namespace

void TamselController::SendXmlPacket(const std::string& text, std::string& output, std::uint16_t number) {
  refuseLongScript(text);
  std::uint32_t errorCode = dwek::xml::resendLater;
  for (int sends = 0; errorCode == dwek::xml::resendLater && sends < scriptSends; ++sends) {
    std::uint8_t packet[dwek::headerSize + dwek::xml::textCapacity] = {};
    dwek::putHeader(packet, static_cast<std::uint16_t>(text.size() + dwek::headerSize), number, dwek::xml::command);
    std::memcpy(packet + dwek::headerSize, text.data(), text.size());
    PowerSupplyDiagnosisSendOnly(packet);
    StatusScan status;
    for (int parts = 0;; ++parts) {
      if (parts == scriptPartBound) {
        debugPrint("\n No end of the reply after %d parts\n", parts);
        PowerSupplyDiagnosisChannelClose();
        throw channelError(scriptNoEnd, formatString("%d parts", parts));
      }
      std::uint8_t reply[dwek::xml::replyCapacity] = {};
      PowerSupplyDiagnosisReceiveOnly(reply, dwek::xml::replyCapacity);
      // The size field is the processor's word: the text ends at the area and at its first NUL (the
      // area is zeroed, so nothing past the bytes received is taken).
      const std::size_t size = std::min<std::size_t>(get16(reply, dwek::sizeOffset), dwek::xml::replyCapacity);
      errorCode = get32(reply, dwek::errorCodeOffset);
      std::string part;
      if (size > dwek::xml::replyTextOffset) {
        const char* start = reinterpret_cast<const char*>(reply) + dwek::xml::replyTextOffset;
        part.assign(start, strnlen(start, size - dwek::xml::replyTextOffset));
      }
      // Only the debug output shows the part; masking a long answer part by part is not free.
      const std::string shown = isDebugOutputEnabled() ? tamsel::maskedPasswords(part) : std::string();
      debugPrint("\nRESPONSE DATA:\n ");
      debugPrint("  packet_size : %d\n", static_cast<int>(size));
      debugPrint("  errorCode : 0x%08x\n", errorCode);
      debugPrint("  command : 0x%x\n", get16(reply, dwek::commandOffset));
      debugPrint("  return xml : '%s'\n", shown.c_str());
      if (status.failsWith(part, errorCode != dwek::xml::moreFollows)) {
        debugPrint("\n Status error found in return message:\n %s\n", shown.c_str());
        ZunError error(scriptStatusError, part, "");
        error.applyErrorTable("ENUMERATE", "DummyTest");
        PowerSupplyDiagnosisChannelClose();
        throw error;
      }
      if (errorCode != dwek::xml::moreFollows) break;
      output += part;
    }
    if (errorCode == dwek::xml::resendLater) platform::sleepMs(1000);
  }
  // A packet the processor still would not take after its last send did not go through.
  if (errorCode == dwek::xml::resendLater) {
    debugPrint("\n Packet %d still not taken after %d sends\n", number, scriptSends);
    PowerSupplyDiagnosisChannelClose();
    throw channelError(scriptNotTaken, formatString("packet %d, %d sends", number, scriptSends));
  }
}

void TamselController::SendXmlPassThrough(const std::string& script, std::string& output) {
  refuseLongScript(script);
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  debugPrint("\n In TamselController::SendXmlPassThrough\n");
  PowerSupplyDiagnosisChannelOpen();
  std::string scratch;
  debugPrint("\nSENDING XML HEADER PACKET sequenceNumber: %d\n", 0);
  SendXmlPacket("<?xml version=\"1.0\"?>\r\n", scratch, dwek::xml::headerPacket);
  debugPrint("SENDING TVCFG PACKET..\n");
  SendXmlPacket("<TVCFG VERSION=\"2.24\"/>", scratch, dwek::xml::configurationPacket);
  // The script carries the account's login: the debug output shows it masked.
  debugPrint("SENDING ACTUAL XML COMMAND PACKET.. '%s'\n", tamsel::maskedPasswords(script).c_str());
  SendXmlPacket(script, output, dwek::xml::scriptPacket);
  debugPrint("SENDING BLANK END PACKET..\n");
  std::uint8_t end[dwek::headerSize] = {};
  dwek::putHeader(end, dwek::headerSize, dwek::xml::endPacket, dwek::xml::command);
  PowerSupplyDiagnosisSendOnly(end);
  PowerSupplyDiagnosisChannelClose();
}

// ---- FRU EEPROMs ----

namespace {

constexpr std::uint32_t fruChunk = 30;
constexpr std::uint32_t fruHeaderBytes = 8;
constexpr std::uint32_t fruLengthBound = 250;

void putOffset(std::uint8_t* bytes, std::uint32_t position, std::uint8_t byteOrder) {
  const auto high = static_cast<std::uint8_t>(position >> 8), low = static_cast<std::uint8_t>(position);
  bytes[0] = byteOrder == 0 ? high : low;
  bytes[1] = byteOrder == 0 ? low : high;
}

}  // namespace

std::string TamselController::GetFruData(std::uint8_t bus, std::uint8_t address, std::uint8_t byteOrder,
                                         const std::string& deviceName) {
  return GetFruData(bus, address, byteOrder, deviceName, VKFruParser::sectionRecordHeader);
}

std::string TamselController::GetFruData(std::uint8_t bus, std::uint8_t address, std::uint8_t byteOrder,
                                         const std::string& deviceName, int section) {
  debugPrint("\n In TamselController::GetFruData\n");
  std::string result;
  std::uint8_t image[FRU_MAX_SIZE] = {};
  std::uint8_t offset[2] = {0, 0};
  VKFruParser parser;
  parser.deviceName = deviceName;
  bool noDevice = false;
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  PowerSupplyDiagnosisChannelOpen();
  try {
    PowerSupplyDiagnosisWriteRead(bus, address, image, offset, fruHeaderBytes, 2);
  } catch (const ZunError& error) {
    debugPrint("Failed to read Fru Header DATA on I2C Controller\n");
    if (error.caption != getLocalizedString("No ACK From I2C Device") &&
        error.caption != getLocalizedString("Lost Arbitration")) {
      PowerSupplyDiagnosisChannelClose();
      throw;
    }
    noDevice = true;
  }
  if (!noDevice) {
    int index = 0;
    const std::uint32_t last = parser.FindLastArea(image, index);
    std::uint32_t total = last;
    try {
      if (last != 0 && parser.CheckFruHeader(image, fruHeaderBytes)) {
        // The last area's header is read with the rest; its length then says how far to go on.
        const std::uint32_t headerSize = index == VKFruParser::sectionRecordHeader ? 5 : 2;
        total = std::min(last + headerSize, FRU_MAX_SIZE);
        std::uint32_t position = fruHeaderBytes;
        while (position < total) {
          const std::uint32_t chunk = std::min(total - position, fruChunk);
          putOffset(offset, position, byteOrder);
          PowerSupplyDiagnosisWriteRead(bus, address, image + position, offset, static_cast<std::uint8_t>(chunk), 2);
          position += chunk;
          if (position != total) continue;
          const std::uint32_t length =
              index == VKFruParser::sectionRecordHeader ? image[position - 3] : 8u * image[position - 1];
          if (length != 0 && length < fruLengthBound && position + length + headerSize <= FRU_MAX_SIZE)
            total += length + headerSize;
        }
      }
    } catch (const ZunError&) {
      debugPrint("Failed to read rest of Fru DATA on I2C Controller\n");
      PowerSupplyDiagnosisChannelClose();
      throw;
    }
    result = parser.GetFruXml(image, total, section, true).toString();
    debugPrint("Fru Data: \n %s \n", result.c_str());
  }
  PowerSupplyDiagnosisChannelClose();
  return result;
}

void TamselController::GetMezzanineFruData(std::uint8_t slot, std::vector<std::string>& values) {
  const std::string context = formatString("MEZZ FRU entry for slot Number = %d\n", slot);
  std::vector<MezzanineDevice> devices;
  if (!GetMezzanineDevices(slot, devices)) throw ZunError("Invalid or missing sysconf entry for ", context, "");
  for (const MezzanineDevice& device : devices) {
    debugPrint("The i2c bus = %x i2c dev = %x\n", device.bus, device.device);
    const std::string text = GetFruData(device.bus, device.device, device.config, device.name, 5);
    // A device that does not answer has nothing to tell.
    if (text.empty()) continue;
    const XmlObject fru(text);
    // A FRU that answered with a damaged image has no values: its parser's verdict is no address to
    // compare, and would read as a mismatch.
    for (const char* verdict : {"fruHeaderError", "fruReadBufEmptyError"}) {
      // The parser's verdict comes as the document itself (a lone property) or as its first child.
      const bool itself = fru.getName() == "property" && fru.getAttribute("name") == verdict;
      if (!itself && !fru.selectNode("property", formatString("@name='%s'", verdict))) continue;
      throw ZunError("Damaged FRU",
                     formatString("%s (I2C bus %02Xh, device %02Xh): %s", device.name.c_str(), unsigned{device.bus},
                                  unsigned{device.device},
                                  std::string(verdict) == "fruHeaderError"
                                      ? "the FRU header is invalid (its checksum or area offsets)"
                                      : "no FRU area lies within the EEPROM (the header's area offsets point past it)"),
                     "");
    }
    for (const XmlObject* property : fru.findChildren("property")) values.push_back(property->getAttribute("value"));
  }
}
