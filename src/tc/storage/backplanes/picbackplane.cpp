/*
 * Finds PIC-managed drive backplanes on the server's I2C segments and keeps what each one reported
 * as a device that can be streamed, shown as XML and tested. A scan starts in IdentifyAll and runs
 * in ScanSegments, which collects the multiplexers first, then probes addresses under the channel
 * lock and fills a device for each PIC that answers. Every read passes through exchangeFrame,
 * which builds and checks a frame, and SendPicPacket, which adds the packet header and sends it.
 * The helpers expect the diagnosis channel to be open already. The multiplexer list and the
 * backplane counter are shared by all scans of the process.
 */
#include "tc/storage/backplanes/picbackplane.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/tests/enclosures/nvramtests.h"
#include "vm/health/health.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(PIC_Backplane);

std::uint32_t PIC_Backplane::PicBackplaneCount = 0;

namespace picbackplane {
namespace {

namespace i2c = dwek::i2c;

constexpr std::uint8_t replyPassed = 'P';
// Neither frame template holds its checksum; exchangeFrame appends it. These four bytes sum to
// D9h, so 27h follows them on the wire and the write count is 5.
constexpr std::uint8_t versionFrame[] = {0xD2, 0x00, 0x02, 0x05};
// Two more bytes complete this one in ReadPicNvram, the start offset and the block size, so with
// the checksum 7 bytes are written.
constexpr std::uint8_t nvramFrame[] = {0xD2, 0x00, 0x09, 0x07};
constexpr std::uint8_t blockSize = 0x10;
// The reply's payload lies between its length byte (at least 3) and the 57-byte packet's end.
constexpr std::uint8_t maxReplyLength = 3 + (packetSize - i2c::dataOffset - 2);

void traceLine(const char* function, int line) {
  debugPrint("------------------ DBGIN file(%s) func(%s) line(%d)\n", __FILE__, function, line);
}

// An absent property counts as 0, and so does text that does not start with a decimal number.
// Values are read in base 10 only, so address E2h must be given as 226.
int decimalValue(const XmlObject& node, const char* path) {
  return static_cast<int>(std::strtol(node.getValue(path, "0").c_str(), nullptr, 10));
}

// One frame exchanged; the payload (L - 3 bytes from reply offset 27), or false when the PIC did not
// answer or its length byte lies outside the reply.
bool exchangeFrame(TamselController& controller, std::uint8_t segment, std::uint8_t address, const std::uint8_t* frame,
                   std::size_t frameSize, std::uint8_t writeCount, std::uint8_t readCount,
                   std::vector<std::uint8_t>& payload) {
  // Both buffers must start zeroed: the checksum covers the whole data area, so stray bytes behind
  // the frame would change it, and a reply that is never filled in must not look like a pass.
  std::uint8_t request[packetSize] = {};
  std::uint8_t reply[packetSize] = {};
  request[i2c::writeCountOffset] = writeCount;
  request[i2c::readCountOffset] = readCount;
  std::memcpy(request + i2c::dataOffset, frame, frameSize);
  // The last written byte is the checksum, so writeCount must be frameSize + 1. That byte is still
  // 0 when the sum is taken.
  request[i2c::dataOffset + writeCount - 1] = PicChecksum(request + i2c::dataOffset);
  if (!SendPicPacket(request, reply, controller, segment, address)) return false;
  const std::uint8_t length = reply[i2c::dataOffset + 1];
  // The length byte counts 3 bytes besides the payload. Below 3 the payload size would turn
  // negative; above 33 the copy would run past the packet, since 27 + 30 is exactly 57.
  if (length < 3 || length > maxReplyLength) {
    debugPrint("PIC reply length %d out of range\n", length);
    return false;
  }
  // A version reply of length 7 yields 4 characters, such as 1.12, and an NVRAM reply of length 19
  // yields 16 bytes. Length 3 is accepted and yields an empty payload.
  payload.assign(reply + i2c::dataOffset + 2, reply + i2c::dataOffset + 2 + (length - 3));
  return true;
}

}  // namespace

// Callers get the list itself and may change it. A later scan of the same structures adds its
// pairs again, which does not matter because the scan only asks whether a pair is present.
std::vector<std::pair<std::int32_t, std::int32_t>>& ignoreList() {
  static std::vector<std::pair<std::int32_t, std::int32_t>> list;
  return list;
}

std::uint8_t PicChecksum(const std::uint8_t* frame) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < i2c::dataSize; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
  // Adding the result to the frame brings the byte sum to 0 modulo 256. For the NVRAM block at
  // offset 0 the bytes sum to F2h, which gives 0Eh.
  return static_cast<std::uint8_t>(0 - sum);
}

bool SendPicPacket(std::uint8_t* request, std::uint8_t* reply, TamselController& controller, std::uint8_t segment,
                   std::uint8_t address) {
  // Only header fields are written here; the frame, its checksum and the two counts must already
  // be in the request. Both buffers must hold packetSize bytes.
  dwek::put16(request, dwek::sizeOffset, static_cast<std::uint16_t>(packetSize));
  dwek::put16(request, dwek::commandOffset, i2c::command);
  dwek::putGuard(request, i2c::guardOffset, platform::ManagementProcessorGuard::Factory);
  dwek::put16(request, i2c::addressOffset, address);
  request[i2c::busOffset] = segment;
  debugPrint("Sending to packet to tamsel address(%x) on bus(%x)\n", address, segment);
  std::uint32_t sendStatus = 0, receiveStatus = 0;
  controller.PowerSupplyDiagnosisSendReceivePacket(request, packetSize, &sendStatus, reply, packetSize,
                                                   &receiveStatus);
  const std::uint8_t opcode = reply[i2c::dataOffset];
  // Opcode 0 is left out of the log but still counts as a failure.
  if (opcode != replyPassed && opcode != 0) debugPrint("An I2C send or receive failed. Opcode(%x)\n", opcode);
  return opcode == replyPassed;
}

std::string ReadPicVersion(TamselController& controller, std::uint8_t segment, std::uint8_t address) {
  std::vector<std::uint8_t> payload;
  if (!exchangeFrame(controller, segment, address, versionFrame, sizeof versionFrame, 5, 7, payload)) return "";
  return std::string(payload.begin(), payload.end());
}

bool PicProbe(TamselController& controller, std::uint8_t segment, std::uint8_t address) {
  // A PIC that answers with an empty version text counts as absent.
  return !ReadPicVersion(controller, segment, address).empty();
}

std::vector<std::uint8_t> ReadPicNvram(TamselController& controller, std::uint8_t segment, std::uint8_t address) {
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t i = 0; i < 16; ++i) {
    debugPrint("------------------ i(%x) idx(%x)", i, i * 16);
    // The offset runs from 00h to F0h in steps of 10h, so it fits its single byte.
    const std::uint8_t frame[] = {nvramFrame[0], nvramFrame[1], nvramFrame[2], nvramFrame[3],
                                  static_cast<std::uint8_t>(i * blockSize), blockSize};
    std::vector<std::uint8_t> block;
    if (!exchangeFrame(controller, segment, address, frame, sizeof frame, 7, 0x13, block)) return {};
    // The reply's own length decides how much is appended, so the total is 256 only if each block
    // carries 16 bytes. Code that reads the data by offset has to check the size.
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return bytes;
}

void FindI2cMux(const XmlObject& structure) {
  const int type = decimalValue(structure, "property[@name='I2CMuxType']/@value");
  debugPrint("FindI2cMux %d\n", type);
  // Only type 4 is put on the list; a structure without the property reads as 0 and is passed
  // over.
  if (type != 4) return;
  const int address = decimalValue(structure, "property[@name='I2CMuxAddress']/@value");
  const int parent = decimalValue(structure, "property[@name='ParentSegment']/@value");
  // The pair is stored under the parent segment, the one on which the multiplexer itself answers,
  // and not under the segment the structure describes.
  ignoreList().emplace_back(parent, address);
  debugPrint("adding %d %d to ignore list\n", parent, address);
}

void streamBytes(ptstream& stream, bool storing, std::vector<std::uint8_t>& bytes) {
  if (storing) {
    optstream& out = stream.output();
    out.writeUInt64(bytes.size());
    for (std::uint8_t b : bytes) out.writeByte(b);
    return;
  }
  iptstream& in = stream.input();
  const std::uint64_t count = in.readUInt64();
  // A standard error, as the stream's own, so the component's loader names the damaged file.
  if (count > 0x10000) throw std::runtime_error("NVRAM byte count");
  // The old content is dropped only after the count has been accepted, so a refused count leaves
  // the vector as it was.
  bytes.clear();
  for (std::uint64_t i = 0; i < count; ++i) bytes.push_back(in.readByte());
}

void FindI2cMuxes(const std::vector<const XmlObject*>& structures) {
  debugPrint("FindI2cMuxes\n");
  for (const XmlObject* structure : structures) FindI2cMux(*structure);
}

}  // namespace picbackplane

using namespace picbackplane;

PIC_Backplane::PIC_Backplane(const std::string& name) : Device(name, true) { SetDescription(""); }

// Clone relies on this list: a new member must be added here too, or copies would carry its
// default value.
PIC_Backplane::PIC_Backplane(const PIC_Backplane& other)
    : Device(other),
      firmwareVersion(other.firmwareVersion),
      nvram(other.nvram),
      i2cBus(other.i2cBus),
      i2cAddress(other.i2cAddress) {}

void PIC_Backplane::Assign(const Persistent& other) { assignSameClass(this, other); }

// Reading must follow the writing order exactly, base class first, because the fields carry no
// names in this code. An added or moved field changes the layout of stored states.
void PIC_Backplane::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeString(firmwareVersion);
    streamBytes(stream, storing, nvram);
    out.writeByte(i2cBus);
    out.writeByte(i2cAddress);
    return;
  }
  iptstream& in = stream.input();
  firmwareVersion = in.readString();
  streamBytes(stream, storing, nvram);
  i2cBus = in.readByte();
  i2cAddress = in.readByte();
}

std::string PIC_Backplane::GetManufacturingAutoRev() const {
  if (nvram.empty()) return "";
  VKNvramParser parser(nvram.data(), static_cast<int>(nvram.size()));
  // Zeroed so that bytes the parser does not fill print as 00. Record bytes 20h, 01h, 07h become
  // 0x200107.
  std::uint8_t buffer[256] = {};
  std::uint16_t length = sizeof buffer;
  if (!parser.GetTagData(0, 14, 0, buffer, length, 0)) return "";
  return formatString("0x%02x%02x%02x", buffer[0], buffer[1], buffer[2]);
}

std::string PIC_Backplane::GetManufacturingChecksum() const {
  if (nvram.empty()) return "0";
  VKNvramParser parser(nvram.data(), static_cast<int>(nvram.size()));
  return std::to_string(parser.GetStoredChecksum());
}

std::string PIC_Backplane::byteText(std::size_t offset) const {
  // A stored zero shows as "0", while a byte beyond the data shows as empty text, so the two stay
  // distinct. Offset 116 needs at least 117 bytes.
  return offset < nvram.size() ? std::to_string(nvram[offset]) : std::string();
}

std::string PIC_Backplane::GetI2CBoardPicId() const { return byteText(116); }
std::string PIC_Backplane::GetI2CBoardInfoRevision() const { return byteText(115); }
std::string PIC_Backplane::GetI2CBoardInfoChecksum() const { return byteText(114); }
std::string PIC_Backplane::GetI2CCldRevision() const { return byteText(119); }
std::string PIC_Backplane::GetI2CCldPicId() const { return byteText(120); }
std::string PIC_Backplane::GetI2CCldChecksum() const { return byteText(117); }

void PIC_Backplane::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("class", GetDeviceClass());
  element.setStringAttribute("caption", catalogOnly ? getLocalizedString("PIC Backplane") : GetCaption());
  element.setStringAttribute("category", getLocalizedString("Storage") + "|" + "Backplane(s)");
  // The catalogue describes the kind of device without any hardware behind it, so values are left
  // out there, while the test is added in both cases.
  if (!catalogOnly) {
    auto add = [&](const char* name, const char* caption, const std::string& value) {
      addProperty(element, name, getLocalizedString(caption), value);
    };
    add("Firmware", "Firmware", firmwareVersion);
    addByteProperty(element, "I2C_Bus", getLocalizedString("I2C Bus"), i2cBus);
    add("manufacturing_auto_rev", "MANUFACTURING AUTO REV", GetManufacturingAutoRev());
    add("manufacturing_checksum", "MANUFACTURING CHECKSUM", GetManufacturingChecksum());
    add("I2C_board_pic_id", "I2C BOARD PIC ID", GetI2CBoardPicId());
    add("I2C_board_info_revision", "I2C BOARD INFO REVISION", GetI2CBoardInfoRevision());
    add("I2C_board_info_checksum", "I2C BOARD INFO CHECKSUM", GetI2CBoardInfoChecksum());
    add("I2C_cld_pic_id", "I2C CLD PIC ID", GetI2CCldPicId());
    add("I2C_cld_revision", "I2C CLD REVISION", GetI2CCldRevision());
    add("I2C_cld_checksum", "I2C CLD CHECKSUM", GetI2CCldChecksum());
    // Shown in hexadecimal without a prefix, so E2h appears as e2.
    add("I2C_Address", "I2C Address", formatString("%x", i2cAddress));
  }
  AddTestWithXml(new PICBackplaneNVRAMTest(this), element);
}

void PIC_Backplane::PrintData() const {
  debugPrint("PIC_Backplane::PrintData()\n");
  debugPrint("PIC Backplane NVRAM Data\n");
  debugPrint("%s %02X %02X", firmwareVersion.c_str(), i2cBus, i2cAddress);
  std::string dump = "\n 000 (000):";
  for (std::size_t i = 0; i < nvram.size(); ++i) {
    dump += formatString(" %02X", nvram[i]);
    // A new row label follows each 16th byte, also the last one: 256 bytes end with an empty row
    // labelled 100 (256).
    if ((i + 1) % 16 == 0) dump += formatString("\n %03X (%03d):", static_cast<unsigned>(i + 1), static_cast<int>(i + 1));
  }
  debugPrint("%s", dump.c_str());
}

void PIC_Backplane::ScanSegments(const XmlObject& smbios, TamselController& controller, XmlObject& xml,
                                 const AddToDeviceSet& devices) {
  const std::vector<const XmlObject*> structures = smbios.selectNodes("structure[@type='228']");
  // All structures are searched before the first probe, because a multiplexer may be described
  // after the segment it sits on.
  FindI2cMuxes(structures);
  debugPrint(" IdentifyAll after FindI2cMuxes\n");
  std::vector<const XmlObject*> backplaneSegments;
  for (const XmlObject* structure : structures)
    if (decimalValue(*structure, "property[@name='SegmentInformation']/@value") & 1) backplaneSegments.push_back(structure);
  debugPrint("possible BackPlane Buses (%d).\n", static_cast<int>(backplaneSegments.size()));
  try {
    // Taken before the channel opens and held for the whole scan. Being declared ahead of the
    // closer, it is released only after the channel has been closed, also when an exception is
    // thrown.
    WindowsNamedSemaphore lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
    controller.PowerSupplyDiagnosisChannelOpen();
    // The channel is closed on every way out.
    struct Closer {
      TamselController& controller;
      bool armed = true;
      ~Closer() {
        if (!armed) return;
        // An exception leaving a destructor would end the process, so a failing close is swallowed
        // here and the error that began the unwinding reaches the caller.
        try {
          controller.PowerSupplyDiagnosisChannelClose();
        } catch (...) {
        }
      }
    } closer{controller};
    traceLine(__func__, __LINE__);
    for (const XmlObject* structure : backplaneSegments) {
      const int segment = decimalValue(*structure, "property[@name='SegmentNumber']/@value");
      debugPrint("Possible PIC Backplane found at I2C bus(%d).\n", segment);
      // Eight addresses are tried, E0h to EEh; the next step, F0h, ends the loop.
      for (int address = 0xE0; address < 0xEF; address += 2) {
        bool ignored = false;
        for (const auto& [ignoredSegment, ignoredAddress] : ignoreList())
          ignored = ignored || (ignoredSegment == segment && ignoredAddress == address);
        if (ignored) continue;
        debugPrint("trying bus %d address %d\n", segment, address);
        const auto bus = static_cast<std::uint8_t>(segment), at = static_cast<std::uint8_t>(address);
        if (!PicProbe(controller, bus, at)) continue;
        auto* backplane = new PIC_Backplane("PICBackplane" + std::to_string(PicBackplaneCount));
        const std::string caption = "PIC Backplane " + std::to_string(PicBackplaneCount);
        // The callback must keep an accepted device alive, as it is filled in below. A refused one
        // gets no XML, and its number goes to the next backplane.
        if (!devices(backplane)) continue;
        backplane->SetCaption(caption);
        ++PicBackplaneCount;
        // The probe discards the text it read, so the version is requested again.
        backplane->SetFirmwareVersion(ReadPicVersion(controller, bus, at));
        // A failed read leaves the NVRAM data empty, yet the device stays in the result.
        backplane->SetNvramData(ReadPicNvram(controller, bus, at));
        backplane->SetLocation(bus, at);
        // Version, NVRAM data and location must be set before this call, because the document is
        // built from them.
        xml.addChild(XmlObject(backplane->Discover(false)));
      }
    }
    traceLine(__func__, __LINE__);
    // Disarmed before the explicit close, so that a failure of that close is reported to the
    // caller and the destructor does not close a second time.
    closer.armed = false;
    controller.PowerSupplyDiagnosisChannelClose();
  } catch (const ZunError&) {
    traceLine(__func__, __LINE__);
    // Passed on unchanged to keep its own caption and text; other exceptions are wrapped in a
    // ZunError below.
    throw;
  } catch (const std::exception& e) {
    traceLine(__func__, __LINE__);
    throw ZunError(e.what(), "", "");
  } catch (...) {
    traceLine(__func__, __LINE__);
    throw ZunError("I2C Unknown Error", "", "");
  }
}

void PIC_Backplane::IdentifyAll(XmlObject& xml, const AddToDeviceSet& devices) {
  debugPrint("Hello from file(%s) function(%s) line(%d).\n", __FILE__, "PIC_Backplane::IdentifyAll", __LINE__);
  // Without the health driver the scan ends here, before a controller is made, and the XML stays
  // untouched.
  if (!dvmIsHealthAvailable()) return;
  const XmlObject smbios = GetSmbiosXml();
  TamselController controller;
  ScanSegments(smbios, controller, xml, devices);
}
