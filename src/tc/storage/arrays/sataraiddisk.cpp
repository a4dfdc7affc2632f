/*
 * Turns requests on a drive into 12-byte command blocks and sends them through the adapter, which
 * has to be a QaciDevice. The IDENTIFY data is held in identifyData, and the texts, the block
 * count and the IDE properties are all decoded from that one buffer, so a call that reaches
 * DoReadIdentifyBuffer must come before QueryBlockCount. DoID sets that order: it reads model and
 * revision first, fills the XML element, then hands over to AddIdeProperties. AccessDevice does
 * not use the IDENTIFY data and builds its command from its arguments alone.
 */
#include "tc/storage/arrays/sataraiddisk.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/os/env.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/tests/storagetests.h"

ZUN_REGISTER_PERSISTENT(SATARaidDisk);

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

// The index is the bit number in the UDMA mask, and both tables share it: bit 5 gives mode 5 here
// and 100MHZ below. The strings are also the keys passed to tr, so changing one changes the
// lookup.
const char* const udmaModes[8] = {"UDMA mode 0", "UDMA mode 1", "UDMA mode 2", "UDMA mode 3",
                                  "UDMA mode 4", "UDMA mode 5", "UDMA mode 6", "UDMA mode 7"};
const char* const udmaSpeeds[8] = {"Speed 16MHZ", "Speed 25MHZ", "Speed 33MHZ",  "Speed 44MHZ",
                                   "Speed 66MHZ", "Speed 100MHZ", "Speed 133MHZ", "Speed 160MHZ"};

constexpr int readDirection = 1;
constexpr int writeDirection = 2;

}  // namespace

SATARaidDisk::SATARaidDisk(const std::string& name, ScsiDevice* controller, std::uint8_t bus, std::uint8_t target,
                           std::uint8_t lun, const std::uint8_t* address)
    : RaidDisk(name, controller, bus, target, lun, address, true) {}

SATARaidDisk::SATARaidDisk(const std::string& name, ScsiDevice* controller, const std::uint8_t* reply)
    : RaidDisk(name, controller, reply, true) {}

// Replaces the whole object by destroying it and building it again in place. The exact type match
// matters because the rebuilt object is a plain SATARaidDisk. Another type, or the object itself,
// leaves it unchanged.
void SATARaidDisk::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const SATARaidDisk*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  // The copy is taken before the destructor runs, so an exception while copying leaves this object
  // intact. The cached IDENTIFY data and its valid flag travel along, so the result need not ask
  // the drive again.
  SATARaidDisk copy(*source);
  this->~SATARaidDisk();
  new (this) SATARaidDisk(copy);
}

void SATARaidDisk::Assign(const PersistentByProxy& other) {
  // The cast picks the overload that does the work. A proxy that is not a SATARaidDisk is ignored.
  if (auto* source = dynamic_cast<const SATARaidDisk*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

std::uint8_t SATARaidDisk::SendAtaCommand(const std::uint8_t* command, std::uint32_t length, std::uint8_t* buffer,
                                          std::uint32_t transferLength, int direction) {
  // A missing adapter and an adapter of another type both give null here, so both end in the same
  // error.
  auto* controller = dynamic_cast<QaciDevice*>(GetAdapter());
  if (!controller) throw ZunError("No array controller", GetName(), "");
  // Only writeDirection selects dataOut; every other value is sent as dataIn.
  return controller->SendQaciCommand(GetAddress(), command, length, buffer, transferLength,
                                     direction == writeDirection ? dataOut : dataIn);
}

bool SATARaidDisk::DoReadIdentifyBuffer(std::uint8_t* destination) {
  if (!identifyValid) {
    // The filler makes bytes that the transfer did not reach recognisable, as they read EEh and
    // not zero.
    std::memset(identifyData, 0xEE, sizeof identifyData);
    const std::uint8_t command[12] = {0xC6, 0x01, 0xEC, 0x03, 0x01, 0x01, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x01};
    SendAtaCommand(command, sizeof command, identifyData, identifySize, readDirection);
    // Set only after the command has returned. If SendAtaCommand throws, the flag stays false and
    // the next call tries again.
    identifyValid = true;
  }
  // Callers that just want the cache filled pass identifyData itself; the test avoids copying the
  // buffer onto itself.
  if (destination && destination != identifyData) std::memcpy(destination, identifyData, identifySize);
  return true;
}

std::uint8_t SATARaidDisk::ReadSmartData(std::uint8_t* destination) {
  // Bytes 2 and 3 are the S.M.A.R.T. command and its READ DATA subcommand; 4Fh and C2h are the
  // signature ATA requires with it. The destination must hold 512 bytes.
  const std::uint8_t command[12] = {0xC6, 0x01, 0xB0, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0x00, 0x00, 0x01};
  return SendAtaCommand(command, sizeof command, destination, 512, readDirection);
}

std::string SATARaidDisk::ataText(std::size_t offset, std::size_t size) {
  DoReadIdentifyBuffer(identifyData);
  std::string text;
  // Takes the bytes in pairs, the second one first: 'W','F' in the buffer becomes "FW". An odd
  // size drops its last byte. Padding blanks are kept, so the model text has its full 40
  // characters.
  for (std::size_t i = offset; i + 1 < offset + size; i += 2)
    text += {static_cast<char>(identifyData[i + 1]), static_cast<char>(identifyData[i])};
  return text;
}

std::string SATARaidDisk::GetRevision() { return ataText(46, 8); }

std::string SATARaidDisk::GetModel() { return ataText(54, 40); }

std::uint64_t SATARaidDisk::QueryBlockCount() {
  const std::uint8_t* words = identifyData + 200;
  // The count is stored low byte first, in two 32-bit halves. The upper half is widened before the
  // shift, which would otherwise lose it. Bytes B0 6D 70 74 followed by four zeros give
  // 0x74706DB0, or 1953525168. An object whose buffer has not been filled yet returns 0.
  return std::uint64_t{platform::readLe32(words + 4)} << 32 | platform::readLe32(words);
}

std::uint16_t SATARaidDisk::AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                                         std::uint8_t* buffer) {
  // Cleared on each call, so GetHardErrorCount tells whether the latest access failed (1) or not
  // (0), not a running total.
  accessErrors = 0;
  try {
    if (mode != 0 && mode != 1)
      throw ZunError("Invalid Access Mode", getLocalizedString(GetCaption()) + formatString(": The invalid Mode=%d", mode), "");
    // The command carries 28 address bits: the low 24 in bytes 5-7, the next four in the device byte.
    if (block >= lba28Limit || count > lba28Limit - block)
      throw ZunError("Invalid block address",
                     GetName() + formatString(": block %llu is past the 28-bit address of the controller's ATA command",
                                              static_cast<unsigned long long>(block)),
                     "");
    // Mode 0 reads and mode 1 writes; the check above has ruled out the rest, and the range check
    // makes the cast to 32 bits lossless.
    const bool write = mode == 1;
    const auto lba = static_cast<std::uint32_t>(block);
    // Block 0x0ABCDEF1 puts F1, DE, BC in bytes 5-7 and 4A in byte 8: 0x40 selects LBA addressing
    // and 0x0A is the top four address bits. The full 16-bit count goes low byte first into bytes
    // 10 and 11.
    const std::uint8_t command[12] = {0xC6,
                                      static_cast<std::uint8_t>(write ? 0x86 : 0x85),
                                      static_cast<std::uint8_t>(write ? 0x30 : 0x20),
                                      0x00,
                                      static_cast<std::uint8_t>(count),
                                      static_cast<std::uint8_t>(lba),
                                      static_cast<std::uint8_t>(lba >> 8),
                                      static_cast<std::uint8_t>(lba >> 16),
                                      static_cast<std::uint8_t>(0x40 | ((lba >> 24) & 0x0F)),
                                      0x00,
                                      static_cast<std::uint8_t>(count),
                                      static_cast<std::uint8_t>(count >> 8)};
    // The count is widened before multiplying; the largest, 65535 blocks, makes 33553920 bytes and
    // fits.
    SendAtaCommand(command, sizeof command, buffer, std::uint32_t{count} * 512, write ? writeDirection : readDirection);
  } catch (const ZunError&) {
    ++accessErrors;
    throw;
  }
  return count;
}

std::string SATARaidDisk::UdmaSupported(std::uint8_t modes) {
  // This return also protects the loop below, which ends only because at least one bit is set. For
  // 0x3F it steps down from 7 past two clear bits and stops at 5.
  if (modes == 0) return tr("Not Supported");
  int highest = 7;
  while (!(modes >> highest & 1)) --highest;
  return tr(udmaModes[highest]) + " " + tr("and below are supported");
}

std::string SATARaidDisk::UdmaSelected(std::uint8_t selected) {
  if (selected == 0) return tr("Not Enabled");
  std::string text = tr("Enabled");
  // Compares the whole byte with each single bit, so 0x20 yields mode 5 with its speed, while 0x21
  // matches none and leaves the bare "Enabled".
  for (int bit = 0; bit < 8; ++bit)
    if (selected == 1u << bit) text += ", " + tr(udmaModes[bit]) + ", " + tr(udmaSpeeds[bit]);
  return text;
}

std::string SATARaidDisk::CapacityText(std::uint64_t bytes) {
  // Units are decimal. 1000204886016 bytes are 1000204.89 MB, shown as "1000.20 Gbytes"; there is
  // no larger unit, so bigger drives keep counting in Gbytes.
  float megabytes = static_cast<float>(bytes / 1000000.0);
  const char* unit = "Mbytes";
  if (megabytes >= 1000.0f) {
    megabytes /= 1000.0f;
    unit = "Gbytes";
  }
  return formatString("%0.2f ", static_cast<double>(megabytes)) + tr(unit);
}

void SATARaidDisk::AddIdeProperties(XmlObject& element) {
  debugPrint("ID of IDE Disk");
  std::uint8_t id[identifySize];
  DoReadIdentifyBuffer(id);
  // Going through c_str cuts the text at its first NUL byte, if it has one.
  const std::string firmware = ataText(46, 8).c_str();
  debugPrint("firmware rev: (%s)\n", firmware.c_str());
  addProperty(element, "Firmware", tr("Firmware"), firmware, 3);
  std::string dco = "0x";
  // Bit 2 of byte 167 announces 48-bit addressing. With it the eight-byte sector count at 200 is
  // printed, otherwise the four-byte one at 120. Both are stored low byte first, so the loops run
  // downwards to print the highest digits first.
  if (id[167] & 0x04)
    for (int i = 207; i >= 200; --i) dco += formatString("%.2x", id[i]);
  else
    for (int i = 123; i >= 120; --i) dco += formatString("%.2x", id[i]);
  addProperty(element, "DCO_size", tr("Device Configuration Overlay"), dco, 3);
  addProperty(element, "capacity", tr("Capacity"), CapacityText(GetBlockCount() * GetBlockSize()), 2);
  const auto emberlin = platform::getEnvironmentVariable("EMBERLIN");
  debugPrint("Adding access test %s %s\n", GetDeviceClass().c_str(), emberlin ? emberlin->c_str() : "");
  const struct {
    const char* name;
    const char* order;
    const char* mode;
    const char* caption;
    const char* description;
  } tests[] = {
      {"SeqReadTest", "SEQUENTIAL", "READ", "Sequential Read Test", "Read each block in the requested range in sequential order"},
      {"RandReadTest", "RANDOM", "READ", "Random Read Test", "Read random blocks from the requested range"},
      {"BflyReadTest", "BUTTERFLY", "READ", "Butterfly Read Test",
       "Read each block in the requested range, alternating between high and low block addresses"},
      {"SeqRwrcTest", "SEQUENTIAL", "RWRC", "Sequential Save-WRC-Restore Test",
       "Perform a Save-Write-Read-Compare-Restore test sequentially on the requested blocks of media"},
      {"RandRwrcTest", "RANDOM", "RWRC", "Random Save-WRC-Restore Test",
       "Perform a Save-Write-Read-Compare-Restore test on random block addresses in the requested range"},
      {"BflyRwrcTest", "BUTTERFLY", "RWRC", "Butterfly Save-WRC-Restore Test",
       "Perform a Save-Write-Read-Compare-Restore test, alternating between high and low blocks"},
  };
  // A null result from createStorageTest just leaves that test out. The loop after this one writes
  // out everything GetTests returns, so it has to follow the adding.
  for (const auto& t : tests)
    if (Test* test = createStorageTest({"AccessTest", t.name, tr(t.caption), tr(t.description), t.order, t.mode, 0}, this))
      AddTest(test);
  for (Test* test : GetTests()) element.addChild(XmlObject(test->ToXml()));
  addProperty(element, "udmasuprtd", tr("UDMA Feature"), UdmaSupported(id[176]));
  if (id[176] != 0) addProperty(element, "udmaenable", tr("Current UDMA Setting"), UdmaSelected(id[177]));
  const bool smart = (id[164] & 0x01) != 0;
  addProperty(element, "smartsuprtd", tr("S.M.A.R.T. Feature"), tr(smart ? "Supported" : "Not Supported"));
  // A drive without S.M.A.R.T. is never sent the READ DATA command.
  if (!smart) return;
  addProperty(element, "smartenable", tr("Current S.M.A.R.T. Setting"), tr(id[170] & 0x01 ? "Enabled" : "Not Enabled"));
  // Zeroed so that an answer that fills nothing gives 0 minutes, and the property is then left
  // out.
  std::uint8_t data[512] = {};
  ReadSmartData(data);
  // One byte holds the time unless it is FFh, which refers to the 16-bit value at 375: bytes 2C 01
  // there mean 0x012C, or 300 minutes.
  const unsigned minutes = data[373] == 0xFF ? platform::readLe16(data + 375) : data[373];
  if (minutes > 0)
    addProperty(element, "EOSTinfo", tr("Extended Offline SelfTest"),
                tr("expected test time in minutes:") + formatString(" %u", minutes));
}

void SATARaidDisk::DoID(XmlObject& element, bool catalogOnly) {
  if (catalogOnly) return;
  // These reads stand outside the try below, so a failing IDENTIFY reaches the caller before the
  // element is touched.
  const std::string model = GetModel();
  const std::string revision = GetRevision();
  element.setStringAttribute("class", GetDeviceClass());
  std::string caption = GetCaptionName();
  // Whatever follows the first comma is replaced by the adapter's caption. Without a comma, find
  // returns npos and substr keeps the whole name.
  if (GetAdapter()) caption = caption.substr(0, caption.find(',')) + ", " + GetAdapter()->GetCaption();
  element.setStringAttribute("caption", caption);
  SetCaption(caption);
  element.setStringAttribute("category", tr("Storage") + "|" + tr("Hard Drive(s)"));
  addProperty(element, "Model", tr("Model"), getLocalizedString(model));
  SetDescription(getLocalizedString(model));
  element.setStringAttribute("description", getLocalizedString(model));
  if (!revision.empty()) addProperty(element, "Firmware", tr("Firmware"), revision);
  // An error here, such as a failed S.M.A.R.T. read, becomes a warning text in the element;
  // properties added before it stay.
  try {
    AddIdeProperties(element);
  } catch (const ZunError& error) {
    element.addText(ZunWarning(error.caption, error.text).toString());
  }
}
