/*
 * Runs the backplane's page commands against a simulated array controller and compares what was
 * sent with what came back. The fixture keeps pages by code and answers RECEIVE from them, while a
 * SEND replaces the stored page, so a test can look at either the recorded requests or the
 * resulting pages. Refusals and short transfers are set per page before the call. Page commands
 * print banners, so the tests that send them capture standard output for that time.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "common/text/zunerror.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/backplanes/backplanefixture.h"

namespace {

using qacitest::Bytes;
using qacitest::Request;

using backplanetest::controllerLun;
using backplanetest::QaciBackplaneFixture;
using backplanetest::Stdout;

// Pins down both CDBs: opcode 08h or 0Ah, page code in byte 3, length in byte 4. One banner per
// command is expected, hence the doubled text.
TEST(Backplane, PageCommandsLeaveByTheControllersOwnChannelWithTheirCdbs) {
  QaciBackplaneFixture f;
  f.pages[0x81] = {0, 0, 0, 0, 0, 0, 0, 0x0F, 0, 0, 0, 0};
  std::uint8_t alarm[12] = {};
  std::uint8_t serial[32] = {'x'};
  Stdout banners;
  EXPECT_EQ(f.backplane->ReceivePage(0x81, alarm, sizeof alarm), 0);
  EXPECT_EQ(f.backplane->SendPage(0x93, serial, sizeof serial), 0);
  const std::string banner = std::string(43, '+') + "\n" + std::string(43, '+') + "\nUsing QaciController\n";
  EXPECT_EQ(banners.take(), banner + banner);
  EXPECT_EQ(Bytes(alarm, alarm + 12), f.pages[0x81]);
  const auto sent = f.pageCommands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb, (Bytes{0x08, 0, 0, 0x81, 12, 0}));
  EXPECT_EQ(sent[0].lun, controllerLun());
  EXPECT_EQ(sent[1].cdb, (Bytes{0x0A, 0, 0, 0x93, 32, 0}));
  EXPECT_EQ(sent[1].data[0], 'x');
  // The two commands must move data in opposite directions; the CDB alone would not show a mix-up.
  EXPECT_NE(sent[0].direction, sent[1].direction);
}

// Each stored answer has three header bytes, then five data bytes starting at 40h plus the offset,
// so the buffer counts up without a gap only if the chunks land in the right places.
TEST(Backplane, TheI2CRelayReadsInChunksOfFiveAndWritesByteByByte) {
  QaciBackplaneFixture f;
  for (std::uint8_t offset : {0, 5, 10})
    f.i2cByOffset[offset] = {0x90, 0xA0, offset, std::uint8_t(0x40 + offset), std::uint8_t(0x41 + offset),
                             std::uint8_t(0x42 + offset), std::uint8_t(0x43 + offset), std::uint8_t(0x44 + offset)};
  Stdout banners;
  std::uint8_t buffer[12] = {};
  EXPECT_EQ(f.backplane->ReadI2C(0xA0, buffer, sizeof buffer), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 12), (Bytes{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B}));
  auto sent = f.pageCommands();
  ASSERT_EQ(sent.size(), 6u);
  // The full reads ask for 8 bytes, 3 of header and 5 of data; the last asks for 5, as only 2 of
  // the 12 bytes remain.
  const Bytes expected[][2] = {{{0x0A, 0, 0, 0x90, 4, 0}, {0x90, 0x02, 0xA0, 0}},
                               {{0x08, 0, 0, 0x90, 8, 0}, {}},
                               {{0x0A, 0, 0, 0x90, 4, 0}, {0x90, 0x02, 0xA0, 5}},
                               {{0x08, 0, 0, 0x90, 8, 0}, {}},
                               {{0x0A, 0, 0, 0x90, 4, 0}, {0x90, 0x02, 0xA0, 10}},
                               {{0x08, 0, 0, 0x90, 5, 0}, {}}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].cdb, expected[i][0]) << i;
    if (!expected[i][1].empty()) {
      EXPECT_EQ(Bytes(sent[i].data.begin(), sent[i].data.begin() + 4), expected[i][1]) << i;
    }
  }
  // Nothing to read, and no address: nothing is sent.
  EXPECT_EQ(f.backplane->ReadI2C(0xA0, buffer, 0), 0);
  EXPECT_EQ(f.backplane->ReadI2C(0, buffer, 4), Backplane::noAddress);
  const std::uint8_t data[3] = {7, 8, 9};
  EXPECT_EQ(f.backplane->WriteI2C(0, data, 3), Backplane::noAddress);
  // Still the six commands of the first read, so none of the three calls above sent anything.
  EXPECT_EQ(f.pageCommands().size(), 6u);

  EXPECT_EQ(f.backplane->WriteI2C(0xA2, data, 3), 0);
  sent = f.pageCommands();
  ASSERT_EQ(sent.size(), 9u);
  // The first six requests belong to the read; each later one carries the write code, the address,
  // the index and a single data byte.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[6 + i].cdb, (Bytes{0x0A, 0, 0, 0x90, 5, 0}));
    EXPECT_EQ(Bytes(sent[6 + i].data.begin(), sent[6 + i].data.begin() + 5),
              (Bytes{0x90, 0x03, 0xA2, std::uint8_t(i), data[i]}));
  }
  // A refused byte ends the write.
  f.failSendAfter = 1;
  // The fixture starts counting SENDs only once failSendAfter is set, so the first byte here is
  // accepted and the second refused.
  EXPECT_EQ(f.backplane->WriteI2C(0xA2, data, 3), Backplane::i2cWriteFailed);
  // Nine earlier commands, the accepted byte and the refused one make 11; the third byte is not
  // sent.
  EXPECT_EQ(f.pageCommands().size(), 11u);
}

// Both status bits and their combination are covered, along with a refused read, whose SCSI status
// must come back unchanged.
TEST(Backplane, ASlotLedIsSetOnlyWhereADriveIsAndTheSlotCanBeSet) {
  const struct {
    const char* what;
    std::uint8_t status;
    std::uint8_t failRead;
    std::uint8_t result;
    Bytes written;  // empty: nothing sent
  } cases[] = {
      {"drive present", 0x01, 0, 0, {4, 6, 0x01, 0xFB, 0x0B, 0x33, 0xAA, 0xBB}},
      {"empty slot", 0x00, 0, 0, {}},
      {"cannot be set", 0x80, 0, Backplane::slotCannotBeSet, {}},
      {"cannot be set, drive present", 0x81, 0, Backplane::slotCannotBeSet, {}},
      {"read refused", 0x01, 2, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QaciBackplaneFixture f;
    // State 0Bh sets only the low three bits, to 3: F8h becomes FBh and 0Dh becomes 0Bh. The bytes
    // outside the LEDs, such as AAh and BBh, must return untouched.
    f.pages[4] = {4, 6, c.status, 0xF8, 0x0D, 0x33, 0xAA, 0xBB};
    if (c.failRead) f.failing[4] = c.failRead;
    Stdout banners;
    EXPECT_EQ(f.backplane->SetSlotLed(4, 0x0B), c.result);
    const auto sent = f.pageCommands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].cdb, (Bytes{0x08, 0, 0, 4, 8, 0}));
    // One command means that the page was read and nothing was written back.
    if (c.written.empty()) {
      EXPECT_EQ(sent.size(), 1u);
    } else {
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1].cdb, (Bytes{0x0A, 0, 0, 4, 8, 0}));
      EXPECT_EQ(Bytes(sent[1].data.begin(), sent[1].data.begin() + 8), c.written);
    }
  }
}

// Slots without a stored page read as zeros, which means no drive. Slot 3 refuses its read and
// slot 9 cannot be set, yet the walk goes on to 31 and still returns 0.
TEST(Backplane, AllSlotsAreVisitedInOrderAndOnlyTheirDrivesSet) {
  QaciBackplaneFixture f;
  f.pages[0] = {0, 6, 1, 0, 0, 0, 0, 0};
  f.pages[9] = {9, 6, 0x80, 0, 0, 0, 0, 0};
  f.pages[31] = {31, 6, 1, 0, 0, 0, 0, 0};
  f.failing[3] = 2;
  Stdout banners;
  EXPECT_EQ(f.backplane->SetAllSlotLedsBlinking(), 0);
  std::vector<int> received, sent;
  // Splits the recorded commands by opcode and keeps the page code, which is the slot number for
  // these commands.
  for (const Request& r : f.pageCommands()) (r.cdb[0] == 0x08 ? received : sent).push_back(r.cdb[3]);
  std::vector<int> all(32);
  for (int i = 0; i < 32; ++i) all[i] = i;
  EXPECT_EQ(received, all);
  EXPECT_EQ(sent, (std::vector<int>{0, 31}));
}

// Covers each way to a status: a page that evaluates to 0 or to an alarm, a refused read, and a
// transfer 4 bytes short, where 8 of 12 arrive.
TEST(Backplane, TheAlarmStatusIsTheEvaluatedPageAndAnUnreadOrShortPageIsMinusOne) {
  const struct {
    const char* what;
    Bytes page;
    std::uint8_t failRead;
    std::uint32_t residual;
    int status;
  } cases[] = {
      {"no alarm", Bytes(12, 0), 0, 0, 0},
      {"over temperature", {0, 0, 0, 0x02, 0, 0, 0, 0x0F, 0, 0, 0, 0}, 0, 0, -102},
      {"refused", Bytes(12, 0), 2, 0, -1},
      // Four bytes missing would read as "no alarm": the page is not taken.
      {"short", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 4, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QaciBackplaneFixture f;
    f.pages[0x81] = c.page;
    if (c.failRead) f.failing[0x81] = c.failRead;
    if (c.residual) f.residual[0x81] = c.residual;
    Stdout banners;
    EXPECT_EQ(f.backplane->GetAlarmStatus(), c.status);
  }
}

// An external controller's commands go out through the controller it was found behind, which keeps
// what moved and the SCSI status: a whole page is taken, a short one still is not.
TEST(Backplane, BehindAnExternalControllerAWholePageIsTakenAndAShortOneIsNot) {
  const std::uint8_t entry[8] = {0x20, 0, 0, 0x40, 0, 0, 0, 0};
  const struct {
    const char* what;
    std::uint32_t residual;
    int alarm;
    std::uint8_t slot;
  } cases[] = {
      {"whole", 0, -102, 0},
      {"short", 4, -1, Backplane::shortPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QaciBackplaneFixture f;
    QaciDevice external("QACIext", f.controller.get(), entry);
    ASSERT_EQ(external.GetParentController(), f.controller.get());
    // The fixture answers page commands for one LUN only, so it must be switched to the external
    // controller's address, which these commands carry.
    f.pageLun = Bytes(external.GetAddress(), external.GetAddress() + 8);
    f.pages[0x81] = {0, 0, 0, 0x02, 0, 0, 0, 0x0F, 0, 0, 0, 0};
    f.pages[2] = {2, 6, 0x01, 0, 0, 0, 0, 0};
    // The same shortfall applies to both pages: 8 of 12 alarm bytes and 4 of 8 slot bytes arrive.
    if (c.residual) f.residual[0x81] = f.residual[2] = c.residual;
    const std::uint8_t lun[16] = {8, 0, 0, 1};
    Backplane backplane("backPlane", &external, 1, 8, 0, lun);
    Stdout banners;
    const int alarm = backplane.GetAlarmStatus();
    const std::uint8_t slot = backplane.SetSlotLed(2, 7);
    // A refused page answers the SCSI status the refusal carried.
    f.failing[0x93] = 2;
    std::uint8_t serial[32] = {};
    const std::uint8_t refused = backplane.ReceivePage(0x93, serial, sizeof serial);
    // Ends the capture before the checks, so that the message of a failing one is not swallowed
    // with the banners.
    banners.take();
    EXPECT_EQ(alarm, c.alarm);
    EXPECT_EQ(slot, c.slot);
    // A whole page is read, changed to state 7 and sent back. After a short read no SEND follows,
    // so the stored LED byte stays 0.
    EXPECT_EQ(f.pages[2][3], c.slot == 0 ? 7 : 0);
    EXPECT_EQ(refused, 2);
  }
}

// With a null adapter neither cast succeeds, so both banners appear before the error, whose text
// starts with the device's name.
TEST(Backplane, WithoutAControllerAdapterEveryPageCommandFailsAfterTheBanners) {
  Backplane backplane("backPlane", nullptr, 0, 3, 0, nullptr);
  std::uint8_t page[8] = {};
  Stdout banners;
  try {
    backplane.ReceivePage(0, page, sizeof page);
    ADD_FAILURE() << "no error";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "SCSI adapter not implemented");
    EXPECT_EQ(error.text, "backPlane: No Driver Present");
  }
  const std::string plus(43, '+');
  EXPECT_EQ(banners.take(),
            plus + "\n" + plus + "\nUsing QaciController\n" + plus + "\n" + plus + "\nQaciController did not work either\n");
  // GoogleTest allows one stdout capture at a time; this one can start because take() above ended
  // the first.
  Stdout more;
  EXPECT_EQ(backplane.GetAlarmStatus(), Backplane::alarmUnreadable);
  // GetAlarmStatus turns the error into a value, while SetSlotLed lets it through to its caller.
  EXPECT_THROW(backplane.SetSlotLed(0, 7), ZunError);
  // A plain backplane keeps no serial number.
  std::string text = "kept";
  EXPECT_EQ(backplane.WriteChassisSerialNumber("1234567890"), 0);
  EXPECT_EQ(backplane.VerifyChassisSerialNumber("1234567890"), 0);
  EXPECT_EQ(backplane.ReadChassisSerialNumber(text), 0);
  EXPECT_EQ(text, "kept");
}

// The block helpers work on the bytes passed in alone, so a default backplane without an adapter
// is enough.
TEST(Backplane, ChecksumsAssemblyTagsAndAutorevValues) {
  Backplane b;
  const struct {
    Bytes block;
    bool checksum;
    std::optional<std::size_t> tag, autorev;
  } cases[] = {
      {{0x8D, 0x73}, true, std::nullopt, std::nullopt},          // 8Dh + 73h = 256
      {{0x00, 0x00}, false, std::nullopt, std::nullopt},         // sums to 0, not a block
      {{0x0A, 0xF5, 0x01}, true, std::nullopt, std::nullopt},
      {{0x0A, 0xF5}, false, std::nullopt, std::nullopt},
      // The second 8Dh restarts the match.
      {{0x8D, 0x8D, 0x11, 0x00, 0x3D, 0x0E, 0x00, 0x41}, false, 7, std::nullopt},
      {{0x8D, 0x11, 0x00, 0x3D, 0x00, 0x0E, 0x00}, false, std::nullopt, std::nullopt},
      {{0x8D, 0x11, 0x00, 0x3D, 0x0E, 0x00, 0x41, 's', '3'}, false, 6, 8},
      {{'s', 0x8D, 0x11, 0x00, 0x3D, 0x0E, 0x00}, false, 7, std::nullopt},
  };
  // Each block goes through all three helpers, since they are independent: a block can hold a tag
  // and still fail the checksum. In the last row the 's' lies before the tag, so no autorev value
  // is found.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(b.IsChecksumValid(c.block.data(), c.block.size()), c.checksum) << i;
    EXPECT_EQ(b.FindAssemblyTag(c.block.data(), c.block.size()), c.tag) << i;
    EXPECT_EQ(b.FindAutorevValue(c.block.data(), c.block.size()), c.autorev) << i;
  }
}

}  // namespace
