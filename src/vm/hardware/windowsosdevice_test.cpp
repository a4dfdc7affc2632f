// The bytes each request type sends, checked at their offsets on a device that records every call.
#include "vm/hardware/windowsosdevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/config/fileutils.h"
#include "debugcapture.h"
#include "testsupport.h"
#include "platform/files/fs.h"
#include "platform/machine/device.h"
#include "vm/hardware/driver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Answer = std::function<int(std::uint32_t code, const std::uint8_t* in, std::uint8_t* out, std::uint32_t outSize,
                                 std::uint32_t* returned)>;

struct Call {
  std::uint32_t code;
  Bytes in;
  std::uint32_t outSize;
};

struct Recorder {
  std::mutex mutex;
  std::vector<Call> calls;
  Answer answer;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

class RecordingDevice : public platform::Device {
 public:
  explicit RecordingDevice(Recorder& r) : r_(r) {}
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (r_.inside.fetch_add(1) != 0) r_.overlapped = true;
    // Stay inside a while so that an unserialised second request would meet this one.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    {
      std::lock_guard<std::mutex> guard(r_.mutex);
      const auto* bytes = static_cast<const std::uint8_t*>(in);
      r_.calls.push_back({code, Bytes(bytes, bytes + inSize), outSize});
    }
    int result = 0;
    if (returned) *returned = outSize;
    if (r_.answer) result = r_.answer(code, static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out),
                                      outSize, returned);
    r_.inside.fetch_sub(1);
    return result;
  }

 private:
  Recorder& r_;
};

std::uint32_t u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t u16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// A 75-byte request block laid out by hand at the literal offsets.
Bytes block(std::uint32_t type, std::uint32_t code, std::uint32_t param1, std::uint32_t param2, std::uint32_t size,
            const void* data, std::size_t total = 75) {
  Bytes b(total, 0);
  put32(&b[0], type);
  put32(&b[4], code);
  put32(&b[8], param1);
  put32(&b[12], param2);
  put32(&b[16], size);
  put64(&b[20], reinterpret_cast<std::uint64_t>(data));
  return b;
}

class HealthDeviceBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registerDevice("\\\\.\\KvnHlth", [this](int& error) {
      error = 0;
      return std::make_unique<RecordingDevice>(recorder);
    });
    device = std::make_unique<WindowsOsDevice>();
  }
  void TearDown() override {
    device.reset();
    platform::registerDevice("\\\\.\\KvnHlth", {});
  }
  bool submit(Bytes& b, std::uint32_t* actual = nullptr) { return device->submitIoctl(b.data(), actual); }

  Recorder recorder;
  std::unique_ptr<WindowsOsDevice> device;
};

TEST_F(HealthDeviceBytes, EventLogOperationsSendTheirCommandAndEntryIn288Bytes) {
  struct Case {
    std::uint32_t operation;
    std::uint32_t command;  // 0: no call
  };
  for (Case c : {Case{0, 0xE800}, Case{1, 0xE801}, Case{3, 0xE802}, Case{2, 0xE803}, Case{7, 0}, Case{4, 0}}) {
    SCOPED_TRACE(c.operation);
    recorder.calls.clear();
    recorder.answer = [](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
      put32(out + 8, 40);
      out[32] = 0x77;
      return 0;
    };
    Bytes b = block(0, c.operation, 9, 0, 0, nullptr, 331);
    b[12] = 40;  // entry length
    b[14] = 0xAB;
    b[267] = 0xCD;
    bool ok = submit(b);
    if (!c.command) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(recorder.calls.empty());
      continue;
    }
    ASSERT_EQ(recorder.calls.size(), 1u);
    const Call& call = recorder.calls[0];
    EXPECT_EQ(call.code, 0x7220Cu);
    ASSERT_EQ(call.in.size(), 288u);
    EXPECT_EQ(call.outSize, 288u);
    EXPECT_EQ(u32(&call.in[0]), c.command);
    EXPECT_EQ(u32(&call.in[4]), 0u);
    EXPECT_EQ(u32(&call.in[8]), 40u);
    EXPECT_EQ(u32(&call.in[12]), 9u);
    EXPECT_EQ(call.in[32], 40);     // the entry from block offset 12
    EXPECT_EQ(call.in[34], 0xAB);
    EXPECT_EQ(call.in[287], 0xCD);  // block offset 267
    EXPECT_TRUE(ok);
    EXPECT_EQ(b[12], 0x77);  // the reply's entry replaces the block's
  }
}

TEST_F(HealthDeviceBytes, EventLogRepliesThatRefuseOrReadNothingFail) {
  struct Case {
    std::uint8_t status;
    std::uint32_t length;
    int error;
    bool ok;
  };
  for (Case c : {Case{0, 10, 0, true}, Case{0x87, 10, 0, false}, Case{0, 0, 0, false}, Case{0, 10, 31, false}}) {
    recorder.answer = [c](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
      out[1] = c.status;
      put32(out + 8, c.length);
      out[32] = 0x55;
      return c.error;
    };
    Bytes b = block(0, 1, 0, 0, 0, nullptr, 331);
    b[12] = 0xEE;
    EXPECT_EQ(submit(b), c.ok) << int(c.status) << " " << c.length << " " << c.error;
    // A failed call leaves zeros in the entry area, a refused one the reply's bytes.
    EXPECT_EQ(b[12], c.error ? 0 : 0x55);
  }
}

TEST_F(HealthDeviceBytes, DataTablePacketCarriesCodeSizeAndParameterBytes) {
  recorder.answer = [](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
    for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
    return 0;
  };
  std::uint8_t data[13] = {};
  Bytes b = block(1, 356, 0x1203, 0x3405, 13, data);
  ASSERT_TRUE(submit(b));
  ASSERT_EQ(recorder.calls.size(), 1u);
  const Call& call = recorder.calls[0];
  EXPECT_EQ(call.code, 0x721E0u);
  ASSERT_EQ(call.in.size(), 16u);
  EXPECT_EQ(call.outSize, 1024u);
  EXPECT_EQ(u16(&call.in[0]), 356);
  EXPECT_EQ(u16(&call.in[2]), 13);
  EXPECT_EQ(call.in[8], 0x03);
  EXPECT_EQ(call.in[9], 0x05);
  for (int i : {4, 5, 6, 7, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(call.in[i], 0) << i;
  EXPECT_EQ(data[0], 0xA2);  // the data start behind the 2-byte status
  EXPECT_EQ(data[12], 0xAE);
}

TEST_F(HealthDeviceBytes, RejectedDataTableLeavesZerosAndOversizedOnesAreRefused) {
  recorder.answer = [](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
    std::memset(out, 0x5A, 64);
    return 31;
  };
  std::uint8_t data[8];
  std::memset(data, 0xFF, sizeof data);
  Bytes b = block(1, 254, 1, 0, 8, data);
  EXPECT_FALSE(submit(b));
  for (std::uint8_t d : data) EXPECT_EQ(d, 0);

  recorder.calls.clear();
  std::vector<std::uint8_t> big(1023);
  Bytes over = block(1, 254, 1, 0, 1023, big.data());
  EXPECT_FALSE(submit(over));
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(HealthDeviceBytes, SingleByteSubRequestCarriesAddressSizeAndSecondParameter) {
  struct Case {
    std::uint32_t size;
    std::uint32_t operation;
    std::uint16_t high;
    std::uint32_t status;
  };
  for (Case c : {Case{0, 518, 0x0002, 0}, Case{1, 519, 0x0102, 0}, Case{0, 518, 0x0002, 1}}) {
    recorder.calls.clear();
    Bytes sub;
    recorder.answer = [&](std::uint32_t, const std::uint8_t* in, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
      std::uint64_t address;
      std::memcpy(&address, in + 8, 8);
      const auto* p = reinterpret_cast<const std::uint8_t*>(address);
      sub.assign(p, p + u16(in + 2));
      put32(out + 2, c.status);
      put32(out + 6, 0x5C);
      return 0;
    };
    Bytes b = block(1, 1504, (2u << 16) + 1, (0x40u << 16) + 0x99, c.size, nullptr);
    bool ok = submit(b);
    EXPECT_EQ(ok, c.status == 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const Call& call = recorder.calls[0];
    EXPECT_EQ(u16(&call.in[0]), 1504);
    EXPECT_EQ(u16(&call.in[2]), 32);
    EXPECT_EQ(u32(&call.in[4]), 0u);
    ASSERT_EQ(sub.size(), 32u);
    EXPECT_EQ(u32(&sub[0]), c.operation);
    EXPECT_EQ(u16(&sub[4]), 1);       // board
    EXPECT_EQ(u16(&sub[6]), c.high);  // DIMM, and the size in the high byte of a write
    EXPECT_EQ(u32(&sub[8]), (0x40u << 16) + 0x99);  // SPD offset and value
    EXPECT_EQ(u32(&b[8]), 0x5Cu);     // param1 takes the reply's value either way
  }
}

TEST_F(HealthDeviceBytes, VariableReadSendsTheNameAndCutsTheValueToWhatWasAskedAndSent) {
  // The size line of each read goes to the write directory, never the current one (here a folder of
  // this test's own).
  testsupport::TempDir cwd("healthcwd");
  const std::string sizeLog = platform::joinPath(getWriteDirectory(), "EVactualsize.txt");
  platform::removeFile(sizeLog);
  struct Back {
    std::string previous = platform::currentDirectory();
    ~Back() { platform::changeDirectory(previous); }
  } back;
  ASSERT_TRUE(platform::changeDirectory(cwd.path));
  struct Case {
    std::uint32_t claimed;   // the length the driver reports
    std::uint32_t sent;      // value bytes it really returned
    std::uint32_t requested;
    std::uint32_t copied;
  };
  for (Case c : {Case{10, 10, 4, 4}, Case{3, 3, 8, 3}, Case{300, 12, 100, 12}}) {
    recorder.calls.clear();
    recorder.answer = [c](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t* returned) {
      put32(out + 4, c.claimed);
      for (std::uint32_t i = 0; i < c.sent; ++i) out[8 + i] = static_cast<std::uint8_t>(i + 1);
      *returned = 8 + c.sent;
      return 0;
    };
    std::uint32_t length = c.requested;
    Bytes b(c.requested + 75 + 16, 0xEE);
    std::memset(b.data(), 0, 40);
    put32(&b[0], 2);
    put32(&b[4], 1);
    put64(&b[12], reinterpret_cast<std::uint64_t>(&length));
    put32(&b[20], c.requested + 75);
    std::memcpy(&b[24], "SEVENTEENCHARSXYZ", 16);  // 16 bytes without a NUL: cut to 15
    std::uint32_t actual = c.requested;
    ASSERT_TRUE(submit(b, &actual));
    const Call& call = recorder.calls.at(0);
    EXPECT_EQ(call.code, 0x72210u);
    EXPECT_EQ(std::string(call.in.begin(), call.in.end()), std::string("SEVENTEENCHARSX\0", 16));
    EXPECT_EQ(call.outSize, 264u);
    EXPECT_EQ(actual, c.claimed);
    EXPECT_EQ(length, c.copied);
    EXPECT_EQ(b[40 + c.copied - 1], c.copied);
    EXPECT_EQ(b[40 + c.copied], 0xEE);  // nothing beyond the count
  }
  std::string lines;
  EXPECT_FALSE(platform::entryExists(cwd.file("EVactualsize.txt")));
  ASSERT_TRUE(platform::readFile(sizeLog, lines));
  EXPECT_NE(lines.find("EV name = SEVENTEENCHARSX  Actual Size = 300  Requested Size =100"), std::string::npos) << lines;
}

TEST_F(HealthDeviceBytes, VariableWriteLaysOutLengthNameAndValue) {
  std::uint32_t length = 5;
  Bytes b = block(2, 2, 0, 0, 0, nullptr, 80);
  put64(&b[12], reinterpret_cast<std::uint64_t>(&length));
  std::memcpy(&b[24], "JXHSTS", 6);
  std::memcpy(&b[40], "abcde", 5);
  ASSERT_TRUE(submit(b));
  const Call& call = recorder.calls.at(0);
  EXPECT_EQ(call.code, 0x72214u);
  ASSERT_EQ(call.in.size(), 5u + 261u);
  EXPECT_EQ(u32(&call.in[0]), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&call.in[4])), "JXHSTS");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&call.in[260]), 5), "abcde");

  // A value beyond the driver's buffer is refused; so are a missing length and other operations.
  recorder.calls.clear();
  std::vector<std::uint8_t> bigBlock(765 + 75, 0);
  length = 765;
  Bytes big = block(2, 2, 0, 0, 0, nullptr, bigBlock.size());
  put64(&big[12], reinterpret_cast<std::uint64_t>(&length));
  EXPECT_FALSE(submit(big));
  Bytes noLength = block(2, 1, 0, 0, 0, nullptr);
  std::uint32_t actual = 0;
  EXPECT_FALSE(submit(noLength, &actual));
  Bytes other = block(2, 3, 0, 0, 0, nullptr);
  put64(&other[12], reinterpret_cast<std::uint64_t>(&length));
  EXPECT_FALSE(submit(other));
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(HealthDeviceBytes, LightThresholdToolAndExtensionRequests) {
  // Light: code 0 sends 2, code 1 sends 1, anything else nothing.
  Bytes off = block(4, 0, 0, 0, 0, nullptr), on = block(4, 1, 0, 0, 0, nullptr), bad = block(4, 2, 0, 0, 0, nullptr);
  EXPECT_TRUE(submit(off));
  EXPECT_TRUE(submit(on));
  EXPECT_FALSE(submit(bad));
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].code, 0x72220u);
  EXPECT_EQ(recorder.calls[0].in, Bytes{2});
  EXPECT_EQ(recorder.calls[1].in, Bytes{1});

  // Threshold: the 17 bytes go as they are; the echo of limit and valid flag decides.
  for (bool echo : {true, false}) {
    recorder.calls.clear();
    recorder.answer = [echo](std::uint32_t, const std::uint8_t* in, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
      std::memcpy(out + 2, in, 17);
      if (!echo) out[11] = static_cast<std::uint8_t>(out[11] + 1);
      return 0;
    };
    std::uint8_t packet[17] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 72, 1};
    const Bytes sent(packet, packet + 17);
    Bytes ts = block(6, 358, 0, 0, 17, packet);
    EXPECT_EQ(submit(ts), echo);
    const Call& call = recorder.calls.at(0);
    EXPECT_EQ(call.code, 0x7223Cu);
    EXPECT_EQ(call.in, sent);
    EXPECT_EQ(packet[9], echo ? 72 : 73);  // the reply comes back into the packet either way
    EXPECT_EQ(call.outSize, 1024u);
  }
  recorder.calls.clear();
  std::uint8_t longer[18] = {};
  Bytes over = block(6, 358, 0, 0, 18, longer);
  EXPECT_FALSE(submit(over));
  EXPECT_TRUE(recorder.calls.empty());

  // Tool and extension: the reply stays with the device; a claimed length beyond it is cut to it.
  recorder.answer = [](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t outSize,
                       std::uint32_t* returned) {
    out[0] = 0x42;
    *returned = outSize + 100;
    return 0;
  };
  Bytes tool = block(7, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(submit(tool));
  EXPECT_EQ(recorder.calls.at(0).code, 0x7224Cu);
  EXPECT_EQ(recorder.calls.at(0).in, Bytes(1024, 0));
  EXPECT_EQ(u32(&tool[16]), 1024u);
  std::uint64_t reply;
  std::memcpy(&reply, &tool[20], 8);
  EXPECT_EQ(*reinterpret_cast<const std::uint8_t*>(reply), 0x42);

  std::uint8_t ask[3] = {2, 5, 0};
  Bytes sdr = block(8, 0, 0, 0, 3, ask);
  ASSERT_TRUE(submit(sdr));
  EXPECT_EQ(recorder.calls.at(1).code, 0x72260u);
  EXPECT_EQ(recorder.calls.at(1).in, (Bytes{2, 5, 0}));
}

TEST_F(HealthDeviceBytes, I2cPacketsAndRequestsOfNoKnownType) {
  struct Case {
    std::int32_t direction;
    std::int32_t indexes[4];
    std::uint8_t flags;
    std::uint16_t asked;
    bool copied;
  };
  for (Case c : {Case{0, {-1, -1, -1, -1}, 0, 1, true}, Case{1, {3, -1, 7, -1}, 5, 0, false},
                 Case{2, {0, 1, 2, 3}, 15, 1, false}}) {
    recorder.calls.clear();
    recorder.answer = [](std::uint32_t, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
      out[2] = 0x3C;  // packet byte 18
      return 0;
    };
    Bytes r(37, 0);
    put32(&r[0], 5);
    put32(&r[4], static_cast<std::uint32_t>(c.direction));
    put32(&r[8], 0x12);   // bus: low nibble 2
    put32(&r[12], 0x34);  // selector: low nibble 4
    put32(&r[16], 0xA1);
    put32(&r[20], static_cast<std::uint32_t>(c.indexes[0]));
    r[24] = 0x99;
    for (int i = 1; i < 4; ++i) put32(&r[25 + 4 * (i - 1)], static_cast<std::uint32_t>(c.indexes[i]));
    ASSERT_TRUE(submit(r));
    const Call& call = recorder.calls.at(0);
    EXPECT_EQ(call.code, 0x721E0u);
    ASSERT_EQ(call.in.size(), 16u);
    EXPECT_EQ(u16(&call.in[0]), 3001);
    EXPECT_EQ(u16(&call.in[2]), c.asked);
    EXPECT_EQ(call.outSize, c.asked + 2u);
    EXPECT_EQ(call.in[8], c.flags);
    EXPECT_EQ(call.in[9], 0x42);
    EXPECT_EQ(call.in[10], 0xA1);
    EXPECT_EQ(call.in[11], static_cast<std::uint8_t>(c.indexes[0]));
    EXPECT_EQ(call.in[12], c.direction == 1 ? 0x99 : 0);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(call.in[12 + i], static_cast<std::uint8_t>(c.indexes[i]));
    EXPECT_EQ(r[24], c.copied ? 0x3C : 0x99);
  }
  recorder.calls.clear();
  Bytes three = block(3, 0, 0, 0, 0, nullptr), nine = block(9, 0, 0, 0, 0, nullptr);
  EXPECT_FALSE(submit(three));
  EXPECT_FALSE(submit(nine));
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(HealthDeviceBytes, VersionAndPhysicalMemoryBelowFourGiB) {
  recorder.answer = [](std::uint32_t code, const std::uint8_t*, std::uint8_t* out, std::uint32_t, std::uint32_t*) {
    if (code != 0x720C8) return 0;
    const std::uint8_t v[6] = {3, 0, 4, 0, 0x10, 0x01};
    std::memcpy(out, v, 6);
    return 0;
  };
  std::uint16_t major = 0, minor = 0, build = 0;
  device->getWindowsHealthDriverVersion(major, minor, build);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(build, 0x110);
  EXPECT_EQ(recorder.calls.at(0).in.size(), 0u);
  EXPECT_EQ(recorder.calls.at(0).outSize, 79u);

  std::uint8_t buffer[16];
  ASSERT_TRUE(device->readPhysicalMemory(0xFFFF0000u, buffer, sizeof buffer));
  EXPECT_EQ(recorder.calls.at(1).code, 0x72154u);
  EXPECT_EQ(recorder.calls.at(1).in, (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(recorder.calls.at(1).outSize, 16u);
  EXPECT_FALSE(device->readPhysicalMemory(0x100000000ull, buffer, sizeof buffer));
  EXPECT_EQ(recorder.calls.size(), 2u);

  recorder.answer = [](std::uint32_t, const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t*) { return 50; };
  device->getWindowsHealthDriverVersion(major, minor, build);
  EXPECT_EQ(major + minor + build, 0);
}

// After closeHandle no request reaches the driver, and none reports success.
TEST_F(HealthDeviceBytes, RequestsOnAClosedHandleFail) {
  device->closeHandle();
  std::uint8_t buffer[16] = {};
  std::uint32_t returned = 99;
  std::string log = testsupport::debugOutputOf([&] {
    EXPECT_FALSE(device->HealthDeviceIoControl(0x720C8, nullptr, 0, buffer, sizeof buffer, &returned));
    EXPECT_FALSE(device->readPhysicalMemory(0xF0000, buffer, sizeof buffer));
  });
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(GetLastErrorCode(), 6);
  EXPECT_NE(log.find("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (6)!\n"), std::string::npos) << log;
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(HealthDeviceBytes, ThreadsReachTheDriverOneAtATime) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      WindowsOsDevice own;
      for (int i = 0; i < 25; ++i) {
        std::uint8_t data[4];
        Bytes b = block(1, 351, 0, 0, 4, data);
        own.submitIoctl(b.data(), nullptr);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(recorder.calls.size(), 100u);
  EXPECT_FALSE(recorder.overlapped);
}

}  // namespace
