/*
 * Drives a backplane's enclosure processor through six-byte page commands. The LED, I2C and alarm
 * methods call ReceivePage and SendPage, which meet in pageCommand; PassThrough then picks the
 * channel by the adapter's class. A status of 0 means success, and local failures come back as
 * codes beside the SCSI ones, while a missing driver throws ZunError. A note kept under the
 * processor's key lets a later ToXml switch off LEDs that an earlier run left lit.
 */
#include "tc/storage/backplanes/backplane.h"

#include <cstdio>
#include <cstring>

#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/backplanes/alarmpage.h"
#include "tc/storage/scsi/scsicontroller.h"

using namespace scsibackplane;

namespace {

// Flushes at once, so the lines are out before the command that follows is sent. The tests compare
// this text exactly.
void banner(const char* line) {
  const std::string plus(43, '+');
  std::printf("%s\n%s\n%s\n", plus.c_str(), plus.c_str(), line);
  std::fflush(stdout);
}

}  // namespace

Backplane::Backplane(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
                     std::uint8_t lun, const std::uint8_t* address)
    : ScsiDevice(name, adapter, busId, targetId, lun, address, true) {}

void Backplane::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string Backplane::GetCaptionName() const { return getLocalizedString("SCSI Backplane Processor"); }

// Tries the adapter as a SCSI controller first, then as an array controller. A null adapter fails
// both casts, so it prints both banners and ends in the throw.
std::uint8_t Backplane::PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                    std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  ScsiDevice* adapter = GetAdapter();
  // A channel's error is a page status, never "good": the SCSI status it carried, else its own.
  auto failed = [&](const ZunError& error, std::uint8_t scsiStatus) {
    debugPrint("Backplane %s: page command %02x failed: %s\n%s\n", GetName().c_str(), cdb[0], error.caption.c_str(),
               error.text.c_str());
    // A refusal with SCSI status 2 returns 2; an error that left the status at 0 returns
    // channelFailed, because callers would take 0 for a page that arrived.
    return scsiStatus != 0 ? scsiStatus : channelFailed;
  };
  if (auto* controller = dynamic_cast<ScsiController*>(adapter)) {
    try {
      return controller->PassThrough(device, cdb, cdbLength, buffer, bufferLength, direction);
    } catch (const ZunError& error) {
      return failed(error, device.GetScsiStatus());
    }
  }
  banner("Using QaciController");
  if (auto* qaci = dynamic_cast<QaciDevice*>(adapter)) {
    // An external controller's commands go out through its host controller, which keeps what moved.
    const QaciDevice* sender = qaci->GetParentController() ? qaci->GetParentController() : qaci;
    try {
      const std::uint8_t status = qaci->SendScsi(cdb, cdbLength, buffer, bufferLength, direction);
      // pageCommand reads the count from the backplane, not from the controller, so it has to be
      // carried over here; otherwise a short page would pass as whole.
      device.SetTransferredLength(sender->GetTransferredLength());
      return status;
    } catch (const ZunError& error) {
      return failed(error, sender->GetScsiStatus());
    }
  }
  banner("QaciController did not work either");
  throw ZunError("SCSI adapter not implemented", device.GetName() + ": " + getLocalizedString("No Driver Present"), "");
}

// Builds the CDB with the page code in byte 3 and the length in byte 4, which is why a page can be
// at most 255 bytes long.
std::uint8_t Backplane::pageCommand(std::uint8_t opcode, std::uint8_t page, std::uint8_t* buffer, std::uint8_t length) {
  const std::uint8_t cdb[scsibackplane::cdbSize] = {opcode, 0, 0, page, length, 0};
  SetLastCdb(cdb, sizeof cdb);
  const bool in = opcode == receive;
  // A RECEIVE starts from a cleared buffer: what does not come reads as zeros, never as old bytes.
  if (in) std::memset(buffer, 0, length);
  // Presets the full length, so only a channel that reports a smaller count makes the page short.
  // With 12 bytes asked for and 8 moved, the result is shortPage even though the status was 0.
  SetTransferredLength(length);
  const std::uint8_t status = PassThrough(*this, cdb, sizeof cdb, buffer, length, in ? dataIn : dataOut);
  if (status == 0 && in && GetTransferredLength() < length) return shortPage;
  return status;
}

std::uint8_t Backplane::ReceivePage(std::uint8_t page, std::uint8_t* buffer, std::uint8_t length) {
  return pageCommand(receive, page, buffer, length);
}

std::uint8_t Backplane::SendPage(std::uint8_t page, std::uint8_t* buffer, std::uint8_t length) {
  return pageCommand(send, page, buffer, length);
}

// Each chunk takes two commands: a SEND naming the address and offset, then a RECEIVE that fetches
// the answer. Twelve bytes go as chunks of 5, 5 and 2 at offsets 0, 5 and 10. On failure the
// chunks already copied stay in the buffer.
std::uint8_t Backplane::ReadI2C(std::uint8_t address, std::uint8_t* buffer, std::size_t length) {
  if (address == 0) return noAddress;
  std::uint8_t status = 0;
  for (std::size_t offset = 0; offset < length; offset += i2cChunk) {
    const std::size_t chunk = std::min(i2cChunk, length - offset);
    std::uint8_t exchange[8] = {i2cPage, i2cRead, address, static_cast<std::uint8_t>(offset)};
    status = SendPage(i2cPage, exchange, i2cReadRequestSize);
    if (status != 0) break;
    std::memset(exchange, 0, sizeof exchange);
    // The answer repeats header bytes before the data, so the request is longer than the chunk by
    // that header, and the copy below skips it.
    status = ReceivePage(i2cPage, exchange, static_cast<std::uint8_t>(chunk + i2cAnswerData));
    if (status != 0) break;
    std::memcpy(buffer + offset, exchange + i2cAnswerData, chunk);
  }
  return status;
}

// Sends one byte per command with its index. Any refusal becomes i2cWriteFailed, whatever its
// status was, and the bytes before it remain written.
std::uint8_t Backplane::WriteI2C(std::uint8_t address, const std::uint8_t* data, std::size_t length) {
  if (address == 0) return noAddress;
  for (std::size_t index = 0; index < length && index <= 0xFF; ++index) {
    std::uint8_t request[8] = {i2cPage, i2cWrite, address, static_cast<std::uint8_t>(index), data[index]};
    if (SendPage(i2cPage, request, i2cWriteRequestSize) != 0) return i2cWriteFailed;
    platform::sleepMs(1);
  }
  return 0;
}

// Reads the slot's page, changes the LED state bits and sends the whole page back, so the other
// bits and bytes return as they were read.
std::uint8_t Backplane::SetSlotLed(std::uint8_t slot, std::uint8_t state) {
  std::uint8_t page[slotPageSize] = {};
  const std::uint8_t status = ReceivePage(slot, page, sizeof page);
  if (status != 0) return status;
  // Tested before drive presence: a slot with both bits set reports slotCannotBeSet rather than 0.
  if (page[slotStatus] & slotUnusable) return slotCannotBeSet;
  // Slots without a drive keep their LEDs.
  if (!(page[slotStatus] & slotDrivePresent)) return 0;
  for (std::size_t i = 0; i < slotLedCount; ++i)
    page[slotLeds + i] = static_cast<std::uint8_t>((page[slotLeds + i] & ~ledStateMask) | (state & ledStateMask));
  return SendPage(slot, page, sizeof page);
}

std::uint8_t Backplane::SetAllSlotLeds(std::uint8_t state) {
  // A refused slot does not stop the others, but a ZunError from PassThrough does leave the loop.
  for (unsigned slot = 0; slot < maxSlots; ++slot) SetSlotLed(static_cast<std::uint8_t>(slot), state);
  return 0;
}

// The bytes, checksum included, must add up to a multiple of 256: 0Ah + F5h + 01h = 100h passes.
// The first byte is checked too, since a block of zeros would also add up.
bool Backplane::IsChecksumValid(const std::uint8_t* block, std::size_t length) {
  if (length == 0 || (block[0] != 0x0A && block[0] != 0x8D)) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += block[i];
  return sum % 256 == 0;
}

// The state counts how many tag bytes have matched so far. 8Dh occurs only at the tag's start, so
// it can restart the match from any state without stepping back.
std::optional<std::size_t> Backplane::FindAssemblyTag(const std::uint8_t* block, std::size_t length) {
  int state = 0;
  for (std::size_t i = 0; i < length; ++i) {
    switch (block[i]) {
      case 0x8D: state = 1; break;
      case 0x11: state = state == 1 ? 2 : 0; break;
      case 0x00:
        // 00h is both the third and the last tag byte, so the state decides which one this is. The
        // position returned equals the length when the tag ends the block.
        if (state == 5) return i + 1;
        state = state == 2 ? 3 : 0;
        break;
      case 0x3D: state = state == 3 ? 4 : 0; break;
      case 0x0E: state = state == 4 ? 5 : 0; break;
      default: state = 0; break;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> Backplane::FindAutorevValue(const std::uint8_t* block, std::size_t length) {
  const auto tag = FindAssemblyTag(block, length);
  if (!tag) return std::nullopt;
  // Starting after the tag skips an 's' that comes earlier. If the 's' is the last byte, the
  // result equals the length, so check it before reading there.
  for (std::size_t i = *tag; i < length; ++i)
    if (block[i] == 's') return i + 1;
  return std::nullopt;
}

// Every failure, a short page and a thrown ZunError included, becomes alarmUnreadable; the zeros
// of an unfilled page would otherwise evaluate as no alarm.
int Backplane::GetAlarmStatus() {
  std::uint8_t page[alarmPageSize] = {};
  try {
    if (ReceivePage(alarmPage, page, sizeof page) != 0) return alarmUnreadable;
  } catch (const ZunError&) {
    return alarmUnreadable;
  }
  return AlarmPage(page).Evaluate();
}

std::string Backplane::ProcessorKey() const {
  const ScsiDevice* adapter = GetAdapter();
  if (!adapter) return {};
  // Adapter QACI with bus 1, device ID 8 and LUN 0 gives "QACIb1t8l0". Changing the format would
  // orphan notes already kept under the old key.
  return formatString("%sb%ut%ul%u", adapter->GetName().c_str(), unsigned{GetBusID()}, unsigned{GetDevID()},
                      unsigned{GetLun()});
}

namespace {

std::string litLedsFile(const Backplane& backplane) {
  const std::string key = backplane.ProcessorKey();
  return key.empty() ? std::string() : keptStateFile("diskbench.backplaneleds.", key);
}

}  // namespace

// Has to run before the LEDs are lit, or a kill in between leaves them on with no note. A note
// that cannot be written is only logged.
void Backplane::NoteLitLeds() {
  const std::string kept = litLedsFile(*this);
  if (!kept.empty() && !keepState(kept, "lit\n")) debugPrint("the lit LEDs could not be noted in %s\n", kept.c_str());
}

void Backplane::DropLitLeds() {
  const std::string kept = litLedsFile(*this);
  if (!kept.empty()) platform::removeFile(kept);
}

bool Backplane::SwitchOffLeftLeds() {
  std::string text;
  if (!readKeptState(litLedsFile(*this), text)) return false;
  debugPrint("Backplane %s: switching off the LEDs a killed run left lit\n", GetName().c_str());
  // As the test's own switching off: slots that cannot be set are passed over, and an adapter that
  // reaches no page lit nothing.
  try {
    SetAllSlotLedsOff();
  } catch (const ZunError& error) {
    debugPrint("Backplane %s: %s\n", GetName().c_str(), error.caption.c_str());
  }
  // The note goes even after an error, so the switching off is tried once per note.
  DropLitLeds();
  return true;
}

void Backplane::ToXml(XmlObject& element, bool catalogOnly) {
  if (!catalogOnly && GetAdapter()) {
    // Only while no run holds it: a live LED test's lit LEDs are its own.
    DeviceHold hold;
    // If the units cannot be taken, the note stays for a later call, and the element is still
    // written below.
    if (TakeDeviceUnits(hold, {this})) SwitchOffLeftLeds();
  }
  ScsiDevice::ToXml(element, catalogOnly);
}

ZUN_REGISTER_PERSISTENT(Backplane);

// The caller owns the new object. The driver is set separately because the constructor takes none.
Backplane* ScsiDevice::CreateBackplane() {
  auto* backplane = new Backplane(GetName(), GetAdapter(), GetBusID(), GetDevID(), GetLun(), GetAddress());
  backplane->SetDriver(GetDriver());
  return backplane;
}
