#include "tc/storage/arrays/qaci/qacidevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/qaci/qacifixture.h"

namespace {

using qacitest::Bytes;
using qacitest::QaciPort;
using qacitest::Reply;
using qacitest::Request;

constexpr std::uint32_t boardB = 0x3245103D;

// A controller's INQUIRY and identify answers, the rest success with the data unchanged.
void answerAsController(const Request& r, std::uint8_t* data, Reply&) {
  if (r.cdb[0] == 0x12) {
    const Bytes inquiry = csmitest::standardInquiry("ORVID", "OSR840 Array");
    std::memcpy(data, inquiry.data(), std::min(inquiry.size(), r.data.size()));
  } else if (r.cdb.size() == 10 && r.cdb[6] == 0x11) {
    platform::writeLe32(data + laci::boardId, boardB);
    data[laci::drivesPerScsiBus] = 16;
  } else if (r.cdb.size() == 10 && r.cdb[6] == 0x66) {
    data[0] = 0x81;
  }
}

std::unique_ptr<QaciDevice> hostController(QaciPort& port) {
  port.answer = answerAsController;
  return std::make_unique<QaciDevice>(qacitest::port, "QACI0");
}

TEST(QaciRequests, AHostControllerIsIdentifiedThroughItsOwnLunAddress) {
  QaciPort port;
  auto host = hostController(port);
  const auto sent = port.requests();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].cdb, (Bytes{0x27, 0, 0, 0, 0, 0, 0x11, 0x10, 0, 0}));
  EXPECT_EQ(sent[0].data.size(), 4096u);
  EXPECT_EQ(sent[0].direction, arraychannel::qaciDataIn);
  EXPECT_EQ(sent[0].timeout, 60);
  EXPECT_EQ(sent.back().cdb[6], 0x66);
  for (const Request& r : sent) EXPECT_EQ(r.lun, (Bytes{0, 0, 0, 0xC0, 0, 0, 0, 0}));
  EXPECT_EQ(host->GetModel(), "ORVID OSR840 Array");
  EXPECT_EQ(host->GetBoardId(), boardB);
  EXPECT_EQ(host->GetSubsystemInfo()[0], 0x81);
  EXPECT_EQ(host->GetDriverPath(0), csmitest::recordedPath);
  EXPECT_TRUE(host->IsDriverAttached());
}

TEST(QaciRequests, TheLaciCdbCarriesUnitBlockCommandAndLength) {
  QaciPort port;
  auto host = hostController(port);
  Bytes buffer(512);
  struct Case {
    std::uint8_t code;
    std::uint32_t block;
    std::uint8_t unit;
    std::uint32_t length;
    Bytes cdb;
  } cases[] = {
      {0x11, 0, 0, 4096, {0x27, 0, 0, 0, 0, 0, 0x11, 0x10, 0x00, 0}},
      {0x17, 0, 0, 512, {0x26, 0, 0, 0, 0, 0, 0x17, 0x02, 0x00, 0}},
      {0xA0, 0x020009, 0, 256, {0x26, 0, 0x09, 0x00, 0x02, 0, 0xA0, 0x01, 0x00, 0}},
      {0x20, 0x12345678, 3, 512, {0x27, 3, 0x78, 0x56, 0x34, 0x12, 0x20, 0x02, 0x00, 0}},
  };
  for (const Case& c : cases) {
    Bytes data(c.length);
    host->SendLaci(c.code, data.data(), c.length, c.block, 1, c.unit, ScsiDevice::dataIn);
    EXPECT_EQ(port.requests().back().cdb, c.cdb) << int(c.code);
  }
  // The direction of a write reaches the request.
  host->WriteBlocks(buffer.data(), 0, 5, 1, 512);
  EXPECT_EQ(port.requests().back().direction, arraychannel::qaciDataOut);
}

std::string failureText(QaciDevice& controller, const Bytes& cdb, std::string* caption = nullptr) {
  try {
    std::uint8_t data[64] = {};
    controller.SendScsi(cdb.data(), static_cast<std::uint32_t>(cdb.size()), data, sizeof data, ScsiDevice::dataIn);
  } catch (const ZunError& error) {
    if (caption) *caption = error.caption;
    return error.text;
  }
  return "(no error)";
}

TEST(QaciStatus, EachCommandStatusBecomesItsReport) {
  QaciPort port;
  auto host = hostController(port);
  const Bytes inquiry{0x12, 0, 0, 0, 0xF0, 0};
  struct Case {
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {2, "(no error)"},
      {3, "Data Overrun"},
      {5, "Protocol Error"},
      {6, "Hardware Error"},
      {7, "Connection Lost"},
      {8, "Command Aborted"},
      {9, "Abort Failed"},
      {10, "Unsolicited Abort"},
      {11, "Timeout: 000bh : 12h : 60"},
      {12, "Unabortable Command"},
      {13, "Unknown QACI Status: 000dh"},
      {0x1234, "Unknown QACI Status: 1234h"},
      {4, "Invalid Command: [ 12 00 00 00 f0 00 ] "},
  };
  for (const Case& c : cases) {
    port.answer = [&](const Request&, std::uint8_t*, Reply& reply) { reply.commandStatus = c.status; };
    std::string caption;
    EXPECT_EQ(failureText(*host, inquiry, &caption), c.text) << c.status;
    if (c.status != 2 && c.status != 4) {
      EXPECT_EQ(caption, "QACI driver reported problem") << c.status;
    }
  }
  // Success and underrun return the SCSI status as it came.
  port.answer = [](const Request&, std::uint8_t*, Reply& reply) { reply.scsiStatus = 0x18; };
  std::uint8_t data[8];
  EXPECT_EQ(host->SendScsi(inquiry.data(), 6, data, 8, ScsiDevice::dataIn), 0x18);
  EXPECT_EQ(host->GetScsiStatus(), 0x18);

  port.answer = [](const Request&, std::uint8_t*, Reply& reply) {
    reply.commandStatus = 4;
    reply.offenseSize = 2;
    reply.offenseNumber = 6;
    reply.offenseValue = 0xABCD;
  };
  EXPECT_EQ(failureText(*host, inquiry), "Invalid Command: [ 12 00 00 00 f0 00 ] Byte 6-8 (0000abcdh)");
}

TEST(QaciStatus, ATargetStatusDescribesTheStatusAndSenseTheControllerStored) {
  QaciPort port;
  auto host = hostController(port);
  port.answer = [](const Request&, std::uint8_t*, Reply& reply) {
    reply.commandStatus = 1;
    reply.scsiStatus = 2;
    reply.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
  };
  const std::string text = failureText(*host, {0x12, 0, 0, 0, 0xF0, 0});
  EXPECT_EQ(text.rfind(host->GetName() + ": Target Status\n", 0), 0u) << text;
  EXPECT_NE(text.find("SCSI CDB = [ 12 00 00 00 f0 00 ]"), std::string::npos) << text;
  EXPECT_NE(text.find("Sense Data = [ 70 00 05 00"), std::string::npos) << text;
  EXPECT_EQ(host->GetSenseKey(), 5);
  EXPECT_EQ(host->GetAsc(), 0x24);
}

TEST(QaciControllers, AnExternalControllerGoesThroughItsHostAndAPciOnlyOneSendsNothing) {
  QaciPort port;
  auto host = hostController(port);
  const std::uint8_t lun[8] = {0x05, 0, 0, 0x40, 0, 0, 0, 0};
  QaciDevice external("QACIEXT0", host.get(), lun);
  const Request identified = port.requests().back();
  EXPECT_EQ(identified.lun, Bytes(lun, lun + 8));
  EXPECT_EQ(identified.cdb[0], 0x12);
  EXPECT_EQ(external.GetBoardId(), boardB);
  EXPECT_EQ(external.GetParentController(), host.get());

  port.answer = [](const Request&, std::uint8_t*, Reply& reply) {
    reply.commandStatus = 1;
    reply.scsiStatus = 8;
  };
  const std::string text = failureText(external, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(text.rfind(host->GetName() + ": Target Status\n", 0), 0u) << text;
  EXPECT_EQ(port.requests().back().lun, Bytes(lun, lun + 8));

  const std::size_t before = port.device.requests().size();
  QaciDevice pciOnly("QACIPCI0", 4, 0, 0, 2);
  std::string caption;
  EXPECT_EQ(failureText(pciOnly, {0x12, 0, 0, 0, 36, 0}, &caption), pciOnly.GetName());
  EXPECT_EQ(caption, "Controller is not supported");
  EXPECT_EQ(pciOnly.GetPciSlot(), 2);
  EXPECT_EQ(pciOnly.GetPciBus(), 4);
  pciOnly.LocatePciDevice();
  EXPECT_EQ(port.device.requests().size(), before);
}

TEST(QaciLuns, TheCountIsTheListLengthInEntriesAtMost256) {
  QaciPort port;
  auto host = hostController(port);
  for (auto [length, count] : {std::pair<std::uint32_t, std::uint32_t>{16, 2}, {4096, 256}, {2048, 256},
                               {0xFFFFFFF8, 256}, {7, 0}, {0, 0}}) {
    port.answer = [&, length = length](const Request&, std::uint8_t* data, Reply&) {
      data[0] = static_cast<std::uint8_t>(length >> 24);
      data[1] = static_cast<std::uint8_t>(length >> 16);
      data[2] = static_cast<std::uint8_t>(length >> 8);
      data[3] = static_cast<std::uint8_t>(length);
    };
    Bytes list(QaciDevice::lunListSize + 1, 0xEE);
    std::uint32_t found = 99;
    host->ReportPhysicalLuns(list.data(), found);
    EXPECT_EQ(found, count) << length;
    EXPECT_EQ(list[QaciDevice::lunListSize], 0xEE);
    EXPECT_EQ(port.requests().back().cdb, (Bytes{0xC3, 0, 0, 0, 0, 0, 0, 0, 0x30, 0, 0, 0}));
    EXPECT_EQ(port.requests().back().data.size(), QaciDevice::lunListSize);
  }
  std::uint32_t found = 0;
  host->ReportLogicalLuns(host->LogicalLuns(), found);
  EXPECT_EQ(port.requests().back().cdb[0], 0xC2);
}

TEST(QaciLuns, AddressesDecodeByTheirMode) {
  struct Case {
    Bytes address;
    std::uint16_t bus, target;
  } cases[] = {{{0x01, 0, 0, 0xC0, 0, 0, 0x07, 0x45}, 5, 7},
               {{0x34, 0x12, 0, 0x4A, 0, 0, 0, 0}, 0x0A, 0x1234},
               {{0x03, 0, 0, 0x81, 0, 0, 0x09, 0x02}, 1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(QaciAddressBus(c.address.data()), c.bus);
    EXPECT_EQ(QaciAddressTarget(c.address.data()), c.target);
  }
  const std::uint8_t zeros[8] = {};
  EXPECT_FALSE(HasNonZeroByte(zeros, 8));
  EXPECT_FALSE(HasNonZeroByte(nullptr, 0));
  const std::uint8_t last[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(HasNonZeroByte(last, 8));
  EXPECT_FALSE(HasNonZeroByte(last, 7));
}

TEST(QaciVendorCommands, I2cDiagnosticsSenseReportingAndPhysGoAsTheControllerTakesThem) {
  QaciPort port;
  auto host = hostController(port);  // board 3245: a G family board
  Bytes buffer(256, 0x77);
  host->ReadWriteI2CDevice(0x26, 0xA1, buffer.data(), 256, 0x10);
  Request sent = port.requests().back();
  EXPECT_EQ(sent.cdb, (Bytes{0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD4, 0xA1}));
  EXPECT_EQ(sent.data, Bytes(256, 0));
  host->ReadWriteI2CDevice(0x27, 0xA0, buffer.data(), 0x20, 0x0102);
  sent = port.requests().back();
  EXPECT_EQ(sent.cdb, (Bytes{0x27, 0, 0x02, 0x01, 0x20, 0, 0x42, 0, 0xD4, 0xA0}));
  EXPECT_EQ(sent.direction, arraychannel::qaciDataOut);

  host->RunControllerDiagnostic(0x05, 0x0201, 0xBEEF);
  sent = port.requests().back();
  EXPECT_EQ(sent.cdb, (Bytes{0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xD1, 0x01}));
  EXPECT_EQ(sent.data, (Bytes{0x05, 0, 0x01, 0x02, 0xEF, 0xBE, 0, 0}));
  port.answer = [](const Request& r, std::uint8_t* data, Reply&) {
    if (r.cdb.size() == 10 && r.cdb[8] == 0xD3) data[1] = 0x42;
  };
  EXPECT_EQ(host->GetDiagnosticStatus(), 0x42);
  EXPECT_EQ(port.requests().back().data.size(), 260u);

  host->DisableSenseReporting();
  EXPECT_EQ(port.requests().back().cdb, (Bytes{0x27, 0, 0, 0, 0, 0, 0x98, 0, 0, 0}));
  EXPECT_EQ(port.requests().back().direction, arraychannel::qaciNoData);
  host->EnableSenseReporting();
  EXPECT_EQ(port.requests().back().cdb[6], 0x99);

  for (std::uint32_t returnCode : {0u, 3u}) {
    port.answer = [&](const Request& r, std::uint8_t* data, Reply&) {
      platform::writeLe32(data + 20, returnCode);
      data[28] = 8;
      EXPECT_EQ(r.cdb, (Bytes{0x27, 0, 0, 0, 0, 0x14, 0x68, 0x20, 0x08, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 4)), "CSMISAS");
    };
    Bytes phys(2052, 0xFF);
    EXPECT_EQ(host->GetCsmiPhyInfo(phys.data()), returnCode == 0);
    EXPECT_EQ(phys[0], returnCode == 0 ? 8 : 0xFF);
  }
}

TEST(QaciControllers, DriveNumbersCountBusesFromOneAndTheActiveOneOwnsTheVolumes) {
  QaciDevice controller;
  std::uint8_t* id = controller.IdControllerData();
  id[laci::drivesPerScsiBus] = 16;
  EXPECT_EQ(controller.GetDriveNumber(1, 5), 5);
  EXPECT_EQ(controller.GetDriveNumber(2, 0), 16);
  EXPECT_EQ(controller.GetDriveNumber(0, 5), -1);
  struct Case {
    std::uint8_t mode, status;
    bool active;
  } cases[] = {{0, 0, true}, {0, 0xFF, true}, {1, 0x04, true}, {1, 0, false}, {2, 0xFB, false}};
  for (const Case& c : cases) {
    id[106] = c.mode;
    id[107] = c.status;
    EXPECT_EQ(controller.IsActiveController(), c.active) << int(c.mode) << " " << int(c.status);
  }
}

TEST(QaciPersistence, ARestoredControllerKeepsItsKindButNotItsSataBulkFlag) {
  QaciPort port;
  auto host = hostController(port);
  auto pciOnly = std::make_unique<QaciDevice>("QACIPCI0", 4, 0, 0, 2);
  const std::uint8_t lun[8] = {0x05, 0, 0, 0x40, 0, 0, 0, 0};
  auto external = std::make_unique<QaciDevice>("QACIEXT0", host.get(), lun);
  external->SetSataBulk(true);
  host->AddExternalController(external.get());
  host->SetLunCounts(3, 2);
  host->SetWWName("50014380");
  host->PhysicalLuns()[2055] = 0x33;

  optstream out;
  out.writeObjectPointer(host.get());
  out.writeObjectPointer(pciOnly.get());
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* readHost = nullptr;
  QaciDevice* readPci = nullptr;
  in.readObjectPointer(readHost);
  in.readObjectPointer(readPci);
  std::unique_ptr<QaciDevice> restoredHost(readHost), restoredPci(readPci);
  ASSERT_NE(restoredHost, nullptr);
  ASSERT_NE(restoredPci, nullptr);
  EXPECT_FALSE(restoredPci->IsDriverAttached());
  EXPECT_TRUE(restoredHost->IsDriverAttached());
  EXPECT_EQ(restoredHost->GetWWName(), "50014380");
  EXPECT_EQ(restoredHost->GetPhysicalLunCount(), 3u);
  EXPECT_EQ(restoredHost->PhysicalLuns()[2055], 0x33);
  EXPECT_EQ(restoredHost->GetQaciDriver().GetPortNumber(), qacitest::port);
  ASSERT_EQ(restoredHost->GetExternalControllers().size(), 1u);
  std::unique_ptr<QaciDevice> restoredExternal(restoredHost->GetExternalControllers().front());
  EXPECT_EQ(restoredExternal->GetParentController(), restoredHost.get());
  EXPECT_FALSE(restoredExternal->IsSataBulk());

  // A copy finds its own world wide name and shares the external controllers.
  QaciDevice copy(*host);
  EXPECT_EQ(copy.GetWWName(), "");
  EXPECT_EQ(copy.GetExternalControllers().front(), external.get());
  EXPECT_TRUE(copy.IsSataBulk() == host->IsSataBulk());
}

TEST(QaciPersistence, ALunCountPastTheListIsRefused) {
  QaciDevice controller;
  controller.SetLunCounts(257, 0);
  optstream out;
  out.writeObjectPointer(&controller);
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* read = nullptr;
  EXPECT_THROW(in.readObjectPointer(read), std::runtime_error);
  EXPECT_EQ(read, nullptr);
}

TEST(QaciControllers, TheModelTellsAYbx2000sAsASubstring) {
  QaciPort port;
  auto host = hostController(port);
  for (auto [product, notIt] : {std::pair<const char*, bool>{"YBX2000sa", false}, {"YBX2000", true}, {"", true}}) {
    port.answer = [product = product](const Request& r, std::uint8_t* data, Reply&) {
      if (r.cdb[0] != 0x12) return;
      const Bytes inquiry = csmitest::standardInquiry("ORVID", product);
      std::memcpy(data, inquiry.data(), std::min(inquiry.size(), r.data.size()));
    };
    QaciDevice external("QACIEXT", host.get(), QaciDevice::controllerAddress);
    EXPECT_EQ(external.IsNotYBX2000s(), notIt) << product;
  }
}

}  // namespace
