#include "tc/storage/enclosures/sesdiagapi.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/enclosures/sesfixture.h"

namespace {

using sestest::Bytes;
using sestest::Enclosures;

void addDevices(Enclosures& e, std::uint16_t kind, int count) {
  for (int i = 0; i < count; ++i) e.devices.push_back({kind, static_cast<std::uint16_t>(0x10 + i), {}, {}, {}, {}});
}

TEST(SESDiagApi, EachOperationSendsItsCdb) {
  Enclosures e;
  addDevices(e, ses::kindEnclosure, 1);
  SESDiagApi api(e.controller.get());
  api.EnumerateEnclosures();
  ASSERT_EQ(api.GetEnclosureCount(), 1);
  std::uint8_t buffer[2048] = {};  // room for the longest transfer below (1032)
  struct Case {
    const char* name;
    std::function<void()> call;
    Bytes cdb;
    std::size_t length;
    std::uint32_t direction;
  } cases[] = {
      {"FindEnclosures", [&] { api.FindEnclosures(0xFFFF); },
       {0x26, 0, 0xFF, 0xFF, 0x06, 0, 0x42, 0, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 1024, 1},
      {"GetNextHandle", [&] { api.GetNextHandle(0x0010, 0x1006); },
       {0x26, 0, 0x10, 0x00, 0x06, 0x10, 0x42, 0, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 1024, 1},
      {"InquiryByIndex", [&] { api.InquiryByIndex(0, buffer, 512); },
       {0x26, 0, 0x10, 0, 0, 0, 0x42, 0, 0x80, 0x01, 0, 0, 0, 0, 0, 0}, 512, 1},
      {"GetWWID", [&] { api.GetWWID(0x0123, buffer, 8); },
       {0x26, 0, 0x23, 0x01, 0, 0, 0x42, 0, 0x80, 0x02, 0, 0, 0, 0, 0, 0}, 8, 1},
      {"ReadBufferByIndex", [&] { api.ReadBufferByIndex(0, 0xD0, 0x0102, buffer, 1024); },
       {0x26, 0, 0x10, 0, 0xD0, 0, 0x42, 0, 0x80, 0x10, 0x02, 0x01, 0, 0, 0, 0}, 1024, 1},
      {"WriteBufferByIndex", [&] { api.WriteBufferByIndex(0, 0x10, 4, buffer, 256); },
       {0x27, 0, 0x10, 0, 0x10, 0, 0x42, 0, 0x80, 0x10, 0x04, 0, 0, 0, 0, 0}, 256, 2},
      {"GetElementStatus", [&] { api.GetElementStatus(0, 4); },
       {0x26, 0, 0x10, 0, 0x04, 0, 0x42, 0, 0x80, 0x11, 0, 0, 0, 0, 0, 0}, 256, 1},
      {"ReadEnclosureBuffer", [&] { api.ReadEnclosureBuffer(0, 3, buffer, 1032); },
       {0x26, 0, 0x10, 0, 0x03, 0, 0x42, 0, 0x80, 0x12, 0, 0, 0, 0, 0, 0}, 1032, 1},
      {"SetEnclosureElement", [&] { api.SetEnclosureElement(0, 0x80, buffer, 8); },
       {0x27, 0, 0x10, 0, 0x80, 0, 0x42, 0, 0x80, 0x13, 0, 0, 0, 0, 0, 0}, 8, 2},
      {"GetDriveMap", [&] { api.GetDriveMap(0, buffer, 4); },
       {0x26, 0, 0x10, 0, 0, 0, 0x42, 0, 0x80, 0x14, 0, 0, 0, 0, 0, 0}, 4, 1},
      {"GetEnclosureExpanders", [&] { api.GetEnclosureExpanders(0x0030, buffer, 514); },
       {0x26, 0, 0x30, 0, 0, 0, 0x42, 0, 0x80, 0x15, 0, 0, 0, 0, 0, 0}, 514, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = e.port.requests().size();
    c.call();
    const auto requests = e.port.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().cdb, c.cdb);
    EXPECT_EQ(requests.back().data.size(), c.length);
    EXPECT_EQ(requests.back().direction, c.direction);
  }
}

TEST(SESDiagApi, EnumerationsStopAtTheEndAtSixteenAndAtAFailure) {
  struct Case {
    int devices;
    bool failFirst;
    std::uint16_t listed;
    std::size_t commands;
  } cases[] = {{0, false, 0, 1}, {3, false, 3, 4}, {20, false, 16, 16}, {5, true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    Enclosures e;
  addDevices(e, ses::kindEnclosure, c.devices);
    if (c.failFirst) e.failing[ses::nextHandle] = true;
    SESDiagApi api(e.controller.get());
    api.EnumerateEnclosures();
    EXPECT_EQ(api.GetEnclosureCount(), c.listed);
    EXPECT_EQ(e.sent.size(), c.commands);
    if (c.listed > 0) {
      EXPECT_EQ(api.GetHandle(c.listed - 1), 0x10 + c.listed - 1);
    }
    EXPECT_EQ(api.GetHandle(c.listed), 0xFFFF);
    // Index-based operations past the list send nothing.
    e.sent.clear();
    std::uint8_t buffer[512] = {};
    EXPECT_FALSE(api.InquiryByIndex(c.listed, buffer, sizeof buffer));
    EXPECT_FALSE(api.ReadBufferByIndex(c.listed, 0xD0, 0, buffer, sizeof buffer));
    EXPECT_FALSE(api.WriteBufferByIndex(c.listed, 0x10, 0, buffer, sizeof buffer));
    EXPECT_EQ(api.GetElementStatus(c.listed, 4), 0);
    EXPECT_FALSE(api.ReadEnclosureBuffer(c.listed, 4, buffer, sizeof buffer));
    EXPECT_FALSE(api.SetEnclosureElement(c.listed, 4, buffer, 4));
    EXPECT_FALSE(api.GetDriveMap(c.listed, buffer, 4));
    EXPECT_TRUE(e.sent.empty());
  }
}

TEST(SESDiagApi, AKindIsListedOnceUntilAnotherIsAskedFor) {
  Enclosures e;
  e.devices = {{ses::kindExpander, 0x20, {{ses::inquiry, Bytes(37, 0x55)}}, {}, {}, {}},
               {ses::kindExpander, 0x21, {}, {}, {}, {}},
               {ses::kindBackplane, 0x01, {{ses::inquiry, Bytes(48, 0x22)}}, {}, {}, {}}};
  SESDiagApi api(e.controller.get());
  std::uint8_t inquiry[512] = {};
  // A fresh object lists the kind first.
  ASSERT_TRUE(api.InquiryOfKind(ses::kindExpander, 0, inquiry, sizeof inquiry));
  EXPECT_EQ(inquiry[36], 0x55);
  EXPECT_EQ(api.GetEnclosureCount(), 2);
  EXPECT_EQ(e.sent.size(), 4u);  // three next-handle commands and the inquiry
  e.sent.clear();
  api.SelectDeviceKind(ses::kindExpander);
  EXPECT_TRUE(e.sent.empty());
  api.SelectDeviceKind(ses::kindBackplane);
  EXPECT_EQ(api.GetEnclosureCount(), 1);
  EXPECT_EQ(api.GetHandle(0), 0x01);
}

TEST(SESDiagApi, AFailedCommandGivesNothingAndThrownErrorsPassOn) {
  Enclosures e;
  addDevices(e, ses::kindEnclosure, 1);
  e.devices[0].counts[4] = 7;
  SESDiagApi api(e.controller.get());
  api.EnumerateEnclosures();
  EXPECT_EQ(api.GetElementStatus(0, 4), 7);
  EXPECT_EQ(api.GetElementStatus(0, 3), 0);
  e.failing[ses::elementCount] = true;
  EXPECT_EQ(api.GetElementStatus(0, 4), 0);
  e.failing[ses::nextHandle] = true;
  EXPECT_EQ(api.GetNextHandle(0xFFFF, ses::kindEnclosure), 0xFFFF);
  e.port.answer = [](const qacitest::Request&, std::uint8_t*, qacitest::Reply& reply) { reply.commandStatus = 11; };
  std::uint8_t buffer[8];
  EXPECT_THROW(api.GetWWID(0x10, buffer, sizeof buffer), ZunError);
}

TEST(SESDiagApi, ALoadedObjectHasItsControllerAndNoList) {
  Enclosures e;
  addDevices(e, ses::kindEnclosure, 2);
  SESDiagApi api(e.controller.get());
  api.EnumerateEnclosures();
  SESDiagApi assigned;
  assigned = api;
  EXPECT_EQ(assigned.GetEnclosureCount(), 2);
  EXPECT_EQ(SESDiagApi(api).GetEnclosureCount(), 0);
  optstream out;
  out.writeObjectPointer(e.controller.get());
  out.writeObject(api);
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* controller = nullptr;
  in.readObjectPointer(controller);
  std::unique_ptr<QaciDevice> owned(controller);
  SESDiagApi loaded;
  in.readObject(loaded);
  EXPECT_EQ(loaded.GetController(), controller);
  EXPECT_EQ(loaded.GetEnclosureCount(), 0);
}

}  // namespace

namespace {

TEST(SesInquiries, TheBootstrapRevisionAndTheExpanderAsicComeFromTheirDevicesInquiries) {
  Bytes backplane(48, 0);
  backplane[44] = 0x01, backplane[45] = 0x02, backplane[47] = 0x07;
  Bytes expander(37, 0);
  expander[36] = 0xB2;
  struct Case {
    const char* name;
    bool devices;
    bool thrown;
    const char* revision;
    const char* asic;  // null: no property
  } cases[] = {{"both answer", true, false, "01020007", "B2"},
               {"none of either kind", false, false, "00000000", "00"},
               {"the controller throws", true, true, "Error reading bootstrap NVRAM CRC", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Enclosures e;
    if (c.devices)
      e.devices = {{ses::kindBackplane, 0x01, {{ses::inquiry, backplane}}, {}, {}, {}},
                   {ses::kindExpander, 0x20, {{ses::inquiry, expander}}, {}, {}, {}}};
    if (c.thrown)
      e.port.answer = [](const qacitest::Request&, std::uint8_t*, qacitest::Reply& reply) { reply.commandStatus = 11; };
    EXPECT_EQ(e.controller->ReadBootstrapNvramRevision(), c.revision);
    XmlObject parent("<device/>");
    e.controller->ReadSASCtrlExpSiliconRevisions(parent);
    const auto properties = parent.selectNodes("property");
    if (!c.asic) {
      EXPECT_TRUE(properties.empty());
      continue;
    }
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0]->getAttribute("name"), "ctrlExpAsicRev");
    EXPECT_EQ(properties[0]->getAttribute("value"), c.asic);
  }
}

}  // namespace
