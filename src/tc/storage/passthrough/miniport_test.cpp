/*
 * Exercises miniport and CSMI requests from the header bytes up to the controller searches built
 * on them. The `MiniportRequest` tests send through `AnsweringPort`, which keeps each request and
 * answers with the ReturnCode or error the test sets, so both the bytes sent and the outcome can
 * be compared. The `CsmiController` tests use `CsmiFixture`, a simulated machine whose tree is
 * edited and then put in force with `install()`. The port searches also share
 * `g_claimedScsiPorts`, which outlives a single search, so the order of the searches within a test
 * decides what each of them finds.
 */
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/miniport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "recordingdevice.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsidevice.h"
#include "vm/hardware/unprobeddevices.h"

namespace {

using csmitest::Bytes;
using csmitest::AnsweringPort;
using csmitest::CsmiFixture;
using csmitest::recordedPath;

// Takes all 8 signature bytes that follow the 4-byte header length, padding NULs included, so the
// expected string must be 8 bytes long as well.
std::string signatureOf(const Bytes& request) {
  return std::string(reinterpret_cast<const char*>(&request[4]), 8);
}

// The thrown error's text, or "" when nothing was thrown; `result` gets the answer.
template <typename F>
std::string thrownText(F f, bool& result) {
  // An empty text only says that nothing was thrown; true and false are told apart by `result`.
  // When `f` throws, the assignment never happens and `result` keeps the caller's earlier value.
  // Errors other than ZunError pass through.
  try {
    result = f();
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Driver reported problem");
    return e.text;
  }
  return "";
}

// The signatures spell out their NULs because the comparison reads 8 bytes from each literal:
// "DAZER" needs three to fill the field. Kinds 0 and 9 both take the fallback signature and its
// shorter time-out.
TEST(MiniportRequest, SignatureAndTimeOutByKind) {
  AnsweringPort port;
  const struct {
    std::uint8_t kind;
    const char* signature;
    std::uint32_t timeout;
  } cases[] = {{1, "ZAVOREZ\0", 180}, {2, "DAVEZOD\0", 180}, {3, "DAZER\0\0\0", 180}, {4, "ZIVIDUZ\0", 180},
               {5, "DIRAVAD\0", 180}, {0, "CSMIALL\0", 60},  {9, "CSMIALL\0", 60}};
  for (const auto& c : cases) {
    auto handle = platform::openDevice(recordedPath);
    // The filler is non-zero, so a header field the sender failed to write would show up as 0xEE
    // bytes.
    Bytes buffer(64, 0xEE);
    EXPECT_TRUE(storageio::sendMiniportRequest(*handle, c.kind, 7, buffer.data(), 64));
    Bytes sent = port.device.requests().back().in;
    EXPECT_EQ(signatureOf(sent), std::string(c.signature, 8)) << int(c.kind);
    EXPECT_EQ(testsupport::fieldAt(sent, 0, 4), 28u);
    EXPECT_EQ(testsupport::fieldAt(sent, 12, 4), c.timeout);
    EXPECT_EQ(testsupport::fieldAt(sent, 16, 4), 7u);
    EXPECT_EQ(testsupport::fieldAt(sent, 20, 4), 0u);
    // The length field counts the payload without the header: 64 - 28 = 36.
    EXPECT_EQ(testsupport::fieldAt(sent, 24, 4), 36u);
    // Only the header is the sender's: the payload goes as the caller left it.
    EXPECT_EQ(sent[28], 0xEE);
  }
  EXPECT_EQ(port.device.requests().front().code, csmi::ioctlScsiMiniport);
}

// The codes lie on both sides of each change of signature: 1 and 4 get CSMIALL while 0 and 5 do
// not, 10 and 11 get CSMIARY while 12 does not, and 60 stands alone between 59 and 61.
TEST(MiniportRequest, CsmiSignatureByControlCode) {
  AnsweringPort port;
  ScsiDriver driver(recordedPath);
  const struct {
    std::uint32_t code;
    const char* signature;
  } cases[] = {{0, "CSMISAS"}, {1, "CSMIALL"}, {4, "CSMIALL"}, {5, "CSMISAS"}, {10, "CSMIARY"}, {11, "CSMIARY"},
               {12, "CSMISAS"}, {59, "CSMISAS"}, {60, "CSMIPHY"}, {61, "CSMISAS"}};
  for (const auto& c : cases) {
    Bytes buffer(40, 0);
    EXPECT_TRUE(driver.SendCsmi(c.code, buffer.data(), 40));
    Bytes sent = port.device.requests().back().in;
    // These names have 7 characters, so one NUL brings them to the 8 bytes of the field.
    EXPECT_EQ(signatureOf(sent), std::string(c.signature) + '\0') << c.code;
    EXPECT_EQ(testsupport::fieldAt(sent, 12, 4), 60u);
    // The ReturnCode goes out as 1: a request that never reaches the miniport reads as failed.
    EXPECT_EQ(testsupport::fieldAt(sent, 20, 4), 1u);
  }
}

// Sends the same control code down both paths for each ReturnCode. They differ at 4 only:
// `sendMiniportRequest` returns false, while `SendCsmi` throws the security text. 0x80000000 shows
// that the code is compared unsigned, since as a signed number it would be negative and not above
// 3.
TEST(MiniportRequest, ReturnCodeByKindGivesTheResultOrTheText) {
  AnsweringPort port;
  ScsiDriver driver(recordedPath);
  const struct {
    std::uint32_t returnCode;
    const char* miniport;  // "" true, "-" false, else the thrown text
    const char* csmi;
  } cases[] = {
      {0, "", ""},
      {1, "CSMI operation failed", "CSMI operation failed"},
      {2, "Bad CSMI control code : 24", "Bad CSMI control code : 24"},
      {3, "Invalid CSMI parameter", "Invalid CSMI parameter"},
      {4, "-", "Security level is insufficient to complete the command"},
      {5, "-", "-"},
      {0x80000000u, "-", "-"},
  };
  // An empty `expected` stands for success, so the result must then be true; after a thrown text
  // the result says nothing and is not looked at.
  auto expectOutcome = [](const std::string& text, bool result, const char* expected, std::uint32_t code) {
    if (std::string(expected) == "-") {
      EXPECT_EQ(text, "") << code;
      EXPECT_FALSE(result) << code;
    } else {
      EXPECT_EQ(text, expected) << code;
      if (text.empty()) {
        EXPECT_TRUE(result) << code;
      }
    }
  };
  for (const auto& c : cases) {
    port.returnCode = c.returnCode;
    Bytes buffer(64, 0);
    auto handle = platform::openDevice(recordedPath);
    bool result = false;
    std::string text = thrownText([&] { return storageio::sendMiniportRequest(*handle, 0, 24, buffer.data(), 64); }, result);
    expectOutcome(text, result, c.miniport, c.returnCode);
    // Cleared so that a true left by the first call cannot pass for the answer of the second.
    result = false;
    text = thrownText([&] { return driver.SendCsmi(24, buffer.data(), 64); }, result);
    expectOutcome(text, result, c.csmi, c.returnCode);
  }
}

TEST(MiniportRequest, FailedControlsAndOpens) {
  AnsweringPort port;
  port.error = 31;
  auto handle = platform::openDevice(recordedPath);
  Bytes buffer(64, 0);
  bool result = true;
  EXPECT_EQ(thrownText([&] { return storageio::sendMiniportRequest(*handle, 1, 2, buffer.data(), 64); }, result),
            "DeviceIoControl error code : 31");
  // A caller that catches the error and reads the header sees the preset failure.
  ScsiDriver driver(recordedPath);
  EXPECT_EQ(thrownText([&] { return driver.SendCsmi(1, buffer.data(), 64); }, result), "DeviceIoControl error code : 31");
  // The earlier `sendMiniportRequest` on this buffer sends a ReturnCode of 0, so the 1 read here
  // was put there by `SendCsmi`.
  EXPECT_EQ(platform::readLe32(&buffer[20]), 1u);
  // Constructing the driver on a path that does not open throws nothing here; the error comes with
  // the first request.
  ScsiDriver missing("\\\\.\\SCSI42:");
  EXPECT_EQ(thrownText([&] { return missing.SendCsmi(1, buffer.data(), 64); }, result),
            "\\\\.\\SCSI42: : Cannot open driver");
}

TEST(CsmiController, ControllerInformationRecord) {
  CsmiFixture f;
  // Gives the controller a second identity: class 4 under the DIRAVAD signature, beside the class
  // 5 it reports for kind 0.
  f.csmi().vendorSignatures["DIRAVAD"] = 4;
  f.install();
  auto handle = storageio::openDeviceExclusive(csmitest::portPath);
  ASSERT_TRUE(handle);
  std::uint8_t record[storageio::controllerInfoSize];
  ASSERT_TRUE(storageio::getCsmiControllerInfo(handle.get(), record, 0));
  EXPECT_EQ(record[46], 5);
  EXPECT_EQ(record[47], 3);
  EXPECT_EQ(record[48], 7);
  EXPECT_EQ(record[49], 0);
  // Each part of the record keeps its own 28-byte header, so the status data starts at 196 + 28 =
  // 224 and the driver information at 260 + 28 = 288.
  EXPECT_EQ(platform::readLe32(record + 196 + 28), csmi::cntlrStatusGood);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 260 + 28)), "ostsas");
  // The flags lie before the status header and survive it.
  EXPECT_EQ(platform::readLe32(record + 28 + 152), csmi::cntlrSasHba);
  // The vendor's signature gets the class the controller gives it.
  ASSERT_TRUE(storageio::getCsmiControllerInfo(handle.get(), record, 5));
  EXPECT_EQ(record[46], 4);
  // A signature the controller does not answer to gives false, as a null handle does; neither
  // throws.
  EXPECT_FALSE(storageio::getCsmiControllerInfo(handle.get(), record, 2));
  EXPECT_FALSE(storageio::getCsmiControllerInfo(nullptr, record, 0));
  // The status and driver requests' failures reach the caller.
  f.csmi().returnCodes[3] = 7;
  f.install();
  try {
    storageio::getCsmiControllerInfo(handle.get(), record, 0);
    ADD_FAILURE() << "no error";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.text, "Unable to retrieve controller status");
  }
  // Replaces the whole map: the status request succeeds again and only function 1 fails.
  f.csmi().returnCodes = {{1, 9}};
  f.install();
  EXPECT_THROW(storageio::getCsmiControllerInfo(handle.get(), record, 0), ZunError);
}

TEST(CsmiController, PortSearchByClassClaimsItsPorts) {
  CsmiFixture f;
  platform::StorageController qaci = f.controller();
  qaci.port = 3;
  f.tree->controllers.push_back(qaci);
  f.tree->csmi[3].vendorSignatures["DIRAVAD"] = 4;
  // Port 3 answers class 9 outside its vendor signature, so only a search with kind 5, which sends
  // DIRAVAD, sees it as class 4.
  f.tree->csmi[3].controllerClass = 9;
  platform::StorageController second = f.controller();
  second.port = 5;
  f.tree->controllers.push_back(second);
  f.tree->csmi[5].controllerClass = 1;
  f.csmi().controllerClass = 1;
  f.install();
  std::uint16_t ports[66];
  // A marker that is neither a port nor 65535, so an entry the search did not write can be
  // recognised.
  std::fill(ports, ports + 66, 0x1234);
  // Two ports of class 1 and room for one: the search stops there and writes nothing past it.
  storageio::findScsiPortsByControllerClass(1, ports, 1, 1);
  EXPECT_EQ(ports[0], 1);
  EXPECT_EQ(ports[1], 0x1234);
  storageio::findScsiPortsByControllerClass(1, ports, 64, 1);
  // Port 5 is still to be had, so the full first search did not claim the port it had no room for.
  // Port 1 is missing because that search claimed it.
  EXPECT_EQ(ports[0], 5);
  EXPECT_EQ(ports[1], 0xFFFF);
  // Claimed ports are not returned again, whatever the class.
  storageio::findScsiPortsByControllerClass(1, ports, 64, 1);
  EXPECT_EQ(ports[0], 0xFFFF);
  storageio::findScsiPortsByControllerClass(5, ports, 64, 4);
  EXPECT_EQ(ports[0], 3);
  EXPECT_EQ(ports[63], 0xFFFF);
  // One list holds the claims of all the searches, whatever their kind or class.
  EXPECT_EQ(g_claimedScsiPorts, (std::set<std::int32_t>{1, 3, 5}));
  // No ports at all.
  platform::setMachineStorage(std::make_shared<platform::MachineStorage>());
  // With the claims gone, the empty result can only come from a machine without ports.
  g_claimedScsiPorts.clear();
  storageio::findScsiPortsByControllerClass(1, ports, 64, 1);
  EXPECT_TRUE(std::all_of(ports, ports + 64, [](std::uint16_t p) { return p == 0xFFFF; }));
}

// A port of the class whose status request fails (refused, or answered with a failure the request
// itself throws for) is skipped: the next port of the class is still found, and nothing is thrown.
TEST(CsmiController, PortSearchGoesPastAPortWhoseStatusFails) {
  // 5 makes the status request return false and 1 makes it throw; the search has to get past both.
  for (std::uint32_t code : {5u, 1u}) {
    SCOPED_TRACE(code);
    CsmiFixture f;
    // The list is process-wide: a port 5 still claimed from the round with code 5 would be passed
    // over in the round with code 1.
    g_claimedScsiPorts.clear();
    platform::StorageController second = f.controller();
    second.port = 5;
    f.tree->controllers.push_back(second);
    f.tree->csmi[5].controllerClass = 1;
    f.csmi().controllerClass = 1;
    f.csmi().returnCodes = {{csmi::getCntlrStatus, code}};
    f.install();
    std::uint16_t ports[64];
    ASSERT_NO_THROW(storageio::findScsiPortsByControllerClass(1, ports, 64, 1));
    EXPECT_EQ(ports[0], 5);
    EXPECT_EQ(ports[1], 0xFFFF);
    // The port that failed is not claimed, so it stays open to a later search.
    EXPECT_EQ(g_claimedScsiPorts, (std::set<std::int32_t>{5}));
  }
}

TEST(CsmiController, PciAddressOfAPort) {
  CsmiFixture f;
  // The starting values differ from the 7, 4 and 1 expected later, so each of the three has to be
  // written by the call.
  std::uint8_t bus = 1, device = 2, function = 3;
  // Kind 5 is not this controller's: nothing changes.
  storageio::getCsmiPciAddress(bus, device, function, 1);
  EXPECT_EQ(bus, 1);
  // The overload taking a port number asks with DIRAVAD, so the controller answers it only once
  // that signature is known to it.
  f.csmi().vendorSignatures["DIRAVAD"] = 4;
  f.controller().pciDevice = 4;
  f.controller().pciFunction = 1;
  f.install();
  storageio::getCsmiPciAddress(bus, device, function, 1);
  EXPECT_EQ(bus, 7);
  EXPECT_EQ(device, 4);
  EXPECT_EQ(function, 1);
  storageio::getCsmiPciAddress(bus, device, function, 2);
  EXPECT_EQ(bus, 7);
}

TEST(CsmiController, PhysAndTheirAttachedDrives) {
  CsmiFixture f;
  ScsiDriver driver(csmitest::portPath);
  Bytes phys(csmi::phyInfoSize, 0);
  ASSERT_EQ(CsmiSasInterface().GetPhyInfo(driver, phys.data(), csmi::phyInfoSize), 0u);
  EXPECT_EQ(phys[0], 8);
  // The entries follow a 4-byte head whose first byte is the number of phys. Within an entry the
  // attached device has its type at 36, its protocol at 39 and its big-endian SAS address at 48.
  auto phy = [&](int n) { return phys.data() + 4 + n * csmi::phyEntitySize; };
  EXPECT_EQ(phy(0)[36], csmi::endDevice);
  EXPECT_EQ(phy(0)[39], csmi::protocolSsp);
  EXPECT_EQ(storage::readBe64(phy(0) + 48), csmitest::sasDiskAddress);
  EXPECT_EQ(phy(1)[36], csmi::noDeviceAttached);
  EXPECT_EQ(phy(3)[39], csmi::protocolSata);
  // The SATA drive on phy 3 is listed under an address derived from the adapter's own, here
  // `hbaAddress` + 4.
  EXPECT_EQ(storage::readBe64(phy(3) + 48), csmitest::hbaAddress + 4);
  EXPECT_EQ(phy(3)[28], 3);
}

}  // namespace
