/*
 * Answers port reads and writes for a simulated audio board whose four bytes are kept as one line
 * of text in machine state. A read loads that line and derives its value; a write goes through one
 * parse, change and store step. Both first ask the machine whether the board is present and
 * whether it is direct, which picks between two separate port sets. The relay query reads the same
 * line.
 */
#include "platform/audio/audio_fixture.h"

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"

namespace platform {
namespace {

constexpr const char* fixtureItem = "fixture-audio";
constexpr std::uint32_t dataPort = 0x170, relayData = 0x171, indexPort = 0x176, controlPort = 0x376;
constexpr std::uint32_t relayRegister = 0x1292, secondRegister = 0x1293;

// One line: the index port's byte, the last byte written to 170h or 376h, the two registers (hex).
struct Board {
  unsigned index = 0, last = 0, relay = 0, second = 0;
};

// Fields the stored text does not supply stay 0, so a run with no saved state starts with all four
// bytes clear.
Board load() {
  Board b;
  std::string content;
  if (readMachineState(currentWriteDirectory(), fixtureItem, content))
    std::sscanf(content.c_str(), "%x %x %x %x", &b.index, &b.last, &b.relay, &b.second);
  return b;
}

// The old line is parsed inside the update callback, so bytes that `apply` leaves alone carry
// over.
void change(void (*apply)(Board&, std::uint32_t, std::uint32_t), std::uint32_t port, std::uint32_t value) {
  updateMachineState(currentWriteDirectory(), fixtureItem, [&](std::string& content, bool) {
    Board b;
    std::sscanf(content.c_str(), "%x %x %x %x", &b.index, &b.last, &b.relay, &b.second);
    apply(b, port, value);
    char line[48];
    // Masking holds each field to two hex digits, so the longest line is 12 characters with its
    // newline and fits the buffer.
    std::snprintf(line, sizeof line, "%x %x %x %x\n", b.index & 0xFF, b.last & 0xFF, b.relay & 0xFF, b.second & 0xFF);
    content = line;
    return true;
  });
}

bool answersIndexed(std::uint32_t port) {
  return port == dataPort || port == relayData || port == indexPort || port == controlPort;
}

}  // namespace

namespace sim {

bool audioFixtureRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t size, std::uint32_t& value) {
  const MachineHardware::AudioFixture fixture = machine.audioFixture();
  if (!fixture.present) return false;
  const Board b = load();
  if (fixture.direct) {
    if (port != relayRegister && port != secondRegister) return false;
    value = port == relayRegister ? b.relay : b.second;
    return true;
  }
  if (!answersIndexed(port)) return false;
  // With 5Ah last written, the inverse is A5h and the word reads A55Ah; a one-byte read is cut to
  // 5Ah below.
  if (port == dataPort) value = (~b.last & 0xFF) << 8 | b.last;
  else if (port == indexPort) value = b.index;
  else if (port == relayData) value = b.index == 0x51 ? b.relay : b.index == 0x53 ? b.second : 0xFF;
  else value = 0xFF;
  if (size == 1) value &= 0xFF;
  return true;
}

bool audioFixtureWrite(const MachineHardware& machine, std::uint32_t port, std::uint32_t, std::uint32_t value) {
  const MachineHardware::AudioFixture fixture = machine.audioFixture();
  if (!fixture.present) return false;
  if (fixture.direct) {
    if (port != relayRegister && port != secondRegister) return false;
    change([](Board& b, std::uint32_t p, std::uint32_t v) { (p == relayRegister ? b.relay : b.second) = v & 0xFF; },
           port, value);
    return true;
  }
  if (!answersIndexed(port)) return false;
  change(
      [](Board& b, std::uint32_t p, std::uint32_t v) {
        // Relay writes take indexes 50h and 52h, while reads use 51h and 53h. A write to 171h
        // under another index changes no byte but still counts as answered.
        if (p == dataPort || p == controlPort) b.last = v & 0xFF;
        else if (p == indexPort) b.index = v & 0xFF;
        else if (b.index == 0x50) b.relay = v & 0xFF;
        else if (b.index == 0x52) b.second = v & 0xFF;
      },
      port, value);
  return true;
}

AudioFixtureRelays audioFixtureRelays() {
  AudioFixtureRelays relays;
  auto machine = machineHardware();
  if (!machine) return relays;
  const MachineHardware::AudioFixture fixture = machine->audioFixture();
  if (!fixture.present) return relays;
  relays.present = true;
  // A stuck relay reports 0 whatever was written, so bit 40h is clear and the plug depends on the
  // jack setting alone.
  relays.relay = fixture.stuckRelay ? 0 : static_cast<std::uint8_t>(load().relay);
  // The auto-mute relay lifts the fixture's plug off the jack's switch.
  relays.headphonePlugged = fixture.headphoneJack && !(relays.relay & 0x40);
  return relays;
}

}  // namespace sim
}  // namespace platform
