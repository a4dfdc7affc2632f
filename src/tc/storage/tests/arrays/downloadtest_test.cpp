// The firmware download on the simulated QACI firmware, which keeps the image it took.
#include "tc/storage/tests/arrays/downloadtest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacisimfixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

namespace fs = std::filesystem;
using qacitest::ArrayMachine;

// Image files in a directory of their own under the agent directory (the current one).
struct Images {
  fs::path dir = fs::current_path() / ("downloadtest-" + std::to_string(::getpid()));
  Images() { fs::create_directories(dir); }
  ~Images() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return relative(name);
  }
  std::string relative(const std::string& name) const { return dir.filename().string() + "/" + name; }
};

struct Controller {
  ArrayMachine m;
  QaciDevice* device = nullptr;
  Controller() {
    m.identify();
    if (!m.qaciList.empty()) device = dynamic_cast<QaciDevice*>(m.qaciList[0]);
  }
  // The image the firmware took last, in hex; empty when none.
  std::string taken() const {
    std::string state;
    if (!platform::readMachineState(m.write.path, "qaci-6", state)) return "";
    const auto at = state.find("diagnosticFirmware ");
    if (at == std::string::npos) return "";
    const auto end = state.find('\n', at);
    return state.substr(at + 19, end == std::string::npos ? std::string::npos : end - at - 19);
  }
};

std::string hexOf(const std::string& bytes) {
  std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
  return platform::stateHexText(raw.data(), raw.size());
}

std::string command(const std::string& file) {
  return "<runTest retries='0' fileName='" + file + "'/>";
}

// Cancelled while its image is read.
class CancelledWhileReading : public DownloadTest {
 public:
  using DownloadTest::DownloadTest;

 protected:
  bool ReadImage(const std::string& path, std::string& image, std::string& reason) override {
    Cancel();
    return DownloadTest::ReadImage(path, image, reason);
  }
};

TEST(DownloadTest, EveryByteValueArrivesWhole) {
  Images images;
  std::string image(100 * 1024, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 256);
  Controller controller;
  ASSERT_NE(controller.device, nullptr);
  DownloadTest test("DownloadFirmwareTest", controller.device);
  EXPECT_EQ(storagetest::runOnce(test, command(images.write("diag.bin", image))).state, "passed");
  EXPECT_EQ(controller.taken(), hexOf(image));
  // An empty image is sent as no data (the request's smallest data room is all the firmware sees).
  DownloadTest empty("DownloadFirmwareTest", controller.device);
  EXPECT_EQ(storagetest::runOnce(empty, command(images.write("empty.bin", ""))).state, "passed");
}

TEST(DownloadTest, AnImageThatMayNotBeReadSendsNothing) {
  Images images;
  images.write("ok.bin", "firmware");
  const std::string fifo = (images.dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = images.write("big.bin", std::string(DownloadTest::maxImageBytes + 1, 'x'));
  fs::create_symlink("/etc/hostname", images.dir / "outside");
  struct Case {
    std::string file;
  } cases[] = {
      {images.relative("missing.bin")},
      {images.relative("../" + images.dir.filename().string() + "/ok.bin")},
      {images.relative("pipe")},
      {big},
      {"/etc/hostname"},
      {images.relative("outside")},
      {images.relative("")},
  };
  Controller controller;
  ASSERT_NE(controller.device, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DownloadTest test("DownloadFirmwareTest", controller.device);
    const storagetest::RunOutcome o = storagetest::runOnce(test, command(c.file));
    EXPECT_EQ(o.state, "failed");
    EXPECT_EQ(o.caption, "Could not access file");
    EXPECT_EQ(o.text.rfind("Cannot open file: " + c.file, 0), 0u) << o.text;
    EXPECT_EQ(controller.taken(), "");
  }
}

TEST(DownloadTest, ARefusedOrCancelledDownloadIsNoPass) {
  Images images;
  const std::string file = images.write("diag.bin", "firmware");
  {
    Controller refused;
    platform::StorageQaci::CommandFault fault;
    fault.status = 4;
    refused.m.array().vendorFaults[0xEF] = fault;
    ASSERT_NE(refused.device, nullptr);
    DownloadTest test("DownloadFirmwareTest", refused.device);
    EXPECT_EQ(storagetest::runOnce(test, command(file)).state, "failed");
    EXPECT_EQ(refused.taken(), "");
  }
  Controller controller;
  ASSERT_NE(controller.device, nullptr);
  CancelledWhileReading test("DownloadFirmwareTest", controller.device);
  EXPECT_EQ(storagetest::runOnce(test, command(file)).state, "canceled");
  EXPECT_EQ(controller.taken(), "");
}

TEST(DownloadTest, ItsEntryNamesTheImageFile) {
  DownloadTest test("DownloadFirmwareTest", nullptr);
  test.ResetParameters();
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Download Firmware");
  EXPECT_EQ(entry.getAttribute("singleThread"), "1");
  EXPECT_EQ(entry.getAttribute("destructive"), "0");
  const XmlObject* file = entry.selectNode("parameter[@name='fileName']");
  ASSERT_NE(file, nullptr) << entry.toString();
  EXPECT_EQ(file->getAttribute("defaultValue"), "diagfw.bin");
}

}  // namespace
