/*
 * Sends single MCI commands to a CD-audio device and passes their result codes back. An open
 * stores the device id in the caller's record, and the other commands address the device through
 * that id, so an open has to succeed first. The test disc variant first looks through the drive
 * letters for a known volume label and opens the drive it finds.
 */
#include "mcidevice.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/multimedia/multimedia.h"

namespace storageio {
namespace {

namespace mci = platform::mci;

// An open passes device 0, since there is no id until it succeeds.
std::uint32_t send(std::uint32_t device, std::uint32_t message, std::uint32_t flags, void* params) {
  return platform::mciSendCommand(device, message, flags, params);
}

// An open by type id, retried once shareable.
std::uint32_t openShared(platform::MciOpenParams& open, std::uint32_t flags) {
  std::uint32_t result = send(0, mci::open, flags, &open);
  if (result != 0) result = send(0, mci::open, flags | mci::openShareable, &open);
  return result;
}

// Play positions are packed as track, minute, second and frame, so this format has to be set
// before they are sent.
std::uint32_t setTmsf(MciDevice& m) {
  platform::MciSetParams set;
  set.timeFormat = mci::formatTmsf;
  return send(m.device, mci::set, mci::setTimeFormat, &set);
}

std::uint32_t playTracks(MciDevice& m, std::uint8_t from, std::uint8_t to) {
  setTmsf(m);
  platform::MciPlayParams play;
  play.from = mci::tmsf(from);
  play.to = mci::tmsf(to);
  return send(m.device, mci::play, mci::from | mci::to, &play);
}

}  // namespace

std::uint32_t MciOpenCdAudio(MciDevice& m) {
  platform::MciOpenParams open;
  open.deviceType = mci::devtypeCdAudio;
  const std::uint32_t result = openShared(open, mci::openType | mci::openTypeId);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciOpenTestDiscCdAudio(MciDevice& m) {
  char root[8];
  if (!FindTestDiscDrive(root, sizeof root)) return noTestDisc;
  platform::MciOpenParams open;
  open.deviceType = mci::devtypeCdAudio;
  // Points at the local buffer, which stays alive through both open attempts.
  open.elementName = root;
  const std::uint32_t result = openShared(open, mci::openType | mci::openTypeId | mci::openElement);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciPlayCdTrack(MciDevice& m, std::uint8_t track) {
  // Ends where the next track starts: track 2 plays from 2 to 3.
  return playTracks(m, track, static_cast<std::uint8_t>(track + 1));
}

std::uint32_t MciPlayCdDisc(MciDevice& m) {
  std::uint32_t count = 0;
  // A failed count is not returned; the play command is still sent and its result is what the
  // caller gets.
  if (MciGetTrackCount(m, count) != 0) count = 1;
  return playTracks(m, 1, static_cast<std::uint8_t>(count & 0xFF));
}

std::uint32_t MciGetTrackCount(MciDevice& m, std::uint32_t& count) {
  platform::MciStatusParams status;
  status.item = mci::statusNumberOfTracks;
  const std::uint32_t result = send(m.device, mci::status, mci::statusItem, &status);
  // Written on failure too, so the caller is not left with an old count.
  count = result == 0 ? static_cast<std::uint32_t>(status.returnValue) : 0;
  return result;
}

std::uint32_t MciEject(MciDevice& m) {
  platform::MciSetParams set;
  return send(m.device, mci::set, mci::setDoorOpen, &set);
}

std::uint32_t MciStop(MciDevice& m) {
  platform::MciGenericParams generic;
  return send(m.device, mci::stop, 0, &generic);
}

bool FindTestDiscDrive(char* root, std::size_t size) {
  if (!root || size == 0) return false;
  root[0] = '\0';
  char drives[512];
  const std::uint32_t length = platform::getLogicalDriveStrings(drives, sizeof drives);
  // A length that reaches the buffer size means the list did not fit.
  if (length == 0 || length >= sizeof drives) return false;
  // Each entry is four bytes, such as "C:\" and its zero. Two drives give length 8: offsets 0 and
  // 4 are read, and 8 ends the loop.
  for (std::uint32_t at = 0; at + 1 < length; at += 4) {
    const char* drive = drives + at;
    if (std::tolower(static_cast<unsigned char>(drive[0])) == 'a' ||
        std::tolower(static_cast<unsigned char>(drive[0])) == 'b')
      continue;
    char volume[80];
    if (!platform::getVolumeName(drive, volume, sizeof volume)) continue;
    for (char* c = volume; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    // strstr finds an empty name in any label, so an unnamed volume would pass as a test disc.
    if (!volume[0]) continue;
    for (const char* label : testDiscLabels) {
      // The label is searched for the volume name, not the reverse: "TRBMFGCD" matches
      // "TRBMFGCD2_0", but "TARABIN2" matches nothing.
      if (!std::strstr(label, volume)) continue;
      const std::size_t n = strnlen(drive, 4);
      // "D:\" needs 4 bytes with its zero; a smaller buffer gives false and stays empty.
      if (n + 1 > size) return false;
      std::memcpy(root, drive, n);
      root[n] = '\0';
      return true;
    }
  }
  return false;
}

}  // namespace storageio
