#include "tc/sysman/power/powerslotdevice.h"

#include <algorithm>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "tc/sysman/power/powersupplydiagnosis.h"
#include "vm/hardware/dvm.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/i2ccontroller.h"
#include "vm/mp/tamselcontroller.h"

ZUN_REGISTER_PERSISTENT(PowerSlotDevice);
ZUN_REGISTER_PERSISTENT(PowerSupplyStatusTest);

namespace {

ZunError communicationError() { return ZunError("Power supply communication error", "", ""); }

constexpr std::uint8_t registerListCommand = 0x00;
constexpr std::uint8_t blockReadCommand = 0x20;
constexpr std::uint8_t recordCommand = 0x22;
constexpr std::uint8_t blockWriteCommand = 0x23;
constexpr std::uint8_t eventLogCommand = 0x56;
constexpr int attempts = 5;

// The information bytes of the supply's FRU data.
constexpr std::uint8_t featureClassOffset = 0xBE;
constexpr std::uint8_t supplyTypeOffset = 0xBF;
constexpr std::uint8_t serialOffset = 0x5B;
constexpr int serialLength = 14;
constexpr std::uint8_t sparePartOffset = 0x12;
constexpr int sparePartLength = 10;

// The DWEK block read of every supply's numbers.
constexpr std::uint16_t blockCommand = 0x0123;
constexpr std::size_t blockRequestSize = 1056;
constexpr std::size_t blockReplySize = 1052;
constexpr std::size_t blockDataOffset = 28;
constexpr int blockEntries = 6;

bool isRejection(const std::vector<std::uint8_t>& reply) {
  return reply.size() >= 3 && reply[0] == 0x55 && reply[1] == 0xAA && reply[2] == 0xFE;
}

bool sumsToZero(const std::vector<std::uint8_t>& reply) {
  std::uint8_t sum = 0;
  for (std::uint8_t value : reply) sum = static_cast<std::uint8_t>(sum + value);
  return sum == 0;
}

bool serialCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool sparePartCharacter(char c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

std::uint8_t powerSupplyChecksum(std::uint8_t address, const std::vector<std::uint8_t>& bytes) {
  std::uint8_t sum = address;
  for (std::uint8_t value : bytes) sum = static_cast<std::uint8_t>(sum + value);
  return static_cast<std::uint8_t>(0 - sum);
}

bool parsePowerSupplyBlock(const std::uint8_t* reply, std::size_t size, int slotIndex, PowerSupplyBlockEntry& entry) {
  if (size < blockDataOffset + 8 || slotIndex < 0 || slotIndex >= blockEntries) return false;
  const std::uint8_t* block = reply + blockDataOffset;
  const std::size_t available = size - blockDataOffset;
  std::size_t length = block[1];
  if (block[2] & 0x80) length *= 4;
  // Mend: a block that claims more than the reply holds is read only as far as the reply goes, and
  // entries past the sixth are not taken.
  length = std::min(length, available);
  std::size_t at = 8;
  for (int index = 0; index < blockEntries && length > 0 && at < length - 1; ++index) {
    auto text = [&](std::string& out) {
      if (at >= length) return false;
      const std::size_t count = block[at++];
      if (at + count > length) return false;
      out.assign(reinterpret_cast<const char*>(block + at), count);
      at += count;
      return true;
    };
    if (at + 7 > length) return false;
    at += 6;
    std::string first, spare, serial;
    if (block[at] == 0) {
      ++at;
      if (index == slotIndex) return false;
      continue;
    }
    if (!text(first) || !text(spare) || !text(serial) || at + 5 > length) return false;
    const std::string version = formatString("%d.%d", block[at + 2], block[at + 3]);
    at += 5;
    if (index == slotIndex) {
      entry.sparePartNumber = spare;
      entry.serialNumber = serial;
      entry.firmwareVersion = version;
      return true;
    }
  }
  return false;
}

PowerSlotDevice::PowerSlotDevice()
    : serialNumber(getLocalizedString("Unavailable")),
      firmwareVersion(getLocalizedString("Unavailable")),
      sparePartNumber(getLocalizedString("Unavailable")) {}

PowerSlotDevice::PowerSlotDevice(int32_t index) : PowerSlotDevice(formatString("powerSlot%d", index + 1), index) {}

PowerSlotDevice::PowerSlotDevice(const std::string& name, int32_t index)
    : SysManDevice(name, true),
      serialNumber(getLocalizedString("Unavailable")),
      firmwareVersion(getLocalizedString("Unavailable")),
      sparePartNumber(getLocalizedString("Unavailable")),
      slotIndex(index) {}

PowerSlotDevice::PowerSlotDevice(const PowerSlotDevice& other)
    : SysManDevice(other),
      interfaceType(other.interfaceType),
      diagnosisEnabled(other.diagnosisEnabled),
      bus(other.bus),
      fruAddress(other.fruAddress),
      ucAddress(other.ucAddress),
      channelOpen(other.channelOpen),
      serialNumber(other.serialNumber),
      firmwareVersion(other.firmwareVersion),
      sparePartNumber(other.sparePartNumber),
      fruReader(other.fruReader),
      controller(other.controller),
      slotIndex(other.slotIndex) {}

void PowerSlotDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  using namespace controllerstream;
  Device::Serialize(stream, storing, version);
  streamText(stream, storing, interfaceType);
  for (std::uint8_t* value : {&diagnosisEnabled, &bus, &fruAddress, &ucAddress, &channelOpen})
    streamByte(stream, storing, *value);
  if (storing) {
    stream.output().writeObjectPointer(fruReader);
    stream.output().writeObjectPointer(controller);
    stream.output().writeInt32(slotIndex);
  } else {
    // The flag is kept in the file, but the channel it names was the saving process's: this one has
    // opened none, and taking it for open would send every request on a channel never opened.
    channelOpen = 0;
    // Nothing of this system reads through another byte reader: a stored one is dropped (what the record
    // made goes; one it names from earlier stays with its holder).
    stream.input().readDroppedPointer();
    fruReader = nullptr;
    TamselController* restored = nullptr;
    stream.input().readObjectPointer(restored);
    keepRestoredController(restored);
    controller = restored;
    slotIndex = stream.input().readInt32();
  }
  streamText(stream, storing, serialNumber);
}

void PowerSlotDevice::SetDiagnosisConfiguration(std::uint8_t newBus, std::uint8_t address, bool enabled,
                                                const std::string& type) {
  bus = newBus;
  fruAddress = address;
  diagnosisEnabled = enabled ? 1 : 0;
  interfaceType = type;
}

void PowerSlotDevice::Initialize() {
  auto bind = [&] {
    controller = dynamic_cast<TamselController*>(ControllerORB::Instance().GetController("TamselController"));
  };
  if (diagnosisEnabled) {
    bind();
    if (interfaceType == "i2cFRU")
      ucAddress = static_cast<std::uint8_t>(fruAddress + 0x10);
    else if (interfaceType == "i2c_uC")
      ucAddress = fruAddress;
  } else if (interfaceType == "i2cBlock") {
    bind();
  }
}

void PowerSlotDevice::Uninitialize() {
  fruReader = nullptr;
  controller = nullptr;
}

PowerSlot* PowerSlotDevice::slot() const {
  HealthDriverFacade* facade = GetHealthDriverFacade();
  if (!facade || slotIndex < 0) return nullptr;
  return facade->getPowerSlot(static_cast<unsigned>(slotIndex));
}

bool PowerSlotDevice::IsPresent() {
  PowerSlot* s = slot();
  return s && s->isPresent();
}

bool PowerSlotDevice::IsWorking() {
  PowerSlot* s = slot();
  return s && s->isWorking();
}

void PowerSlotDevice::OpenDiagnosisChannel() {
  if (channelOpen) return;
  if (!controller) throw communicationError();
  controller->PowerSupplyDiagnosisChannelOpen();
  channelOpen = 1;
}

void PowerSlotDevice::CloseDiagnosisChannel() {
  if (!channelOpen) return;
  if (controller) controller->PowerSupplyDiagnosisChannelClose();
  channelOpen = 0;
}

void PowerSlotDevice::prepareMicrocontroller(bool needSlot) {
  if (!controller || (needSlot && !slot())) throw communicationError();
  if (!channelOpen) OpenDiagnosisChannel();
}

std::vector<std::uint8_t> powerSupplyWriteRead(TamselController& controller, std::uint8_t bus, std::uint8_t address,
                                               const std::vector<std::uint8_t>& request, std::uint8_t replyLength) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::vector<std::uint8_t> reply(replyLength, 0);
    controller.PowerSupplyDiagnosisWriteRead(bus, address, reply.data(), request.data(), replyLength,
                                             static_cast<std::uint8_t>(request.size()));
    if (!isRejection(reply) && sumsToZero(reply)) {
      reply.resize(replyLength ? replyLength - 1u : 0u);
      return reply;
    }
    debugPrint("PowerSlotDevice: bad reply of the power supply at %02x, attempt %d\n", address, attempt + 1);
  }
  throw communicationError();
}

std::vector<std::uint8_t> framedPowerSupplyRequest(std::uint8_t address, std::vector<std::uint8_t> bytes) {
  bytes.push_back(powerSupplyChecksum(address, bytes));
  return bytes;
}

std::vector<std::uint8_t> PowerSlotDevice::UC_WriteRead(const std::vector<std::uint8_t>& request,
                                                        std::uint8_t replyLength) {
  if (!controller) throw communicationError();
  if (!channelOpen) OpenDiagnosisChannel();
  return powerSupplyWriteRead(*controller, bus, ucAddress, request, replyLength);
}

namespace {
std::vector<std::uint8_t> framed(std::uint8_t address, std::vector<std::uint8_t> bytes) {
  return framedPowerSupplyRequest(address, std::move(bytes));
}
}  // namespace

void PowerSlotDevice::ReadUC_Register(std::uint8_t reg, std::uint8_t out[2]) {
  prepareMicrocontroller(true);
  const std::vector<std::uint8_t> data = UC_WriteRead(framed(ucAddress, {reg}), 3);
  out[0] = data[0];
  out[1] = data[1];
}

void PowerSlotDevice::ReadUC_EventLogRegister(std::uint8_t reg, std::uint8_t out[2]) {
  prepareMicrocontroller(true);
  const std::vector<std::uint8_t> select = framed(ucAddress, {eventLogCommand, reg, 0x00});
  bool chosen = false;
  for (int attempt = 0; attempt < attempts && !chosen; ++attempt) {
    std::uint8_t echo = 0;
    controller->PowerSupplyDiagnosisWriteRead(bus, ucAddress, &echo, select.data(), 1,
                                              static_cast<std::uint8_t>(select.size()));
    chosen = echo == select.back();
  }
  if (!chosen) throw communicationError();
  const std::vector<std::uint8_t> data = UC_WriteRead(framed(ucAddress, {eventLogCommand}), 3);
  out[0] = data[0];
  out[1] = data[1];
}

void PowerSlotDevice::ReadUC_Record(std::uint8_t record, std::uint8_t out[16]) {
  const std::vector<std::uint8_t> data = UC_WriteRead(framed(ucAddress, {recordCommand, record}), 17);
  std::copy(data.begin(), data.end(), out);
}

void PowerSlotDevice::ReadUC_RegisterList(const std::vector<std::uint8_t>& offsets, std::uint8_t* out,
                                          std::uint8_t dataLength) {
  std::vector<std::uint8_t> request{registerListCommand};
  request.insert(request.end(), offsets.begin(), offsets.end());
  const std::vector<std::uint8_t> data =
      UC_WriteRead(framed(ucAddress, request), static_cast<std::uint8_t>(dataLength + 1));
  std::copy(data.begin(), data.end(), out);
}

void PowerSlotDevice::ReadUC_Block(std::uint8_t argument1, std::uint8_t argument2, std::uint8_t* out,
                                   std::uint8_t dataLength) {
  const std::vector<std::uint8_t> data = UC_WriteRead(framed(ucAddress, {blockReadCommand, argument1, argument2}),
                                                      static_cast<std::uint8_t>(dataLength + 1));
  std::copy(data.begin(), data.end(), out);
}

void PowerSlotDevice::WriteUC_Block(std::uint8_t offset, const std::vector<std::uint8_t>& data) {
  if (!controller) return;
  if (!channelOpen) OpenDiagnosisChannel();
  std::vector<std::uint8_t> request{blockWriteCommand, offset};
  request.insert(request.end(), data.begin(), data.end());
  request = framed(ucAddress, request);
  std::uint8_t code = 0;
  controller->PowerSupplyDiagnosisWriteRead(bus, ucAddress, &code, request.data(), 1,
                                            static_cast<std::uint8_t>(request.size()));
}

void PowerSlotDevice::ReadUC_FruBytes(std::uint8_t offset, int32_t count, std::vector<std::uint8_t>& bytes) {
  std::size_t placed = 0;
  int32_t wanted = count;
  do {
    const std::uint8_t position = offset & 0x0F;
    std::uint8_t record[16] = {};
    ReadUC_Record(static_cast<std::uint8_t>(offset >> 4), record);
    const int32_t n = std::min<int32_t>(16 - position, wanted);
    for (int32_t i = 0; i < n && placed < bytes.size(); ++i) bytes[placed++] = record[position + i];
    offset = static_cast<std::uint8_t>(offset - position + 16);
    wanted -= std::max<int32_t>(n, 0);
  } while (wanted > 0);
}

void PowerSlotDevice::WriteUC_FruBytes(std::uint8_t offset, const std::vector<std::uint8_t>& bytes) {
  const std::size_t length = bytes.size() & 0xFF;
  for (std::size_t at = 0; at < length; at += 16) {
    const std::size_t piece = std::min<std::size_t>(16, length - at);
    WriteUC_Block(offset, std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + piece));
    offset = static_cast<std::uint8_t>(offset + 16);
  }
}

void PowerSlotDevice::ReadSequentialFRU_Bytes(std::uint8_t offset, std::uint32_t count, std::vector<std::uint8_t>& bytes) {
  prepareMicrocontroller(true);
  const std::size_t n = std::min<std::size_t>(count, bytes.size());
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = controller->PowerSupplyDiagnosisReadRegister(bus, fruAddress, static_cast<std::uint8_t>(offset + i));
}

void PowerSlotDevice::WriteSequentialFRU_Bytes(std::uint8_t offset, const std::vector<std::uint8_t>& bytes) {
  prepareMicrocontroller(true);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    controller->PowerSupplyDiagnosisWriteRegister(bus, fruAddress, static_cast<std::uint8_t>(offset + i), bytes[i]);
}

void PowerSlotDevice::ReadFRUChecksum() {
  try {
    for (;;) {
      std::vector<std::uint8_t> image(fruSize, 0);
      ReadSequentialFRU_Bytes(0, fruSize, image);
      std::copy(image.begin(), image.end(), fruImage.begin());
      fruChecksumOk = VerifyFRUChecksums() ? 1 : 0;
      if (fruChecksumOk) return;
      platform::sleepMs(80);
      if (fruReadTries == 1) return;
      --fruReadTries;
    }
  } catch (const ZunError& error) {
    debugPrint("PowerSlotDevice::ReadFRUChecksum: %s\n", error.caption.c_str());
  } catch (const std::exception& error) {
    debugPrint("PowerSlotDevice::ReadFRUChecksum: %s\n", error.what());
  }
}

bool PowerSlotDevice::IsZeroChecksum(std::uint8_t offset, int length) const {
  std::uint8_t sum = 0;
  for (int i = 0; i < length && offset + i < fruSize; ++i) sum = static_cast<std::uint8_t>(sum + fruImage[offset + i]);
  return sum == 0;
}

bool PowerSlotDevice::IsRecordChecksum(std::uint8_t offset, int length, std::uint8_t checksum) const {
  std::uint8_t sum = 0;
  for (int i = 0; i < length && offset + i < fruSize; ++i) sum = static_cast<std::uint8_t>(sum + fruImage[offset + i]);
  return sum == static_cast<std::uint8_t>(0 - checksum);
}

void PowerSlotDevice::DumpFRU_Bytes(std::uint8_t offset, int length) const {
  std::string line;
  for (int i = 0; i < length && offset + i < fruSize; ++i) {
    line += formatString("%02x ", fruImage[offset + i]);
    if (i % 16 == 15) {
      debugPrint("%s\n", line.c_str());
      line.clear();
    }
  }
  if (!line.empty()) debugPrint("%s\n", line.c_str());
}

bool PowerSlotDevice::VerifyFRUChecksums() {
  bool ok = true;
  if (!IsZeroChecksum(0, 8)) {
    DumpFRU_Bytes(0, 8);
    ok = false;
  }
  for (int area = 1; area <= 4; ++area) {
    if (fruImage[area] == 0) continue;
    const std::uint8_t start = static_cast<std::uint8_t>(fruImage[area] * 8);
    const int length = fruImage[start + 1] * 8;
    // Mend: an area that runs past the image fails instead of being summed over bytes that are not there.
    if (start + length > fruSize || !IsZeroChecksum(start, length)) {
      DumpFRU_Bytes(start, std::min(length, fruSize - start));
      ok = false;
    }
  }
  return ok;
}

void PowerSlotDevice::ReadFruBytes(std::uint8_t offset, int32_t count, std::vector<std::uint8_t>& bytes) {
  if (!fruChecksumOk && fruReadTries > 1) ReadFRUChecksum();
  if (!fruChecksumOk) return;
  for (int32_t i = 0; i < count && static_cast<std::size_t>(i) < bytes.size() && offset + i < fruSize; ++i)
    bytes[i] = fruImage[offset + i];
}

std::vector<std::uint8_t> PowerSlotDevice::readInformation(std::uint8_t offset, int length, std::uint8_t preset) {
  std::vector<std::uint8_t> bytes(length, preset);
  if (interfaceType == "i2cFRU")
    ReadFruBytes(offset, length, bytes);
  else if (interfaceType == "i2c_uC")
    ReadUC_FruBytes(offset, length, bytes);
  return bytes;
}

bool PowerSlotDevice::IsDiagnosable() {
  if (!diagnosisEnabled || !slot() || !controller) return false;
  try {
    const std::uint8_t feature = readInformation(featureClassOffset, 1, 0xFF)[0];
    return feature <= 0x01 || feature == 0x03 || feature == 0x04 || feature == 0x80;
  } catch (const ZunError&) {
    CloseDiagnosisChannel();
    return false;
  }
}

std::string PowerSlotDevice::GetPowerSupplyType() {
  if (!diagnosisEnabled || !controller) return "Power Supply";
  try {
    if (!channelOpen) OpenDiagnosisChannel();
    const std::uint8_t type = readInformation(supplyTypeOffset, 1, 0x00)[0];
    return (type & 0x80) ? "AC Power Supply" : "DC Power Supply";
  } catch (...) {
    return "Power Supply";
  }
}

std::string PowerSlotDevice::checkedText(std::uint8_t offset, int length, bool (*allowed)(char)) {
  const std::string unavailable = getLocalizedString("Unavailable");
  if (!diagnosisEnabled || !slot() || !controller) return unavailable;
  try {
    const std::vector<std::uint8_t> bytes = readInformation(offset, length, 0x00);
    std::string text(bytes.begin(), bytes.end());
    for (char c : text)
      if (!allowed(c)) return unavailable;
    return text;
  } catch (const ZunError&) {
    return unavailable;
  }
}

void PowerSlotDevice::SetSerialNumber() { serialNumber = checkedText(serialOffset, serialLength, serialCharacter); }

void PowerSlotDevice::SetSparePartNumber() {
  sparePartNumber = checkedText(sparePartOffset, sparePartLength, sparePartCharacter);
}

void PowerSlotDevice::SetFirmwareVersion() {
  int major = 0, minor = 0;
  if (interfaceType == "i2cFRU") {
    std::uint8_t data[2] = {};
    ReadUC_Register(0x00, data);
    major = data[1] >> 4;
    minor = data[1] & 0x0F;
  } else if (interfaceType == "i2c_uC") {
    std::uint8_t r[10] = {};
    ReadUC_RegisterList({0x60, 0x61, 0x63, 0x65, 0x67}, r, 10);
    const bool primary = (r[0] & 0x02) != 0;
    major = primary ? r[7] : r[3];
    minor = primary ? r[6] : r[2];
  }
  firmwareVersion = formatString("%d.%d", major, minor);
}

void PowerSlotDevice::SetPowerSupplyDataFromQuenmoorBlock() {
  serialNumber.clear();
  firmwareVersion.clear();
  sparePartNumber.clear();
  // Mend: a block device without a controller reads nothing rather than reaching for a null one.
  if (!controller) throw communicationError();
  if (!channelOpen) OpenDiagnosisChannel();
  std::vector<std::uint8_t> request(blockRequestSize, 0);
  dwek::put16(request.data(), 0, static_cast<std::uint16_t>(blockRequestSize));
  dwek::put16(request.data(), 2, static_cast<std::uint16_t>(std::rand()));
  dwek::put16(request.data(), 4, blockCommand);
  const std::string& guard = platform::managementProcessorGuard(platform::ManagementProcessorGuard::PowerSupplyBlock);
  std::copy(guard.begin(), guard.end(), request.begin() + 12);
  dwek::put16(request.data(), 20, fruAddress);
  request[22] = bus;
  dwek::put32(request.data(), 28, 1024);
  request[32] = 4;
  request[36] = 0xFF;
  std::vector<std::uint8_t> reply(blockReplySize, 0);
  dwek::put16(reply.data(), 0, static_cast<std::uint16_t>(blockReplySize));
  std::uint32_t sendStatus = 0, receiveStatus = 0;
  controller->PowerSupplyDiagnosisSendReceivePacket(request.data(), blockRequestSize, &sendStatus, reply.data(),
                                                    blockReplySize, &receiveStatus);
  CloseDiagnosisChannel();
  const std::int32_t code = static_cast<std::int32_t>(dwek::get32(reply.data(), 8));
  if (code != 0) {
    const std::string text = formatLocalized("Unable to read the power supply information. Error code:%d", code);
    serialNumber = firmwareVersion = sparePartNumber = text;
    return;
  }
  PowerSupplyBlockEntry entry;
  if (parsePowerSupplyBlock(reply.data(), reply.size(), slotIndex, entry)) {
    sparePartNumber = entry.sparePartNumber;
    serialNumber = entry.serialNumber;
    firmwareVersion = entry.firmwareVersion;
  } else {
    serialNumber = firmwareVersion = sparePartNumber = getLocalizedString("Unavailable");
  }
}

void PowerSlotDevice::addSupplyProperties(XmlObject& element) {
  addProperty(element, getLocalizedString("Serial Number"), getLocalizedString("Serial Number"), serialNumber);
  addProperty(element, getLocalizedString("Firmware Version"), getLocalizedString("Firmware Version"), firmwareVersion);
  addProperty(element, getLocalizedString("Spare Part Number"), getLocalizedString("Spare Part Number"), sparePartNumber);
}

void PowerSlotDevice::DoID(XmlObject& element, bool catalogOnly) {
  std::string caption = getLocalizedString("Power Supply");
  if (slotIndex != -1) caption += formatString(" %d", slotIndex + 1);
  SetCaption(caption);
  element.setStringAttribute("caption", caption);
  element.setStringAttribute("description", getLocalizedString("Provides power to entire server"));
  if (!catalogOnly) {
    // Mend: taken before the type query, which opens the diagnosis channel and reads the supply, so that
    // no exchange of the identification meets another process's on the channel.
    WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
    if (slot()) {
      std::string type = GetPowerSupplyType();
      element.setStringAttribute("type", type.empty() ? getLocalizedString("Not Available") : type);
      const std::string status = getLocalizedString("Status");
      addProperty(element, status, status, getLocalizedString(IsWorking() ? "Working" : "Failed"));
      const std::string present = getLocalizedString("Present");
      const bool isPresent = IsPresent();
      addProperty(element, present, present, getLocalizedString(isPresent ? "Yes" : "No"));
      if (isPresent && dvmIsFactory())
        addProperty(element, "hwPath", getLocalizedString("Hardware Path"), formatString("1/1/P%d", slotIndex + 1));
    }
    if (IsDiagnosable()) {
      element.setAttribute("diagnosable", "1");
      AddDiagnosis(new PowerSupplyDiagnosis("powerSupplyDiagnosis", this));
      if (serialNumber.empty() || serialNumber == getLocalizedString("Unavailable")) SetSerialNumber();
      SetFirmwareVersion();
      SetSparePartNumber();
      addSupplyProperties(element);
      CloseDiagnosisChannel();
    } else {
      CloseDiagnosisChannel();
      element.setAttribute("potentiallyDiagnosable", "1");
    }
    if (interfaceType == "i2cBlock") {
      SetPowerSupplyDataFromQuenmoorBlock();
      addSupplyProperties(element);
    }
  }
  AddTestWithXml(new PowerSupplyStatusTest(this), element);
}

PowerSupplyStatusTest::PowerSupplyStatusTest(Device* device) : SysManTest("PowerSupplyStatusTest", device) {
  caption = getLocalizedString("Power Supply Status Test");
  description = getLocalizedString(
      "This test verifies the presence and status of the power supply. In Interactive Override mode it will also "
      "verify the functionality of power supply LED");
  setFlags();
}

void PowerSupplyStatusTest::setFlags() { quick = complete = singleThread = fieldTest = true; }

bool PowerSupplyStatusTest::DoRun(XmlObject&) {
  auto* slot = GetDeviceAs<PowerSlotDevice>();
  if (slot && slot->IsWorking()) return true;
  throw ZunError("Power supply not powered", "", "");
}
