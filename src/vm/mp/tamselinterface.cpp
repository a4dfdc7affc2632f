#include "vm/mp/tamselinterface.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/process/dynamiclibrary.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/os/clock.h"
#include "vm/hardware/portio.h"
#include "vm/mp/kvncibinding.h"
#include "vm/mp/managementprocessor.h"
#include "vm/smbios/smbiosxml.h"

namespace {

using dwek::get16;
using dwek::get32;
using dwek::put16;
using dwek::put32;
using dwek::putGuard;
using Guard = platform::ManagementProcessorGuard;

// The process's binding of the channel library.
KvnciBinding kvnci;

struct Lengths {
  std::uint32_t send, receive;
};
constexpr Lengths exchangeLengths[] = {{284, 614}, {24, 614}, {148, 140}, {8, 100}, {57, 57}, {28, 28},
                                       {24, 32},   {16, 12},  {20, 12},   {52, 56}, {84, 88}, {268, 24}};

std::uint16_t randomSequence() { return static_cast<std::uint16_t>(std::rand() & 0xFFFF); }

std::string statusLine(const char* what, std::uint32_t status) {
  return formatString("%s: error=%u, \"%s\".\n", what, status, TamselInterface::getChannelStatusText(status).c_str());
}

ZunError commandError(const std::string& message) { return ZunError(message, getLocalizedString(message), ""); }

const char* const sendFailed = "DWEK Packet Send Failed Status";

}  // namespace

namespace dwek {
void putGuard(std::uint8_t* packet, std::size_t offset, platform::ManagementProcessorGuard guard) {
  const std::string& text = platform::managementProcessorGuard(guard);
  std::memset(packet + offset, 0, guardFieldSize);
  std::memcpy(packet + offset, text.data(), std::min(text.size(), guardTextLength));
}
std::uint32_t sendLength(PacketExchange exchange) { return exchangeLengths[static_cast<int>(exchange)].send; }
std::uint32_t receiveLength(PacketExchange exchange) { return exchangeLengths[static_cast<int>(exchange)].receive; }
}  // namespace dwek

namespace vm::detail {
void resetChannelLibraryForTests() { kvnci.reset(); }
}  // namespace vm::detail

// ---- construction ----

TamselInterface::TamselInterface() {
  if (checkxmcdriver() && isIoBitsAccessSupported()) ioBitsUsable = 1;
}

TamselInterface::TamselInterface(std::int16_t tagValue) : tag(tagValue) {}

TamselInterface::TamselInterface(const TamselInterface& other)
    : handle(other.handle),
      tag(other.tag),
      ioBitsUsable(other.ioBitsUsable),
      firmwareMajor(other.firmwareMajor),
      firmwareMinor(other.firmwareMinor),
      hardwareVersion(other.hardwareVersion) {
  std::memcpy(sendPacket, other.sendPacket, sizeof sendPacket);
  std::memcpy(receivePacket, other.receivePacket, sizeof receivePacket);
}

TamselInterface& TamselInterface::operator=(const TamselInterface& other) {
  if (this == &other) return *this;
  CloseChannel();
  handle = other.handle;
  std::memcpy(sendPacket, other.sendPacket, sizeof sendPacket);
  std::memcpy(receivePacket, other.receivePacket, sizeof receivePacket);
  tag = other.tag;
  ioBitsUsable = other.ioBitsUsable;
  firmwareMajor = other.firmwareMajor;
  firmwareMinor = other.firmwareMinor;
  hardwareVersion = other.hardwareVersion;
  return *this;
}

TamselInterface::~TamselInterface() { CloseChannel(); }

// ---- the channel ----

bool TamselInterface::LoadKvnciLib() { return kvnci.load(); }

std::string TamselInterface::getChannelStatusText(std::uint32_t status) {
  if (status == dwek::statusReplyMismatch) return "reply does not match the request";
  auto* f = kvnci.bind<dwek::KvnCiStatusMessageFn>("KvnCiStatusMessage");
  const char* text = f ? f(status) : nullptr;
  return text ? text : "";
}

std::uint32_t TamselInterface::OpenChannel() {
  std::uint32_t wait = 10;
  const int retries = 5;
  std::uint32_t status = kvnci.initialize();
  platform::sleepMs(1);
  for (int tries = 0; status != 0 && tries < retries; ++tries) {
    status = kvnci.initialize();
    platform::sleepMs(5);
  }
  if (status != 0) {
    debugPrint("  In TamselInterface::OpenChannel, KvnCiInitialize failed!/n");
    return status;
  }
  void* created = nullptr;
  status = kvnci.create(&created, &wait);
  debugPrint("**** KvnCiCreate Handle Inside TamselInterface::OpenChannel Attempt1: %p\n", created);
  platform::sleepMs(1);
  for (int tries = 0; status != 0 && tries < retries; ++tries) {
    status = kvnci.create(&created, &wait);
    debugPrint("**** KvnCiCreate Handle Inside TamselInterface::OpenChannel Attempt2: %p\n", created);
    platform::sleepMs(1);
    if (status != 0) platform::sleepMs(2000);
  }
  if (status != 0) {
    debugPrint("  In TamselInterface::OpenChannel, KvnCiCreate failed! status:%x waitTime:%d/n", status,
               static_cast<int>(wait));
    return status;
  }
  platform::sleepMs(3);
  // A channel that a failed exchange left open is closed, not overwritten.
  if (handle) CloseChannel();
  handle = created;
  return status;
}

std::uint32_t TamselInterface::CloseChannel() {
  debugPrint("**** KvnCiClose Handle Inside TamselInterface::CloseChannel: %p\n", handle);
  if (!handle) return 0;
  std::uint32_t status = kvnci.close(handle);
  handle = nullptr;
  platform::sleepMs(3);
  return status;
}

bool TamselInterface::checkxmcdriver() {
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  if (!LoadKvnciLib()) return false;
  debugPrint("  In TamselInterface::checkxmcdriver, LoadKvnciLib() passed!\n");
  void* local = nullptr;
  std::uint32_t wait = 5000;
  std::uint32_t status = kvnci.initialize();
  platform::sleepMs(5);
  if (status != 0) {
    debugPrint("  In TamselInterface::checkxmcdriver, KvnCiInitialize() error: %d\n", static_cast<int>(status));
    return false;
  }
  for (int attempt = 1; attempt <= 5; ++attempt) {
    status = kvnci.create(&local, &wait);
    debugPrint("**** KvnCiCreate Handle Inside TamselInterface::checkxmcdriver: %p\n", local);
    if (status == 0) break;
    platform::sleepMs(100);
    debugPrint("  In TamselInterface::checkxmcdriver, KvnCiCreate() failed, retrying %d\n", attempt);
    platform::sleepMs(2000);
  }
  if (status != 0) {
    debugPrint("  In TamselInterface::checkxmcdriver, KvnCiCreate() error: %d\n", static_cast<int>(status));
    return false;
  }
  debugPrint("  In TamselInterface::checkxmcdriver, KvnCiCreate() passed!\n");
  platform::sleepMs(5);
  debugPrint("**** KvnCiClose Handle Inside TamselInterface::checkxmcdriver: %p\n", local);
  kvnci.close(local);
  platform::sleepMs(100);
  return true;
}

bool TamselInterface::isIoBitsAccessSupported() {
  std::uint32_t major = 0, minor = 0, hardware = 0, raw = 0;
  std::uint8_t application = 0, boardClass = 0;
  try {
    getXMC_Version(major, minor, application, boardClass, hardware, raw);
  } catch (const std::exception&) {
    return false;
  }
  if (hardware > 2) return true;
  return hardware == 2 && (major >= 2 || (major == 1 && minor >= 30));
}

std::uint32_t TamselInterface::SendPacket(PacketExchange exchange, void* reply, const void* request) {
  const std::uint32_t sendLength = dwek::sendLength(exchange);
  const std::uint32_t receiveLength = dwek::receiveLength(exchange);
  const auto* req = static_cast<const std::uint8_t*>(request);
  auto* rep = static_cast<std::uint8_t*>(reply);
  const std::uint16_t sentSequence = get16(req, dwek::sequenceOffset);
  const std::uint16_t sentCommand = get16(req, dwek::commandOffset);
  debugPrint("In TamselInterface::SendPacket() function \n");
  debugPrint("  Send command: 0x%02x \n", sentCommand);

  std::uint32_t status = 0;
  int sendTries = 15;
  int recreations = 10;
  while (sendTries > 0) {
    std::uint32_t sent = kvnci.send(handle, request, sendLength, &status);
    debugPrint("  numByteSend = %d\n", static_cast<int>(sent));
    if (status == 0 || status == dwek::statusFifoFull) break;
    debugPrint("**** KvnCiClose Handle Inside TamselInterface::SendPacket: %p\n", handle);
    kvnci.close(handle);
    handle = nullptr;
    platform::sleepMs(100);
    // Every create counts against the call's ten, so one call never re-creates more than ten times.
    if (recreations == 0) return status;
    std::uint32_t createStatus = 1;
    void* created = nullptr;
    while (recreations > 0) {
      std::uint32_t wait = 1000;
      --recreations;
      createStatus = kvnci.create(&created, &wait);
      debugPrint("**** KvnCiCreate Handle Inside TamselInterface::SendPacket: %p\n", created);
      platform::sleepMs(1);
      if (createStatus == 0) break;
      platform::sleepMs(2000);
    }
    if (createStatus != 0) return createStatus;
    handle = created;
    --sendTries;
  }
  if (status != 0) return status;

  bool mismatch = false;
  auto receive = [&] {
    std::uint32_t wait = 1000;
    std::uint32_t received = kvnci.receive(handle, rep, receiveLength, &status, &wait);
    debugPrint("  numByteReceive = %d\n", static_cast<int>(received));
    if (status != 0) return;
    std::uint16_t sequence = get16(rep, dwek::sequenceOffset);
    std::uint16_t command = get16(rep, dwek::commandOffset);
    debugPrint("    Send seq: 0x%02x, Recv seq: 0x%02x\n", sentSequence, sequence);
    debugPrint("    Send command: 0x%02x, Recv command: 0x%02x\n", sentCommand, command);
    bool echoed = sequence == sentSequence && command == (sentCommand | dwek::replyBit);
    mismatch = !(echoed || command == sentCommand);
  };
  receive();
  if (status == dwek::statusFifoEmpty || mismatch) {
    debugPrint("  Recv error was FIFOEMPTY, retrying recv... ");
    for (int retry = 1; retry <= 10 && (status != 0 || mismatch); ++retry) {
      debugPrint(" %d", retry);
      mismatch = false;
      platform::sleepMs(100);
      receive();
    }
    debugPrint("\n");
    if (status != 0) {
      debugPrint("  All recv retries failed - sending error! \n");
      return status;
    }
    // A reply that never matched belongs to another request: taking it would hand over foreign data.
    if (mismatch) {
      debugPrint("  All recv retries returned a mismatched reply - sending error! \n");
      return dwek::statusReplyMismatch;
    }
  }
  if (status != 0) return status;
  std::memset(receivePacket, 0, sizeof receivePacket);
  std::memcpy(receivePacket, rep, receiveLength);
  return 0;
}

std::uint32_t TamselInterface::transactionBody(const std::function<std::uint32_t()>& exchange, const char* prefix) {
  WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
  std::string what = prefix;
  std::uint32_t status = OpenChannel();
  if (status != 0) {
    debugPrint("%s", statusLine((what + "OpenChannel()" + (what.empty() ? " KvnCiCM" : "")).c_str(), status).c_str());
    return status;
  }
  status = exchange();
  if (status != 0) {
    debugPrint("%s", statusLine((what + "SendCommand()" + (what.empty() ? " KvnCiCM" : "")).c_str(), status).c_str());
    // Closed here, so no open channel outlives the transaction.
    CloseChannel();
    return status;
  }
  status = CloseChannel();
  platform::sleepMs(5);
  if (status != 0)
    debugPrint("%s", statusLine((what + "CloseChannel()" + (what.empty() ? " KvnCiCM" : "")).c_str(), status).c_str());
  return status;
}

std::uint32_t TamselInterface::PavoTransaction(PacketExchange exchange, void* reply, const void* request) {
  return transactionBody([&] { return SendPacket(exchange, reply, request); }, "");
}

std::uint32_t TamselInterface::sendGustbellCommand(std::uint8_t* request, std::uint8_t* reply) {
  return transactionBody([&] { return sendGustbellPacket(request, reply); }, "Gustbell ");
}

std::uint32_t TamselInterface::sendGustbellPacket(std::uint8_t* request, std::uint8_t* reply) {
  put16(request, dwek::sequenceOffset, randomSequence());
  std::uint32_t status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint32_t sent = kvnci.send(handle, request, get16(request, dwek::sizeOffset), &status);
    debugPrint("\n status from KvnCiSend: %x", status);
    debugPrint("\n   length: %x  seq: %x  com: %x", sent, get16(request, dwek::sequenceOffset),
               get16(request, dwek::commandOffset));
    if (status != dwek::statusFifoFull) break;
  }
  if (status != 0) return status;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::uint32_t wait = 2000;
    platform::sleepMs(100);
    std::uint32_t received = kvnci.receive(handle, reply, get16(reply, dwek::sizeOffset), &status, &wait);
    debugPrint("\n status from KvnCiRecv: %x", status);
    debugPrint("\n   length: %x  seq: %x  com: %x", received, get16(reply, dwek::sequenceOffset),
               get16(reply, dwek::commandOffset));
    if (status != dwek::statusFifoEmpty) break;
  }
  return status;
}

// ---- firmware version and feature checks ----

void TamselInterface::getXMC_Version(std::uint32_t& major, std::uint32_t& minor, std::uint8_t& application,
                                     std::uint8_t& boardClass, std::uint32_t& hardware, std::uint32_t& rawVersion) {
  using namespace dwek::version;
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, randomSequence(), command);
  put16(reply, dwek::sizeOffset, replySize);
  std::uint32_t status = PavoTransaction(PacketExchange::FirmwareVersion, reply, request);
  if (status != 0) {
    debugPrint("\n TamselInterface::getXMC_Version - DWEKF transaction failed status = %x \n", status);
    throw std::runtime_error("TamselInterface::getXMC_Version - DWEKF transaction failed status");
  }
  std::uint32_t error = get32(reply, dwek::errorCodeOffset);
  if (error != 0) {
    debugPrint("\n TamselInterface::getXMC_Version - Error code received in return packet = %x \n", error);
    throw std::runtime_error("TamselInterface::getXMC_Version - Error code received in return packet");
  }
  rawVersion = get16(reply, firmwareOffset);
  major = rawVersion >> 8 & 0xFF;
  minor = rawVersion & 0xFF;
  hardware = get32(reply, hardwareOffset);
  application = reply[applicationOffset];
  boardClass = reply[boardClassOffset];
  firmwareMajor = major;
  firmwareMinor = minor;
  hardwareVersion = hardware;
  debugPrint("tamselinterface: XMC firmware version major = %x \n", major);
  debugPrint("tamselinterface: XMC firmware version minor = %x \n", minor);
  debugPrint("tamselinterface: XMC HW version = %x \n", hardware);
  debugPrint("tamselinterface: XMC Application = %x \n", application);
  debugPrint("tamselinterface: XMC QRB_Class = %x \n", boardClass);
}

bool TamselInterface::versionQuery(std::uint32_t& hardware, std::uint8_t& application, std::uint32_t& rawVersion) {
  std::uint32_t major = 0, minor = 0;
  std::uint8_t boardClass = 0;
  try {
    getXMC_Version(major, minor, application, boardClass, hardware, rawVersion);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TamselInterface::statusQuery(std::uint8_t* reply) {
  using namespace dwek::version;
  std::uint8_t request[requestSize] = {};
  dwek::putHeader(request, requestSize, 0, command);
  put16(reply, dwek::sizeOffset, replySize);
  if (PavoTransaction(PacketExchange::FirmwareVersion, reply, request) != 0) {
    debugPrint("tamselinterface: DWEK packet send Get Status failed\n");
    return false;
  }
  if (get32(reply, dwek::errorCodeOffset) != 0) {
    debugPrint("tamselinterface: get status for XMC firmware version failed\n");
    return false;
  }
  return true;
}

bool TamselInterface::checkXmcFirmwareStatus() {
  std::uint8_t reply[dwek::version::replySize] = {};
  return statusQuery(reply) && reply[dwek::version::statusOffset] == 1;
}

bool TamselInterface::IsRemoteConsoleActive() {
  std::uint8_t reply[dwek::version::replySize] = {};
  // The firmware status byte says whether the firmware runs, not who is connected: the status word
  // carries the remote-console user.
  return statusQuery(reply) && (get16(reply, dwek::version::flagsOffset) & 0x10) != 0;
}

bool TamselInterface::isXmc4Application() {
  std::uint32_t hardware = 0, raw = 0;
  std::uint8_t application = 0;
  return versionQuery(hardware, application, raw) && hardware >= 4 && application == 4;
}

bool TamselInterface::isXmc4FirmwareV2() {
  std::uint32_t hardware = 0, raw = 0;
  std::uint8_t application = 0;
  return versionQuery(hardware, application, raw) && hardware >= 4 && application >= 4 && firmwareMajor >= 2;
}

bool TamselInterface::xmc3FirmwareOrXmc4(std::uint32_t threshold, bool logBlocks) {
  std::uint32_t hardware = 0, raw = 0;
  std::uint8_t application = 0;
  if (!versionQuery(hardware, application, raw)) {
    if (logBlocks) debugPrint("In catch block");
    return false;
  }
  bool result = false;
  bool thirdGeneration = false;
  if (hardware >= 4) {
    if (application == 4) result = true;
    if (application == 3) thirdGeneration = true;
  }
  if (hardware == 3 || thirdGeneration) {
    if (logBlocks) debugPrint("In XMC3 Block");
    result = raw >= threshold;
  }
  return result;
}

bool TamselInterface::isXmc3Firmware126OrXmc4() { return xmc3FirmwareOrXmc4(0x011A, true); }
bool TamselInterface::isXmc3Firmware128OrXmc4() { return xmc3FirmwareOrXmc4(0x011C, false); }

// ---- I/O bits and ports ----

std::uint8_t TamselInterface::accessByte(std::uint32_t operation, std::uint32_t index, std::uint8_t value, bool write) {
  using namespace dwek::iobits;
  const char* name = write ? "WriteIOBitsAccessByte" : "ReadIOBitsAccessByte";
  std::uint8_t request[packetSize] = {};
  std::uint8_t reply[packetSize] = {};
  dwek::putHeader(request, packetSize, 0, command);
  put32(request, operationOffset, operation);
  put32(request, indexOffset, index);
  if (write) {
    request[valueOffset] = value;
    debugPrint("%s value = %x\n", name, value);
  }
  if (PavoTransaction(PacketExchange::IoBits, reply, request) != 0) throw commandError(sendFailed);
  if (!write) debugPrint("%s value = %x\n", name, reply[valueOffset]);
  std::uint32_t status = get32(reply, statusOffset);
  if (status == 0) return reply[valueOffset];
  const char* message = status == statusBadOperation ? "IO bits access : bad operation code"
                        : status == statusBadIndex   ? "IO bits access : bad index"
                        : status == statusFailed     ? "IO bits access : failed operation. Try again"
                                                     : "IO bits access : unknown error";
  debugPrint("%s error = %s\n", name, message);
  throw commandError(message);
}

std::uint8_t TamselInterface::ReadIOBitsAccessByte(std::uint32_t operation, std::uint32_t index) {
  return accessByte(operation, index, 0, false);
}

void TamselInterface::WriteIOBitsAccessByte(std::uint32_t operation, std::uint32_t index, std::uint8_t value) {
  accessByte(operation, index, value, true);
}

std::uint8_t TamselInterface::ReadIoBitsByte(std::uint32_t index) {
  return ReadIOBitsAccessByte(dwek::iobits::readIoBits, index);
}

std::uint8_t TamselInterface::InPortByte(std::uint32_t offset, std::uint32_t base) {
  if (ioBitsUsable) return ReadIOBitsAccessByte(dwek::iobits::readPort, offset & 0xF);
  return IoportInByte(base + offset);
}

std::uint8_t TamselInterface::InRegisterByte(std::uint32_t offset, std::uint32_t base) {
  if (ioBitsUsable) return ReadIOBitsAccessByte(dwek::iobits::readRegister, offset);
  return IoportInByte(base + offset);
}

std::uint8_t TamselInterface::InStatusPortByte(std::uint32_t offset, std::uint32_t base) {
  if (ioBitsUsable) return ReadIOBitsAccessByte(dwek::iobits::readStatusPort, offset & 0xF);
  return IoportInByte(base + offset);
}

void TamselInterface::OutPortByte(std::uint32_t offset, std::uint32_t base, std::uint8_t value) {
  if (ioBitsUsable)
    WriteIOBitsAccessByte(dwek::iobits::writePort, offset & 0xF, value);
  else
    IoportOutByte(base + offset, value);
}

void TamselInterface::OutRegisterByte(std::uint32_t offset, std::uint32_t base, std::uint8_t value) {
  if (ioBitsUsable)
    WriteIOBitsAccessByte(dwek::iobits::writeRegister, offset, value);
  else
    IoportOutByte(base + offset, value);
}

// ---- service commands ----

std::uint8_t* TamselInterface::TestNetworkLoopback(std::uint8_t* result, std::uint32_t mode, std::uint32_t packets) {
  using namespace dwek::loopback;
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, 0, command);
  putGuard(request, guardOffset, Guard::Factory);
  put32(request, modeOffset, mode);
  put32(request, packetsOffset, packets);
  put16(reply, dwek::sizeOffset, replySize);
  debugPrint("TestNetworkLoopback sendPacket:\n");
  debugPrint("  size    : 0x%02x\n", get16(request, dwek::sizeOffset));
  debugPrint("  seq     : 0x%02x\n", get16(request, dwek::sequenceOffset));
  debugPrint("  com     : 0x%02x\n", get16(request, dwek::commandOffset));
  debugPrint("  mode    : 0x%02x\n", mode);
  debugPrint("  packets : 0x%02x\n", packets);
  if (PavoTransaction(PacketExchange::Loopback, reply, request) != 0) throw commandError(sendFailed);
  std::int32_t error = static_cast<std::int32_t>(get32(reply, dwek::errorCodeOffset));
  std::uint32_t running = get32(reply, runningOffset), sent = get32(reply, sentOffset);
  std::uint32_t received = get32(reply, receivedOffset), bad = get32(reply, badOffset);
  debugPrint("TestNetworkLoopback responsePacket:\n");
  debugPrint("  size    : 0x%02x\n", get16(reply, dwek::sizeOffset));
  debugPrint("  seq     : 0x%02x\n", get16(reply, dwek::sequenceOffset));
  debugPrint("  com     : 0x%02x\n", get16(reply, dwek::commandOffset));
  debugPrint("  err     : 0x%02x\n", static_cast<std::uint32_t>(error));
  debugPrint("  running : 0x%02x\n", running);
  debugPrint("  sent    : %d\n", static_cast<int>(sent));
  debugPrint("  recv    : %d\n", static_cast<int>(received));
  debugPrint("  bad     : %d\n", static_cast<int>(bad));
  debugPrint("  discard : %d\n", static_cast<int>(get32(reply, discardedOffset)));
  if (error != 0) {
    const char* message = error == errorBadGuard ? "Xmc Bad magic in Loopback test request"
                          : error == errorBadMode ? "Xmc Bad loopback mode in Loopback test request"
                          : error == errorRunning ? "Xmc Loopback test already running"
                                                  : "Unknown Xmc error";
    debugPrint("TestNetworkLoopback error = %s\n", message);
    throw commandError(message);
  }
  if (hardwareVersion >= 3 && running != 0 && (bad != 0 || received < sent)) {
    const char* message = "Bad or discarded packets found";
    debugPrint("XMC3 TestNetworkLoopback error = %s\n", message);
    throw commandError(message);
  }
  std::memcpy(result, reply, replySize);
  return result;
}

bool TamselInterface::SetCLI_Configuration(std::uint8_t setting0, std::uint8_t setting1, std::uint8_t setting2,
                                           std::uint8_t setting3) {
  using namespace dwek::cli;
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, randomSequence(), command);
  request[settingsOffset] = setting0;
  request[settingsOffset + 1] = setting1;
  request[settingsOffset + 2] = setting2;
  request[settingsOffset + 3] = setting3;
  put16(reply, dwek::sizeOffset, replySize);
  if (PavoTransaction(PacketExchange::CliConfiguration, reply, request) != 0) {
    debugPrint(" TamselInterface::SetCLI_Configuration, error in SendDWEKPacket!\n");
    return false;
  }
  std::uint32_t error = get32(reply, dwek::errorCodeOffset);
  debugPrint("SetCLI_Configuration receivePacket:\n");
  debugPrint("  size : 0x%02x\n", get16(reply, dwek::sizeOffset));
  debugPrint("  seq  : 0x%02x\n", get16(reply, dwek::sequenceOffset));
  debugPrint("  com  : 0x%02x\n", get16(reply, dwek::commandOffset));
  debugPrint("  err  : 0x%02x\n", error);
  if (error != 0) {
    debugPrint("SetCLI_Configuration failed, error_code: %d\n", static_cast<int>(error));
    return false;
  }
  return true;
}

bool TamselInterface::LoginLogoutWithPassword(std::uint8_t mode, const std::string& user,
                                              const std::string& credential) {
  using namespace dwek::login;
  debugPrint("\n In TamselInterface::LoginLogoutWithPassword\n");
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, randomSequence(), command);
  put32(request, modeOffset, mode);
  std::memcpy(request + userOffset, user.data(), std::min(user.size(), textCopied));
  std::memcpy(request + credentialOffset, credential.data(), std::min(credential.size(), textCopied));
  put16(reply, dwek::sizeOffset, replySize);
  std::uint32_t status = PavoTransaction(PacketExchange::Login, reply, request);
  // The credential is in the request only: wipe it before the buffer goes.
  volatile std::uint8_t* wipe = request + credentialOffset;
  for (std::size_t i = 0; i < textFieldSize; ++i) wipe[i] = 0;
  std::uint32_t error = get32(reply, dwek::errorCodeOffset);
  debugPrint("pkt_0078 Return Payload: \n");
  debugPrint("  error_code    : 0x%02x\n", error);
  debugPrint("  handle        : 0x%02x\n", get32(reply, handleOffset));
  debugPrint("  type          : 0x%02x\n", get32(reply, typeOffset));
  debugPrint("  privelage mask: 0x%02x\n", get32(reply, privilegeOffset));
  return status == 0 && error == 0;
}

bool TamselInterface::ReadXmcEeprom(std::vector<std::uint8_t>& bytes) {
  using namespace dwek::eeprom;
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, randomSequence(), command);
  putGuard(request, guardOffset, Guard::Manufacturing);
  put32(request, operationOffset, operationRead);
  put16(reply, dwek::sizeOffset, replySize);
  if (!checkedTransaction(PacketExchange::Eeprom, reply, request, "\n TamselInterface::ReadXmcEeprom")) return false;
  bytes.insert(bytes.end(), reply + readDataOffset, reply + readDataOffset + dataSize);
  return true;
}

bool TamselInterface::WriteXmcEeprom(const std::vector<std::uint8_t>& bytes) {
  using namespace dwek::eeprom;
  // Fewer than 128 bytes would send what lies behind the caller's data.
  if (bytes.size() < dataSize) {
    debugPrint("\n TamselInterface::WriteXmcEeprom - %u bytes given, 128 needed \n",
               static_cast<unsigned>(bytes.size()));
    return false;
  }
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, randomSequence(), command);
  putGuard(request, guardOffset, Guard::Manufacturing);
  put32(request, operationOffset, operationWrite);
  std::memcpy(request + writeDataOffset, bytes.data(), dataSize);
  put16(reply, dwek::sizeOffset, replySize);
  if (!checkedTransaction(PacketExchange::Eeprom, reply, request, "\n TamselInterface::WriteXmcEeprom")) {
    if (get32(reply, dwek::errorCodeOffset) != 0) debugPrint("In TamselInterface::WriteXmcEeprom error");
    return false;
  }
  debugPrint("In WriteXMCEeprom success ");
  debugPrint("\n TamselInterface::WriteXmcEeprom - EEPROM updated sucessfully \n");
  return true;
}

bool TamselInterface::ResetFactoryDefaultsUsers() {
  using namespace dwek::usersReset;
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  dwek::putHeader(request, requestSize, randomSequence(), command);
  putGuard(request, guardOffset, Guard::Users);
  put16(reply, dwek::sizeOffset, replySize);
  if (!checkedTransaction(PacketExchange::UsersReset, reply, request, "\n TamselInterface::ResetFactoryDefaultsUsers"))
    return false;
  debugPrint("\n TamselInterface::ResetFactoryDefaultsUsers - user accounts reset to factory defaults \n");
  return true;
}

// ---- APML platform-definition and fan tables ----

namespace {

struct ApmlPackets {
  std::uint8_t request[dwek::apml::requestSize] = {};
  std::uint8_t reply[dwek::apml::replySize] = {};
  explicit ApmlPackets(std::uint16_t subCommand) {
    dwek::putHeader(request, dwek::apml::requestSize, 0, dwek::apml::command);
    put16(request, dwek::apml::subCommandOffset, subCommand);
    put16(reply, dwek::sizeOffset, dwek::apml::replySize);
  }
};

}  // namespace

bool TamselInterface::apmlExchange(std::uint8_t* request, std::uint8_t* reply) {
  return sendGustbellCommand(request, reply) == 0 && get32(reply, dwek::errorCodeOffset) == 0;
}

bool TamselInterface::GetAPMLPlatDefTableData(std::uint8_t* header) {
  using namespace dwek::apml;
  debugPrint("\n ===> In TamselInterface::GetAPMLPlatDefTableData\n");
  auto packets = std::make_unique<ApmlPackets>(subReadTable);
  put32(packets->request, lengthOffset, headerBlockSize);
  put32(packets->request, tableOffsetOffset, 0);
  if (!apmlExchange(packets->request, packets->reply)) {
    debugPrint("Got BAD PlatDefTableData packet ...\n");
    return false;
  }
  debugPrint("Got good PlatDefTableData packet ...\n");
  std::memcpy(header, packets->reply + dataOffset, headerBlockSize);
  return true;
}

bool TamselInterface::GetAPMLDeviceRecordIDByType(std::uint8_t type, std::vector<std::uint16_t>& ids) {
  using namespace dwek::apml;
  debugPrint("\n ===> In TamselInterface::GetAPMLDeviceRecordIDByType\n");
  ids.clear();
  std::uint8_t header[headerBlockSize] = {};
  if (!GetAPMLPlatDefTableData(header)) {
    debugPrint("did not found PlatDefTableData...\n");
    return false;
  }
  std::uint32_t recordCount = get32(header, recordCountOffset);
  std::uint32_t totalSize = get32(header, totalSizeOffset);
  debugPrint("found PlatDefTableData...\n");
  debugPrint("apmlMajorVersion = %i, apmlMinorVersion = %i, apmlRecordCount = %i, apmlTotalSize = %i\n",
             header[majorVersionOffset], header[minorVersionOffset], static_cast<int>(recordCount),
             static_cast<int>(totalSize));
  debugPrint("looking for device records of type = %i\n", type);

  // The walk ends at the last record; a zero length, an offset past the table's size or more records
  // than the header counts would otherwise keep it reading for ever.
  std::uint32_t offset = 0;
  std::uint32_t index = 0;
  int retries = 5;
  bool success = false;
  auto packets = std::make_unique<ApmlPackets>(subReadTable);
  for (;;) {
    if (index > recordCount || (totalSize && offset >= totalSize)) {
      debugPrint("APML walk left the table at index = %i, offset = %i\n", static_cast<int>(index),
                 static_cast<int>(offset));
      break;
    }
    debugPrint("Reading APML Header index = %i\n", static_cast<int>(index));
    debugPrint("apmlPlatDefOffset = %i\n", static_cast<int>(offset));
    *packets = ApmlPackets(subReadTable);
    put32(packets->request, lengthOffset, recordHeadSize);
    put32(packets->request, tableOffsetOffset, offset);
    if (!apmlExchange(packets->request, packets->reply)) {
      debugPrint("Got error_code =  %i\n", static_cast<int>(get32(packets->reply, dwek::errorCodeOffset)));
      if (retries > 0) {
        --retries;
        debugPrint("retry count %i\n", retries);
        continue;
      }
      break;
    }
    debugPrint("Got good packet ...\n");
    const std::uint8_t* record = packets->reply + dataOffset;
    std::uint16_t id = get16(record, 2);
    if (record[0] == type) {
      debugPrint("Device of Type %i found ... recordID = %i\n", type, id);
      ids.push_back(id);
    }
    retries = 5;
    if (record[0] == lastRecordType) {
      success = true;
      break;
    }
    if (record[1] == 0) {
      debugPrint("APML record at offset = %i has length 0\n", static_cast<int>(offset));
      break;
    }
    offset += record[1] * static_cast<std::uint32_t>(recordLengthUnit);
    ++index;
  }
  debugPrint("found %i records of type = %i\n", static_cast<int>(ids.size()), type);
  return success;
}

bool TamselInterface::GetAPMLDeviceRecordIDByTypeAlt(std::uint8_t type, std::vector<std::uint16_t>& ids) {
  using namespace dwek::apml;
  debugPrint("\n ===> In TamselInterface::GetAPMLDeviceRecordIDByTypeAlt\n");
  ids.clear();
  std::uint16_t start = 0;
  int retries = 5;
  // A next index seen before would restart the list: the search would never end.
  std::set<std::uint16_t> seen;
  auto packets = std::make_unique<ApmlPackets>(subListRecords);
  for (;;) {
    *packets = ApmlPackets(subListRecords);
    put16(packets->request, recordIdOffset, start);
    if (!apmlExchange(packets->request, packets->reply)) {
      debugPrint("Got error_code =  %i\n", static_cast<int>(get32(packets->reply, dwek::errorCodeOffset)));
      if (retries > 0) {
        --retries;
        debugPrint("retry count %i\n", retries);
        continue;
      }
      return false;
    }
    debugPrint("Got good packet ...\n");
    retries = 5;
    seen.insert(start);
    std::uint32_t count = get16(packets->reply, entryCountOffset);
    const std::uint32_t fit = (replySize - dataOffset) / listEntrySize;
    if (count > fit) count = fit;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = packets->reply + dataOffset + i * listEntrySize;
      if (entry[0] != type) continue;
      std::uint16_t id = get16(entry, 2);
      debugPrint("Fan Device found ... recordID = %i\n", id);
      ids.push_back(id);
    }
    std::uint16_t next = get16(packets->reply, nextIndexOffset);
    if (next == listComplete) return true;
    if (seen.count(next)) {
      debugPrint("APML device list repeats index = %i\n", next);
      return false;
    }
    start = next;
  }
}

bool TamselInterface::GetFanPWMDevicePlatDef(std::uint16_t recordId, std::uint8_t* record) {
  using namespace dwek::apml;
  debugPrint("\n ===> In TamselInterface::GetFanPWMDevicePlatDef\n");
  auto packets = std::make_unique<ApmlPackets>(subReadRecord);
  put16(packets->request, recordIdOffset, recordId);
  if (!apmlExchange(packets->request, packets->reply)) {
    debugPrint("Got error reading FanPWMPlatDef ....\n");
    return false;
  }
  debugPrint("Got good packet ...\n");
  std::memcpy(record, packets->reply + dataOffset, recordSize);
  return true;
}

namespace {

bool patchRecord(TamselInterface& mp, std::uint16_t recordId, std::uint16_t offset, std::uint16_t mode,
                 std::uint8_t first, std::uint8_t second) {
  using namespace dwek::apml;
  auto packets = std::make_unique<ApmlPackets>(subPatch);
  put32(packets->request, lengthOffset, patchEntrySize);
  put16(packets->request, patchCountOffset, 1);
  std::uint8_t* entry = packets->request + dataOffset;
  put16(entry, 0, recordId);
  put16(entry, 2, static_cast<std::uint16_t>((offset & 0x0FFF) | mode << 12));
  entry[4] = first;
  entry[5] = second;
  if (mp.sendGustbellCommand(packets->request, packets->reply) != 0 ||
      get32(packets->reply, dwek::errorCodeOffset) != 0) {
    debugPrint("Got error patching FanPWMPlatDef ....\n");
    return false;
  }
  debugPrint("Got good patch ...\n");
  return true;
}

}  // namespace

bool TamselInterface::PatchFanPWMPlatDefByte(std::uint16_t recordId, std::uint16_t offset, std::uint8_t value) {
  return patchRecord(*this, recordId, offset, dwek::apml::patchModeWrite, value, 0);
}

bool TamselInterface::PatchFanPWMPlatDefBit(std::uint16_t recordId, std::uint16_t offset, std::uint8_t bit,
                                            bool set) {
  std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit & 7));
  return set ? patchRecord(*this, recordId, offset, dwek::apml::patchModeMask, 0xFF, mask)
             : patchRecord(*this, recordId, offset, dwek::apml::patchModeMask, static_cast<std::uint8_t>(~mask), 0);
}

// ---- I2C and the 1-Wire bridge ----

namespace {

void buildI2c(std::uint8_t* request, std::uint8_t* reply, std::uint16_t sequence, std::uint8_t address,
              std::uint8_t bus, const std::uint8_t* bytes, std::uint8_t writeCount, std::uint8_t readCount) {
  using namespace dwek::i2c;
  dwek::putHeader(request, packetSize, sequence, command);
  putGuard(request, guardOffset, Guard::Factory);
  put16(request, addressOffset, address);
  request[busOffset] = bus;
  request[writeCountOffset] = writeCount;
  request[readCountOffset] = readCount;
  if (writeCount) std::memcpy(request + dataOffset, bytes, writeCount);
  put16(reply, dwek::sizeOffset, packetSize);
}

}  // namespace

bool TamselInterface::checkedTransaction(PacketExchange exchange, void* reply, const void* request,
                                         const char* operation) {
  std::uint32_t status = PavoTransaction(exchange, reply, request);
  if (status != 0) {
    debugPrint("%s - DWEKF transaction failed status = %x \n", operation, status);
    return false;
  }
  std::uint32_t error = get32(static_cast<const std::uint8_t*>(reply), dwek::errorCodeOffset);
  if (error != 0) {
    debugPrint("%s - Error code received in return packet = %x \n", operation, error);
    return false;
  }
  return true;
}

bool TamselInterface::isDsEepromInstall(std::uint8_t bus, std::uint8_t device) {
  debugPrint("TamselInterface::isDsEepromInstall - bus: %x, device: %x\n ", bus, device);
  std::uint8_t request[dwek::i2c::packetSize] = {};
  std::uint8_t reply[dwek::i2c::packetSize] = {};
  buildI2c(request, reply, randomSequence(), device, bus, nullptr, 0, 0);
  if (!checkedTransaction(PacketExchange::I2c, reply, request, "\nTamselInterface::isDsEepromInstall")) return false;
  debugPrint("\nTamselInterface::isDsEepromInstall - Sucessfull \n");
  return true;
}

bool TamselInterface::ReadI2cByte(std::uint8_t device, std::uint8_t bus, std::uint8_t reg, std::uint8_t& value) {
  using namespace dwek::i2c;
  std::uint8_t request[packetSize] = {};
  std::uint8_t reply[packetSize] = {};
  buildI2c(request, reply, randomSequence(), device, bus, &reg, 1, 1);
  if (!checkedTransaction(PacketExchange::I2c, reply, request, "\nTamselInterface::ReadI2cByte")) return false;
  if (reply[readCountOffset] != 1) {
    debugPrint("\nTamselInterface::ReadI2cByte - Bad return packet length = %x \n", reply[readCountOffset]);
    return false;
  }
  value = reply[dataOffset];
  debugPrint("\nTamselInterface::ReadI2cByte - Sucessfull \n");
  return true;
}

bool TamselInterface::WriteReadI2c(std::uint8_t bus, std::uint32_t device, const std::vector<std::uint8_t>& bytes,
                                   std::uint8_t& value) {
  using namespace dwek::i2c;
  std::string line = formatString("i2c b %i a %i w ", bus, static_cast<int>(device & 0xFF));
  for (std::uint8_t b : bytes) line += formatString("%02x ", b);
  debugPrint("%sr 1\n", line.c_str());
  // The request holds 32 bytes; a longer list would claim bytes that are not there.
  if (bytes.size() > dataSize) {
    debugPrint("Too many bytes to write: %u\n", static_cast<unsigned>(bytes.size()));
    return false;
  }
  std::uint8_t request[packetSize] = {};
  std::uint8_t reply[packetSize] = {};
  buildI2c(request, reply, 0, static_cast<std::uint8_t>(device & 0xFF), bus, bytes.data(),
           static_cast<std::uint8_t>(bytes.size()), 1);
  if (PavoTransaction(PacketExchange::I2c, reply, request) != 0) return false;
  std::uint32_t error = get32(reply, dwek::errorCodeOffset);
  if (error != 0) {
    debugPrint("Error received in return packet: %i\n", static_cast<int>(error));
    return false;
  }
  if (reply[readCountOffset] != 1) {
    debugPrint("Bad return packet length: %i\n", reply[readCountOffset]);
    return false;
  }
  value = reply[dataOffset];
  return true;
}

void TamselInterface::DsBridgeReset(std::uint8_t bus, std::uint32_t device) {
  std::uint8_t ignored = 0;
  WriteReadI2c(bus, device, {0xB4}, ignored);
}

void TamselInterface::DsSkipRom(std::uint8_t bus, std::uint32_t device) {
  std::uint8_t ignored = 0;
  WriteReadI2c(bus, device, {0xA5, 0xCC}, ignored);
}

void TamselInterface::DsReadMemoryCommand(std::uint8_t bus, std::uint32_t device) {
  std::uint8_t ignored = 0;
  WriteReadI2c(bus, device, {0xA5, 0xF0}, ignored);
}

void TamselInterface::DsWriteByte(std::uint8_t bus, std::uint32_t device, std::uint8_t byte) {
  std::uint8_t ignored = 0;
  WriteReadI2c(bus, device, {0xA5, byte}, ignored);
}

void TamselInterface::DsReadByte(std::uint8_t bus, std::uint32_t device) {
  std::uint8_t ignored = 0;
  WriteReadI2c(bus, device, {0x96}, ignored);
}

std::uint8_t TamselInterface::DsReadDataRegister(std::uint8_t bus, std::uint32_t device) {
  std::uint8_t value = 0;
  if (!WriteReadI2c(bus, device, {0xE1, 0xE1}, value)) return 0;
  return value;
}

// ---- asset tag through the BIOS interface ----

namespace {

TamselInterface::SmbiosSource& smbiosSource() {
  static TamselInterface::SmbiosSource source;
  return source;
}

XmlObject smbiosDocument() {
  if (smbiosSource()) return smbiosSource()();
  return XmlObject(getSmbiosXmlText());
}

bool smbiosSays(const char* path) {
  return smbiosDocument().getValue(path, "???") == getLocalizedString("Supported");
}

}  // namespace

void TamselInterface::setSmbiosSource(SmbiosSource source) { smbiosSource() = std::move(source); }

bool TamselInterface::isZaduSupported() {
  return smbiosSays("structure[@type='219']/property[@name='oVam']/@value");
}

bool TamselInterface::isUefiBootAvailable() {
  return smbiosSays("structure[@type='219']/property[@name='UEFIBootOnly']/@value") ||
         smbiosSays("structure[@type='219']/property[@name='bothUEFILegacyBoot']/@value");
}

bool TamselInterface::assetTagExchange(std::uint32_t function, const std::string& tagText, std::uint32_t lockValue,
                                       std::string* tagRead) {
  using namespace dwek::bios;
  if (!isZaduSupported() || !isUefiBootAvailable()) return false;
  bool lock = function == functionLockTag;
  std::uint8_t request[requestSize] = {};
  std::uint8_t reply[replySize] = {};
  std::uint16_t size = lock ? lockRequestSize : requestSize;
  std::uint16_t sequence = randomSequence();
  dwek::putHeader(request, size, sequence, command);
  put32(request, signatureOffset, signature);
  for (const Word& word : fixedWords) put32(request, word.offset, word.value);
  put32(request, functionOffset, function);
  if (lock)
    put32(request, argumentOffset, lockValue);
  else if (function == functionWriteTag)
    std::memcpy(request + argumentOffset, tagText.data(), tagText.size());
  put16(reply, dwek::sizeOffset, lock ? lockReplySize : replySize);
  std::uint32_t status = PavoTransaction(lock ? PacketExchange::AssetTagLock : PacketExchange::AssetTag, reply, request);
  if (status != 0) {
    debugPrint(" TamselInterface::ReadAssetTagThrough_zADU, error in SendDWEKPacket!\n");
    if (get16(reply, dwek::sequenceOffset) != sequence) debugPrint("Sequence mismatch!");
    return false;
  }
  std::int32_t error = static_cast<std::int32_t>(get32(reply, dwek::errorCodeOffset));
  std::uint32_t feature = get32(reply, featureSupportedOffset);
  std::uint32_t functionSupported = get32(reply, functionSupportedOffset);
  std::uint32_t successful = get32(reply, functionSuccessfulOffset);
  // The tag field holds at most 35 characters and a NUL; nothing past it is read.
  std::string tag;
  for (std::size_t i = 0; i < tagFieldSize && reply[resultOffset + i]; ++i) tag += static_cast<char>(reply[resultOffset + i]);
  debugPrint("  Return Data\n");
  debugPrint("    Command: 0x%x\n", get16(reply, dwek::commandOffset));
  debugPrint("    Error Code: 0x%x\n", static_cast<std::uint32_t>(error));
  debugPrint("    FeatureSupported: 0x%x\n", feature);
  debugPrint("    RevisionSupported: 0x%x\n", get32(reply, revisionSupportedOffset));
  debugPrint("    FunctionSupported: 0x%x\n", functionSupported);
  debugPrint("    FunctionRevisionSupported: 0x%x\n", get32(reply, functionRevisionOffset));
  debugPrint("    FunctionSuccessful: 0x%x\n", successful);
  if (function == functionWriteTag)
    debugPrint("    AssetTagWritten: %s\n", tag.c_str());
  else if (function == functionReadTag)
    debugPrint("    AssetTag read: %s\n", tag.c_str());
  else
    debugPrint("    AssetTagLock: 0x%x\n", get32(reply, resultOffset));
  if (error != 0) {
    switch (error) {
      case errorNoZadu: debugPrint("BIOS does NOT support zADU\n"); break;
      case errorSmiNotInitialised: debugPrint("SMI Not Initialized\n"); break;
      case errorInvalidData: debugPrint("Invalid Data Structure\n"); break;
      case errorTimeout: debugPrint("BIOS Interface Timeout\n"); break;
      default:
        debugPrint(function == functionWriteTag ? "Unknown Error: %x\n" : "Unknow Error: %x\n",
                   static_cast<std::uint32_t>(error));
    }
    return false;
  }
  bool ok = feature == 1 && functionSupported == 1 && successful == 1;
  if (ok && tagRead) *tagRead = tag;
  return ok;
}

bool TamselInterface::WriteAssetTagThrough_zADU(std::string tagText) {
  if (tagText.size() > dwek::bios::tagMaxLength) {
    debugPrint(" TamselInterface::WriteAssetTagThrough_zADU, the tag has %u characters, at most 35 fit\n",
               static_cast<unsigned>(tagText.size()));
    return false;
  }
  return assetTagExchange(dwek::bios::functionWriteTag, tagText, 0, nullptr);
}

bool TamselInterface::ReadAssetTagThrough_zADU(std::string* tagRead) {
  return assetTagExchange(dwek::bios::functionReadTag, "", 0, tagRead);
}

bool TamselInterface::LockAssetTagThrough_zADU(std::uint32_t lockValue) {
  return assetTagExchange(dwek::bios::functionLockTag, "", lockValue, nullptr);
}

bool dvmIsAPMLSupported() {
  try {
    std::uint32_t major = 0, minor = 0, hardware = 0, raw = 0;
    std::uint8_t application = 0, boardClass = 0;
    TamselInterface().getXMC_Version(major, minor, application, boardClass, hardware, raw);
    return hardware >= 4 && (application > 4 || (application == 4 && major >= 2));
  } catch (const std::exception& error) {
    debugPrint("dvmIsAPMLSupported: %s\n", error.what());
  } catch (...) {
    debugPrint("dvmIsAPMLSupported: the management processor did not answer\n");
  }
  return false;
}
