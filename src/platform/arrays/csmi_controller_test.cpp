#include <gtest/gtest.h>

#include <cstring>

#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request of `size` bytes: header with signature and function, payload zero.
Bytes request(const char* signature, std::uint32_t function, std::uint32_t size) {
  Bytes r(size, 0);
  platform::writeLe32(&r[0], 28);
  std::memcpy(&r[4], signature, std::strlen(signature));
  platform::writeLe32(&r[16], function);
  platform::writeLe32(&r[24], size - 28);
  return r;
}

// The control's error code, and the ReturnCode when it succeeded.
std::pair<int, std::uint32_t> send(Bytes r) {
  auto port = platform::openDevice("\\\\.\\SCSI2:");
  EXPECT_TRUE(port);
  if (!port) return {-1, 0};
  int error = port->control(csmi::ioctlScsiMiniport, r.data(), static_cast<std::uint32_t>(r.size()), r.data(),
                            static_cast<std::uint32_t>(r.size()), nullptr);
  return {error, error ? 0 : platform::readLe32(&r[20])};
}

TEST(CsmiMiniport, AnswersBySignatureAndFunction) {
  storagetest::StorageFixture f;
  // A controller without the interface takes no such request.
  EXPECT_EQ(send(request("CSMIALL", 1, 204)).first, 1);
  f.tree->csmi[2] = {};
  f.install();
  const struct {
    const char* what;
    Bytes r;
    std::uint32_t returnCode;
  } cases[] = {
      {"driver information", request("CSMIALL", 1, 204), 0},
      {"the RAID signature for a controller function", request("CSMIARY", 2, 208), 1},
      {"a vendor signature the controller does not know", request("DIRAVAD", 2, 208), 1},
      {"an unknown function", request("CSMISAS", 99, 64), 2},
      {"a configuration payload too short", request("CSMIALL", 2, 100), 3},
      {"a RAID set that does not exist", request("CSMIARY", 11, 200), 3},
      {"phys", request("CSMISAS", 20, 2080), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.r), std::make_pair(0, c.returnCode)) << c.what;
  // A Length past the buffer is refused before anything is read.
  Bytes bad = request("CSMIALL", 1, 204);
  platform::writeLe32(&bad[24], 4000);
  EXPECT_EQ(send(bad).first, 87);
  f.tree->csmi[2].controlError = 31;
  f.install();
  EXPECT_EQ(send(request("CSMIALL", 1, 204)).first, 31);
  // Linux has no such interface.
  f.tree->host = true;
  f.install();
  EXPECT_EQ(send(request("CSMIALL", 1, 204)).first, 1);
}

TEST(DosDeviceNames, ListAndTargets) {
  storagetest::StorageFixture f;
  char small[8];
  int error = 0;
  EXPECT_EQ(platform::queryDosDevice(nullptr, small, sizeof small, error), 0u);
  EXPECT_EQ(error, 122);
  std::vector<char> buffer(8192);
  std::uint32_t stored = platform::queryDosDevice(nullptr, buffer.data(), 8192, error);
  ASSERT_GT(stored, 0u);
  std::vector<std::string> names;
  for (std::size_t at = 0; at < stored && buffer[at]; at += names.back().size() + 1) names.emplace_back(&buffer[at]);
  EXPECT_EQ(buffer[stored - 1], 0);
  for (const char* name : {"Scsi2:", "PhysicalDrive0", "CdRom0", "A:"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // The machine has storage only: no driver of another family is listed.
  for (const char* name : {"KvnHlth", "Imb", "KvnQrb", "dazedav"})
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name;
  // A registered name whose endpoint does not open on this machine is not listed.
  platform::registerDevice("\\\\.\\OstrelAbsent", [](int& code) -> std::unique_ptr<platform::Device> {
    code = 2;
    return nullptr;
  });
  names.clear();
  stored = platform::queryDosDevice(nullptr, buffer.data(), 8192, error);
  platform::registerDevice("\\\\.\\OstrelAbsent", nullptr);
  for (std::size_t at = 0; at < stored && buffer[at]; at += names.back().size() + 1) names.emplace_back(&buffer[at]);
  EXPECT_NE(std::find(names.begin(), names.end(), "PhysicalDrive0"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "ostrelabsent"), names.end());
  ASSERT_GT(platform::queryDosDevice("physicaldrive0", buffer.data(), 8192, error), 0u);
  EXPECT_STREQ(buffer.data(), "\\Device\\Harddisk0\\DR0");
  EXPECT_EQ(platform::queryDosDevice("PhysicalDrive9", buffer.data(), 8192, error), 0u);
  EXPECT_EQ(error, 2);
}

}  // namespace
