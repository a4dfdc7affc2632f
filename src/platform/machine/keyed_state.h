// A machine-state item that holds one "key value" line per key, the value last written standing, so it
// never grows with the write history. A process reads the item's file again only when it was replaced.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/fs.h"

namespace platform::sim {

class KeyedStateItem {
 public:
  using Lines = std::map<std::string, std::string>;

  explicit KeyedStateItem(std::string item) : item_(std::move(item)) {}
  // The item's lines in the current write directory; empty when it holds none or cannot be read.
  std::shared_ptr<const Lines> read();
  // The same in `writeDirectory`, for a caller that has resolved it already (a device command).
  std::shared_ptr<const Lines> read(const std::string& writeDirectory);
  // The value of one key, or empty.
  std::string value(const std::string& key);
  // The value of one key as a decimal number (absent: `absent`) or as hexadecimal bytes (absent: none).
  // A value that does not read so throws an error that names the item and its line.
  std::uint64_t number(const std::string& key, std::uint64_t absent = 0);
  std::vector<std::uint8_t> hexBytes(const std::string& key);
  // Sets every pair's key to its value and writes the item back at once; false when it cannot be stored.
  // With `sync` false the file is not synced (state that need outlive only its writer).
  bool write(const std::vector<std::pair<std::string, std::string>>& values, bool sync = true);
  // How often this process read the item's file: for the tests of the cost of a transaction.
  std::size_t fileReads() const;

 private:
  std::string item_;
  mutable std::mutex mutex_;
  // The file read last, kept open so that a replacement is seen.
  HeldFile held_;
  std::shared_ptr<const Lines> lines_ = std::make_shared<Lines>();
  std::size_t fileReads_ = 0;
  // Where and at which version of the state directory the item was last looked at.
  bool looked_ = false;
  std::uint64_t version_ = 0;
  std::string lookedIn_;
};

// Notes an item that is there but could not be read (the machine state's readers do, each time).
void noteStateRefusal(const std::string& refusal);
// The items this process found there but could not read (a FIFO, a link, too large) since the last
// call, each once, with why. A reader takes such an item as empty, so the run that read it names it
// in its verdict (common/process/statedamage.h) instead of passing on state it never saw.
// A library file with a platform layer of its own (a stand-in vendor library) reads items into its own
// notes: it exports `stateRefusalsEntry`, and the notes of every library file this process opened are
// taken with this process's own.
std::vector<std::string> takeStateRefusals();
using StateRefusalNote = void (*)(const char* refusal, void* context);
using StateRefusalsFn = void (*)(StateRefusalNote note, void* context);
inline constexpr const char* stateRefusalsEntry = "StandInStateRefusals";
// The export's body: hands over this copy's notes, each once.
void passStateRefusals(StateRefusalNote note, void* context);

}  // namespace platform::sim
