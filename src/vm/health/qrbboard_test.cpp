#include "vm/health/qrbboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "recordingdevice.h"
#include "testsupport.h"

namespace {

constexpr std::uint32_t chunkCode = 0x15200C;
constexpr std::uint32_t doneCode = 0x152008;

// A page of the given size whose bytes tell their position, so a misplaced chunk shows.
std::string pageOf(std::size_t size) {
  std::string page(size, ' ');
  for (std::size_t i = 0; i < size; ++i) page[i] = static_cast<char>('a' + (i * 7 + i / 2048) % 26);
  return page;
}

TEST(QrbPage, ChunksFollowThePacketLayout) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  } cases[] = {{0, {0}}, {10, {10}}, {2048, {2048}}, {2049, {2048, 1}}, {5000, {2048, 2048, 904}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    testsupport::RecordingDevice board("\\\\.\\KvnQrb");
    const std::string page = pageOf(c.size);
    EXPECT_EQ(SendPageToQrb(page.c_str()), 1);

    const auto requests = board.requests();
    ASSERT_EQ(requests.size(), 2 * c.chunks.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& packet = requests[2 * i];
      EXPECT_EQ(packet.code, chunkCode);
      EXPECT_EQ(packet.outSize, 0u);
      ASSERT_EQ(packet.in.size(), 2060u);
      EXPECT_EQ(testsupport::fieldAt(packet.in, 0, 2), 2060u);
      EXPECT_EQ(testsupport::fieldAt(packet.in, 2, 2), i);
      EXPECT_EQ(testsupport::fieldAt(packet.in, 4, 2), 35u);
      EXPECT_EQ(testsupport::fieldAt(packet.in, 6, 2), 0u);
      EXPECT_EQ(testsupport::fieldAt(packet.in, 8, 2), i);
      EXPECT_EQ(testsupport::fieldAt(packet.in, 10, 2), c.chunks[i]);
      EXPECT_EQ(std::string(packet.in.begin() + 12, packet.in.begin() + 12 + c.chunks[i]), page.substr(offset, c.chunks[i]));
      EXPECT_EQ(std::string(packet.in.begin() + 12 + c.chunks[i], packet.in.end()),
                std::string(2048 - c.chunks[i], '\0'));
      offset += c.chunks[i];

      const auto& done = requests[2 * i + 1];
      EXPECT_EQ(done.code, doneCode);
      EXPECT_EQ(done.in.size(), 4u);
      EXPECT_EQ(testsupport::fieldAt(done.in, 0, 4), 2000u);
      EXPECT_EQ(done.outSize, 132u);
    }
  }
}

// A machine that has the board and refuses the chunks it names.
class BoardMachine : public platform::MachineHardware {
 public:
  explicit BoardMachine(bool present, std::set<std::uint32_t> refused = {}) : present_(present), refused_(std::move(refused)) {}
  bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) const override { return false; }
  bool qrbBoardPresent() const override { return present_; }
  bool qrbRefusesChunk(std::uint32_t index) const override { return refused_.count(index) != 0; }

 private:
  bool present_;
  std::set<std::uint32_t> refused_;
};

struct Installed {
  explicit Installed(std::shared_ptr<BoardMachine> m) { platform::setMachineHardware(std::move(m)); }
  ~Installed() { platform::setMachineHardware(nullptr); }
};

std::string keptPage(const std::string& writeDir) {
  std::string page;
  return platform::readMachineState(writeDir, "qrb-page", page) ? page : "(none)";
}

TEST(QrbPage, TheBoardJoinsTheChunksAndARefusedOneDoesNotStopTheRest) {
  const std::string page = pageOf(5000);
  struct Case {
    std::set<std::uint32_t> refused;
    int result;
    std::string kept;
  } cases[] = {
      {{}, 1, page},
      // The middle chunk is lost, the last one still arrives, and the answer says not all were taken.
      {{1}, 0, page.substr(0, 2048) + page.substr(4096)},
      {{0, 1, 2}, 0, "(none)"},
  };
  for (const Case& c : cases) {
    testsupport::TempWriteDir writeDir;
    Installed machine(std::make_shared<BoardMachine>(true, c.refused));
    EXPECT_EQ(SendPageToQrb(page.c_str()), c.result);
    EXPECT_EQ(keptPage(writeDir.path), c.kept);
  }
}

TEST(QrbPage, WithoutABoardNothingIsSent) {
  testsupport::TempWriteDir writeDir;
  Installed machine(std::make_shared<BoardMachine>(false));
  EXPECT_EQ(SendPageToQrb("<html></html>"), platform::deviceErrorFileNotFound);
  EXPECT_EQ(keptPage(writeDir.path), "(none)");
}

TEST(QrbPage, TheBoardRefusesAMalformedPacket) {
  testsupport::TempWriteDir writeDir;
  Installed machine(std::make_shared<BoardMachine>(true));
  auto board = platform::openDevice("\\\\.\\KvnQrb");
  ASSERT_TRUE(board);
  struct Case {
    std::size_t offset;
    std::uint16_t value;
  } cases[] = {{0, 2059}, {4, 34}, {6, 1}, {8, 1}, {10, 2049}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> packet(2060, 0);
    packet[0] = 2060 & 0xFF, packet[1] = 2060 >> 8, packet[4] = 35;
    packet[c.offset] = c.value & 0xFF, packet[c.offset + 1] = static_cast<std::uint8_t>(c.value >> 8);
    EXPECT_EQ(board->control(chunkCode, packet.data(), 2060, nullptr, 0, nullptr), platform::deviceErrorInvalidParameter)
        << c.offset;
  }
  std::uint32_t wrong = 1999;
  std::uint8_t reply[132];
  EXPECT_EQ(board->control(doneCode, &wrong, 4, reply, sizeof reply, nullptr), platform::deviceErrorInvalidParameter);
  EXPECT_EQ(keptPage(writeDir.path), "(none)");
}

}  // namespace
