// The I2C family against a controller of the test's own: the binding and the entry's numbers, the
// PCA field search, the content tests, the byte tools, the identity tests and the generic device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/i2c/eepromdevice.h"
#include "tc/sysman/i2c/generici2c.h"
#include "tc/sysman/i2c/i2ctestsupport.h"
#include "tc/sysman/i2c/identitytests.h"
#include "tc/sysman/i2c/nvramtests.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/health/healthsimmachine.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/healthcontroller.h"
#include "vm/mp/tamselcontroller.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

char* ignoreReport(const char*) { return nullptr; }

// The eeprom() helper keeps one device at a time: a second call destroys the device of the first,
// so references and tests made on the earlier one must not be used afterwards. The chips belong to
// controller_ and outlive each device.
class I2c : public i2ctest::Directory {
 protected:
  void SetUp() override {
    Directory::SetUp();
    // Identification and test runs find their component through this global. It points into the
    // fixture, so TearDown sets it to null before the fixture goes.
    currentTestComponent = &component_;
    component_.SetCallback(&ignoreReport);
  }
  void TearDown() override {
    currentTestComponent = nullptr;
    Directory::TearDown();
  }
  // An EEPROM named EEPROM0 on the test's controller, its chip holding `bytes` from 0 (the rest 0).
  EEPromDevice& eeprom(const Bytes& bytes, const std::string& extra = "") {
    // The numbers are hexadecimal text, so device A4 is the chip at address A4h on bus 2. The
    // extra attributes go last, for example frueeprom='1' to make it a FRU EEPROM.
    sysconf("<APPARATUS name='EEPROM0' type='eeprom' controller='TestController' bus='2' device='A4' asic='0'"
            " byteSelect='0' andMask='0' orMask='0' writeProtectRegister='0' writeProtectBit='0'"
            " writeProtectPolarity='0' " + extra + "/>");
    device_ = std::make_unique<EEPromDevice>("EEPROM0");
    // The controller is bound before Initialize because a device that already has one keeps it;
    // the name in the entry then needs no real controller behind it.
    device_->SetController(&controller_);
    device_->Initialize();
    auto& chip = controller_.chip(2, 0xA4);
    // Chips live as long as the controller, so bytes left by an earlier case in the same test are
    // wiped first.
    chip.fill(0);
    std::copy(bytes.begin(), bytes.end(), chip.begin());
    // Loads the device's image from the chip. The logs are cleared after it, so a test that checks
    // reads or writes sees just the accesses it caused itself.
    device_->ReadImage();
    controller_.reads.clear();
    controller_.writes.clear();
    return *device_;
  }
  // The chip's image laid out from byte 0 and, from 128, the upper half's bytes.
  static Bytes image(const Bytes& lower, const Bytes& upper = {}) {
    // Bytes not given stay 0. The upper bytes are copied last and may number at most 128, since
    // the copy starts at 128 and the vector ends at 256; lower bytes past 127 would be overwritten
    // by them.
    Bytes b(256, 0);
    std::copy(lower.begin(), lower.end(), b.begin());
    std::copy(upper.begin(), upper.end(), b.begin() + 128);
    return b;
  }
  // No retries, so the result is that of a single try: "passed" or the error's text. Attributes
  // given here set the test's parameters for this run.
  std::string run(::Test& test, const std::string& attributes = "") {
    return outcome(test, "<runTest retries='0' " + attributes + "/>");
  }

  // Members are destroyed in reverse order, so the device goes before the controller it points to.
  SysManTestComponent component_;
  i2ctest::MemoryController controller_;
  std::unique_ptr<EEPromDevice> device_;
};

// Three entries cover the ways a controller name can end: a known one binds, one of an unsuitable
// class throws, and an unknown one leaves the device unbound without an error.
TEST_F(I2c, TheEntryBindsItsControllerAndGivesItsBytes) {
  sysconf("<APPARATUS name='HealthController' type='Health'/>"
          "<APPARATUS name='I2cBindTest' type='ICH'/>"
          "<APPARATUS name='I2C0' type='chip' desc='a chip' controller='healthcontroller' asic='1' bus='A0'"
          " device='a0' byteSelect='0xA0' andMask='1A0' orMask='0' writeProtectRegister='2'"
          " writeProtectBit='04' writeProtectPolarity='1' frueeprom='TRUE'/>"
          "<APPARATUS name='I2CB0' controller='IpmiController' asic='0' bus='0' device='0' byteSelect='0' andMask='0'"
          " orMask='0' writeProtectRegister='0' writeProtectBit='0' writeProtectPolarity='0' frueeprom='01'"
          " category='' class='box'/>"
          "<APPARATUS name='I2CC0' controller='NoSuchController' asic='0' bus='0' device='0' byteSelect='0'"
          " andMask='0' orMask='0' writeProtectRegister='0' writeProtectBit='0' writeProtectPolarity='0'/>");
  I2CDevice first("I2C0");
  first.Initialize();
  // The name is compared without regard to case; the factory's object is of the class the name wants.
  EXPECT_NE(dynamic_cast<HealthController*>(first.GetController()), nullptr);
  EXPECT_EQ(first.GetCaption(), "chip");
  EXPECT_EQ(first.GetDescription(), "a chip");
  // The nine numbers are read as hexadecimal, with or without 0x and in either case, and cut to
  // eight bits: a0, 0xA0 and 1A0 all give A0h, and 04 gives 4.
  const Bytes bytes{first.GetAsic(), first.GetBus(), first.GetDeviceAddress(), first.GetByteSelect(),
                    first.GetAndMask(), first.GetOrMask(), first.GetWriteProtectRegister(),
                    first.GetWriteProtectBit(), first.GetWriteProtectPolarity()};
  EXPECT_EQ(bytes, (Bytes{1, 0xA0, 0xA0, 0xA0, 0xA0, 0, 2, 4, 1}));
  EXPECT_TRUE(first.IsFruEeprom());
  // The entry has neither category nor class, so both fall back to "I2C". The second entry shows
  // that an empty category is kept as empty and not replaced.
  EXPECT_EQ(first.GetCategory(), "I2C");
  EXPECT_EQ(first.GetClassText(), "I2C");
  XmlObject element("<device/>");
  first.DoID(element, false);
  // The reported caption is the device's caption, a space and its description. With an empty
  // description the space remains, as the EEPROM identification test expects.
  EXPECT_EQ(element.getAttribute("caption"), "chip a chip");
  EXPECT_EQ(element.getAttribute("description"), "a chip");

  // The management controller is no I2C controller: a fresh device fails, a bound one keeps its own.
  I2CDevice second("I2CB0");
  try {
    second.Initialize();
    ADD_FAILURE() << "no error";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "Fail to get valid controllers");
  }
  EXPECT_EQ(second.GetCaption(), "");
  i2ctest::MemoryController own;
  // After the failed attempt the same object can be initialized again. With a controller already
  // bound, the unsuitable name in the entry is not looked up to replace it.
  second.SetController(&own);
  second.Initialize();
  EXPECT_EQ(second.GetController(), &own);
  // The value '01' does not count as true here, while 'TRUE' did in the first entry.
  EXPECT_FALSE(second.IsFruEeprom());
  EXPECT_EQ(second.GetCategory(), "");
  EXPECT_EQ(second.GetClassText(), "box");
  // Uninitialize drops the pointer but does not delete the controller, which is a local of this
  // test.
  second.Uninitialize();
  EXPECT_EQ(second.GetController(), nullptr);

  I2CDevice third("I2CC0");
  third.Initialize();
  EXPECT_EQ(third.GetController(), nullptr);
}

// A number must parse as a whole: empty text and a trailing space each fail with the parser's own
// message. The handler takes std::exception because these errors need not be a ZunError.
TEST_F(I2c, NumbersThatDoNotParseFailInitialize) {
  const struct {
    const char* bus;
    const char* error;
  } cases[] = {{"", "parselong string to parse has size 0"}, {"A0 ", "parselong invalid argument A0 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    sysconf(std::string("<APPARATUS name='I2C0' type='t' asic='0' bus='") + c.bus + "'/>");
    I2CDevice device("I2C0");
    try {
      device.Initialize();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // The caption is already set when the bus number fails, so a failed Initialize leaves the
    // device partly filled in.
    EXPECT_EQ(device.GetCaption(), "t");
  }
}

// Round trip of a device through the state stream. It is unbound first so that a null controller
// is written; the bus numbers, the FRU flag, the class text and the image must come back.
TEST_F(I2c, AnUnboundDeviceStreamsANullControllerAndItsMembers) {
  EEPromDevice& device = eeprom({0x0A, 0x03, 0x00, 0x41}, "frueeprom='1' class='x'");
  device.Uninitialize();
  optstream out;
  out.writeObjectPointer(&device);
  iptstream in(out.buffer(), iptstream::memory);
  EEPromDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  // The stream creates the object and hands it over, so the test has to delete it.
  std::unique_ptr<EEPromDevice> owned(back);
  EXPECT_EQ(back->GetController(), nullptr);
  EXPECT_EQ(back->GetBus(), 2);
  EXPECT_EQ(back->GetDeviceAddress(), 0xA4);
  EXPECT_TRUE(back->IsFruEeprom());
  EXPECT_EQ(back->GetClassText(), "x");
  EXPECT_EQ(Bytes(back->GetImage(), back->GetImage() + 4), (Bytes{0x0A, 0x03, 0x00, 0x41}));
}

TEST_F(I2c, AStateWithAnImageOfAnotherSizeIsRefusedWhole) {
  EEPromDevice& device = eeprom({0x0A});
  device.Uninitialize();
  optstream out;
  out.writeObjectPointer(&device);
  // The image is the last thing in the stream. With 16 bytes for the two 8-byte size words before
  // it, the first word starts 272 bytes from the end.
  std::string bytes = out.buffer();
  // The two size words stand just before the 256 image bytes at the end.
  const std::size_t sizes = bytes.size() - 256 - 16;
  for (std::uint64_t size : {std::uint64_t{257}, std::uint64_t{0}}) {
    std::string damaged = bytes;
    std::memcpy(&damaged[sizes], &size, 8);
    std::memcpy(&damaged[sizes + 8], &size, 8);
    // With one more byte the stream really holds 257 image bytes, so the refusal must come from
    // the size itself and not from running out of input.
    if (size == 257) damaged += '\x55';
    iptstream in(damaged, iptstream::memory);
    EEPromDevice* back = nullptr;
    EXPECT_THROW(in.readObjectPointer(back), std::exception) << size;
  }
}

// In these images a byte with bit 7 set starts a long item: the low seven bits are the tag, two
// length bytes follow, and the data begins three bytes on. 8Eh is tag 14, 8Fh tag 15, BDh tag 61.
// Otherwise the item is short: 13h is tag 16 (the byte without its low three bits) with length 3,
// and its data begins one byte on.
TEST_F(I2c, FindTagWalksTheItemsOfItsHalf) {
  const struct {
    const char* name;
    Bytes lower;
    Bytes upper;
    std::uint8_t tag;
    bool found;
    int offset, length;
  } cases[] = {
      {"a short item after the header", {0x0A, 3, 0, 0x13, 'A', 'B', 'C'}, {}, 16, true, 4, 3},
      {"14 is no short tag", {0x0A, 3, 0, 0x73}, {}, 14, false, 0, 0},
      {"a long item, high length ignored", {0x0A, 3, 0, 0x8E, 5, 1}, {}, 14, true, 6, 5},
      {"inside a long group", {0x0A, 3, 0, 0x8D, 0x20, 0, 0x8E, 4, 0}, {}, 14, true, 9, 4},
      {"an end item stops", {0x0A, 3, 0, 0x78, 0x8E, 4, 0}, {}, 14, false, 0, 0},
      {"a short group's inner tag", {0x0A, 3, 0, 0x6A, 0x04, 'x', 'y'}, {}, 4, true, 5, 2},
      {"a tag of no half", {0x0A, 3, 0, 0x85, 2, 0}, {}, 5, false, 0, 0},
      {"the upper half", {}, {0x8F, 3, 0, 'P', 'N', '1'}, 15, true, 131, 3},
      {"board serial in a group", {}, {0xBD, 2, 0, 0xBD, 3, 0, 'S', 'N', '1'}, 61, true, 131, 2},
  };
  // Traced from the table: 8Eh at 3 with length bytes 5 and 1 gives data at 6 and length 5. A long
  // group 8Dh at 3 is entered, not skipped, so the 8Eh at 6 is found with data at 9. When BDh
  // stands at 128 and again at 131, the outer one wins, with offset 131 and length 2. Tag 5 is not
  // found even though 85h is present, because it belongs to neither half.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = image(c.lower, c.upper);
    const pca::Field f = pca::FindTag(b.data(), b.size(), c.tag);
    EXPECT_EQ(f.found, c.found);
    // Offset and length mean something just for a found field, so they are not compared otherwise.
    if (f.found) {
      EXPECT_EQ(f.offset, c.offset);
      EXPECT_EQ(f.length, c.length);
    }
  }
  // Data starting in the last two bytes of a half is no field; an image under 256 bytes has none.
  Bytes lowerLimit(256, 0);
  // 0x00 items (tag 0, length 0) step one byte each, up to the item at 126: data at 127.
  lowerLimit[126] = 0x11;
  EXPECT_FALSE(pca::FindTag(lowerLimit.data(), 256, 16).found);
  lowerLimit[126] = 0;
  // One byte lower, 11h at 125 puts its data at 126, the last start the lower half allows. The
  // same bytes announced as 255 long give no field.
  lowerLimit[125] = 0x11;
  EXPECT_TRUE(pca::FindTag(lowerLimit.data(), 256, 16).found);
  EXPECT_FALSE(pca::FindTag(lowerLimit.data(), 255, 16).found);
  // A long item in the last byte of the image has no header there.
  Bytes upperEnd(256, 0);
  // Reading the two length bytes of this item would go to 256 and 257, past the image.
  upperEnd[255] = 0x8F;
  EXPECT_FALSE(pca::FindTag(upperEnd.data(), 256, 15).found);
}

// The marker must be 0Ah and the revision, high byte first, at least the minimum: 02FFh is below
// 0300h and 0410h is above it.
TEST_F(I2c, TheHeaderIsReadFromTheChip) {
  const struct {
    Bytes header;
    bool lacks;
  } cases[] = {{{0x0A, 0x03, 0x00}, false}, {{0x0A, 0x04, 0x10}, false}, {{0x0A, 0x02, 0xFF}, true},
               {{0x0B, 0x03, 0x00}, true}};
  for (const auto& c : cases) {
    EEPromDevice& device = eeprom({});
    // The header goes to the chip after eeprom() has loaded an image of zeros. An answer taken
    // from the image would therefore report a missing header each time.
    std::copy(c.header.begin(), c.header.end(), controller_.chip(2, 0xA4).begin());
    EXPECT_EQ(device.LacksPcaHeader(0x0300), c.lacks);
    // Exactly bytes 0, 1 and 2 are read, in that order, even when the marker is already wrong.
    EXPECT_EQ(controller_.reads, (Bytes{0, 1, 2}));
  }
  // This device was never initialized and has no controller; the question must be answered without
  // a bus access.
  EEPromDevice unbound("EEPROM");
  EXPECT_FALSE(unbound.LacksPcaHeader(0x0300));
}

// Two checksum rules are covered. With a PCA header the upper half's bytes must add up to 0 modulo
// 256; without one, their sum is compared with the 16-bit word in the last two bytes.
TEST_F(I2c, TheChecksumTestJudgesTheUpperHalf) {
  auto upper = [](std::uint8_t fill, std::uint8_t last) {
    Bytes u(128, 0);
    // 124 bytes of 1 add up to 7Ch. With 84h as the next byte the sum is 100h, so 0 in eight bits;
    // with 85h it is 1 and the test fails.
    for (int i = 0; i < 124; ++i) u[i] = fill;
    u[124] = last;
    return u;
  };
  Bytes plainUpper = upper(0, 0);
  // 12h and 22h make 34h, stored high byte first as 00 34 at 254 and 255. Swapped, the word reads
  // 3400h and no longer matches.
  plainUpper[0] = 0x12, plainUpper[1] = 0x22;  // 0x34 in all
  plainUpper[126] = 0x00, plainUpper[127] = 0x34;
  Bytes swapped = plainUpper;
  swapped[126] = 0x34, swapped[127] = 0x00;
  const struct {
    const char* name;
    Bytes bytes;
    const char* outcome;
  } cases[] = {
      {"PCA: the sum is 0 modulo 256", image({0x0A, 3, 0}, upper(1, 0x84)), "passed"},
      {"PCA: off by one", image({0x0A, 3, 0}, upper(1, 0x85)), "EEPROM checksum is incorrect"},
      {"PCA: a blank upper half", image({0x0A, 3, 0}), "EEPROM checksum is incorrect"},
      {"no header: the word at 254", image({0x0B}, plainUpper), "passed"},
      {"no header: the word swapped", image({0x0B}, swapped), "EEPROM checksum is incorrect"},
      {"no header, blank: the older word sums of zeros", image({}), "passed"},
  };
  // A blank upper half also sums to 0, yet it fails when the PCA header is present; without a
  // header the same zeros pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckSumTest test(&eeprom(c.bytes));
    EXPECT_EQ(run(test), c.outcome);
  }
}

// Each image goes through both tests, because an old revision must fail the serial number test as
// well, before its field is looked at.
TEST_F(I2c, RevisionAndSerialNumberTests) {
  const Bytes header{0x0A, 3, 0};
  // Places the tag 14 item right after the header: 8Eh at 3, the length at 4 and 5, the field from
  // 6. The length is given separately, so it can exceed the bytes supplied; the rest of the field
  // is then zeros.
  auto serial = [&](Bytes field, std::uint8_t length) {
    Bytes lower = header;
    lower.push_back(0x8E);
    lower.push_back(length);
    lower.push_back(0);
    lower.insert(lower.end(), field.begin(), field.end());
    return image(lower);
  };
  const struct {
    const char* name;
    Bytes bytes;
    const char* revision;
    const char* serial;
  } cases[] = {
      {"a serial number", serial({'A', 'B', 'C'}, 12), "passed", "passed"},
      {"twelve zeros", serial({}, 12), "passed", "Serial number field is blank"},
      {"length 32", serial({'A', 'B', 'C'}, 32), "passed", "Serial number field is blank"},
      {"bytes that sum to 256", serial({0x80, 0x80}, 12), "passed", "Serial number field is blank"},
      {"no field", image(header), "passed", "PCA TAG not found in EEPROM contents"},
      {"old revision", image({0x0A, 2, 0xFF, 0x8E, 12, 0, 'A'}), "PCA revision does not match.",
       "PCA revision incorrect."},
  };
  // Two bytes of 80h add up to 256, which is 0 in eight bits, and are judged blank although
  // neither is zero. A field of length 32 is judged blank even when it starts with ABC.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EEPromDevice& device = eeprom(c.bytes);
    PcaRevisionTest revision(&device);
    SerialNumberNonZeroTest nonZero(&device);
    EXPECT_EQ(run(revision), c.revision);
    EXPECT_EQ(run(nonZero), c.serial);
  }
}

TEST_F(I2c, IdentificationReportsThePcaFieldsAndChoosesTheTests) {
  // The management processor's function first on the bus, its memory BAR with its flag bits set.
  healthtest::Machine machine(
      "<machine><kernelDriver/><pci><function bus='0' device='0' function='0' config='10 0E 04 B2 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 0C 00 00 FE'/></pci><physicalMemory><region address='0xFE000100' "
      "bytes='00 00 00 00 00 00 00 00 85 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 22'/></physicalMemory></machine>");
  drivertest::runKernelDriver();
  // Tag 14 stands at 3 with its text at 6 to 9, and the short item 13h at 10 holds the three bytes
  // of tag 16 from 11.
  Bytes lower{0x0A, 3, 0, 0x8E, 4, 0, 'C', 'S', 'N', '1', 0x13, 'S', 'K', 'U'};
  // The part number at 128 has length 3 but begins with a zero byte, so its text is empty and it
  // is reported as not programmed. The board serial at 134 has length 0 and appears in no
  // property; 91h at 137 is tag 17 with "SP".
  Bytes upper{0x8F, 3, 0, 0, 'x', 'y', 0xBD, 0, 0, 0x91, 2, 0, 'S', 'P'};
  EEPromDevice& device = eeprom(image(lower, upper));
  XmlObject element("<device/>");
  device.DoID(element, false);
  std::vector<std::string> properties, tests;
  for (auto it = element.childBegin(); it != element.childEnd(); ++it) {
    if (it->getName() == "property") properties.push_back(it->getAttribute("name") + "=" + it->getAttribute("value"));
  }
  EXPECT_EQ(properties, (std::vector<std::string>{"ChassisSerialNumber=CSN1", "SystemSKUNumber=SKU",
                                                  "PCAPartNumber=Not programmed (blank)", "PCASparesPartNumber=SP"}));
  EXPECT_EQ(element.getAttribute("caption"), "EEPROM ");
  for (const ::Test* t : device.GetTests()) tests.push_back(t->GetName());
  // The reset toggled bit 7 of the registers at the masked base and put them back.
  std::string physical;
  platform::readMachineState(platform::currentWriteDirectory(), "physical-memory", physical);
  // The BAR holds FE00000Ch; without its low flag bits the base is FE000000h. The register at 108h
  // started as 85h and ends as 05h, so bit 7 is left clear. The one at 118h had it clear and ends
  // as the same 22h.
  EXPECT_NE(physical.find("fe000108 05\n"), std::string::npos) << physical;
  EXPECT_NE(physical.find("fe000118 22\n"), std::string::npos) << physical;
  EXPECT_EQ(physical.find("fe00010c"), std::string::npos) << physical;
  // The order is that in which identification adds the tests. The four after the checksum test
  // depend on the PCA header, as the image without a marker below shows.
  EXPECT_EQ(tests, (std::vector<std::string>{"CheckSumTest", "PcaRevisionTest", "AutoRevVersionTest",
                                             "SerialNumberNonZeroTest", "FbtTrackingTest", "EepromWriteByte",
                                             "EepromReadByte", "NvramDump"}));
  // Factory mode adds one test at the end, making nine. It is switched off again before the later
  // identifications, whose expected lists are those of normal mode.
  factory(true);
  EEPromDevice& inFactory = eeprom(image(lower));
  XmlObject second("<device/>");
  inFactory.DoID(second, false);
  EXPECT_EQ(inFactory.GetTests().size(), 9u);
  EXPECT_EQ(inFactory.GetTests().back()->GetName(), "PcaSerialNumberTest");
  factory(false);

  // Without the marker just the checksum test and the byte tools remain.
  EEPromDevice& plain = eeprom(image({0x0B}));
  XmlObject third("<device/>");
  plain.DoID(third, false);
  tests.clear();
  for (const ::Test* t : plain.GetTests()) tests.push_back(t->GetName());
  EXPECT_EQ(tests, (std::vector<std::string>{"CheckSumTest", "EepromWriteByte", "EepromReadByte", "NvramDump"}));

  // The FRU flag outweighs the PCA header in the same image: the programming test is the sole one
  // offered.
  EEPromDevice& fru = eeprom(image(lower), "frueeprom='1'");
  XmlObject fourth("<device/>");
  fru.DoID(fourth, false);
  ASSERT_EQ(fru.GetTests().size(), 1u);
  EXPECT_EQ(fru.GetTests().front()->GetName(), "FRUSerialNumberProgramming");

  // A chip that does not answer is reported without tests.
  controller_.present = false;
  EEPromDevice& absent = eeprom(image(lower));
  XmlObject fifth("<device caption='Device'/>");
  // The caption given beforehand survives, so identification leaves the element's caption alone
  // when the chip is absent.
  absent.DoID(fifth, false);
  EXPECT_TRUE(absent.GetTests().empty());
  EXPECT_EQ(fifth.getAttribute("caption"), "Device");
}

// The counting image makes each byte equal to its offset, so a misplaced byte shows at once in the
// dump.
TEST_F(I2c, ByteToolsReadWriteAndDump) {
  Bytes counting(256);
  for (int i = 0; i < 256; ++i) counting[i] = static_cast<std::uint8_t>(i);
  EEPromDevice& device = eeprom(counting);
  const std::string text = nvram::DumpText(device.GetImage(), 256);
  EXPECT_EQ(text.substr(0, 9), "00 01 02 ");
  // A byte takes three characters, so 0Fh, the sixteenth, starts at 45. The 14 dashes after it
  // close the row, and the next row follows without a line break.
  EXPECT_EQ(text.substr(45, 17), "0F --------------");
  EXPECT_EQ(text.substr(text.size() - 17), "FF --------------");
  EXPECT_EQ(text.find('\n'), std::string::npos);

  EepromWriteByte write(&device);
  // The offset text 'g5' ends up as 5, and 1FF is cut to FFh. The log must hold this one write and
  // no other.
  EXPECT_EQ(run(write, "offset='g5' byte='1FF'"), "passed");
  EXPECT_EQ(controller_.writes, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{5, 0xFF}}));
  // The controller now drops the data, so the tool can notice it only by reading the byte back.
  // The failing write further down is an error of the controller itself, whose text is not
  // checked.
  controller_.ignoreWrites = true;
  EXPECT_EQ(run(write, "offset='10' byte='3'"), nvram::writeMismatch);
  controller_.ignoreWrites = false;
  controller_.failWrites = {0x20};
  EXPECT_NE(run(write, "offset='20' byte='3'"), "passed");
}

// A cancel at the scan question ends the run canceled: its empty answer was judged too short and logged.
TEST_F(I2c, ACancelAtTheSerialNumberScanEndsTheRunUnjudged) {
  SerialNumberTest test(&eeprom(image({0x0A, 3, 0})));
  operatorfixture::Operator op(component_);
  op.type({""});
  // The cancel arrives while the question is still open, before the empty answer is returned. The
  // single entry in the list of questions shows that it is not asked again.
  op.onQuestion = [&] { test.Cancel(); };
  EXPECT_EQ(run(test), "canceled");
  EXPECT_EQ(op.questions, std::vector<std::string>{"Please Scan SerialNumber"});
}

// The bytes from 129 hold 73h 05 73h 01, and the version found is 5: a required 5 passes and 6
// does not, so the first 73h counts and not the second. A required 256 passes too; its low eight
// bits are 0.
TEST_F(I2c, AutoRevAndBoardSerialTests) {
  EEPromDevice& device = eeprom(image({0x0A, 3, 0}, {0x20, 0x73, 0x05, 0x73, 0x01}));
  const struct {
    const char* revision;
    const char* outcome;
  } cases[] = {{"5", "passed"}, {"6", "AutoRev version is too low"}, {"256", "passed"}};
  for (const auto& c : cases) {
    AutoRevVersionTest test(&device);
    EXPECT_EQ(run(test, std::string("Revision='") + c.revision + "'"), c.outcome) << c.revision;
  }
  // No marker: the try does not pass, and with no error of its own.
  AutoRevVersionTest noMarker(&eeprom(image({0x0A, 3, 0})));
  EXPECT_EQ(run(noMarker), "Missing Error Description");

  // From here on the earlier device no longer exists. The board serial's item is at 128, with its
  // six characters from 131.
  EEPromDevice& board = eeprom(image({0x0A, 3, 0}, {0xBD, 6, 0, 'B', 'S', 'N', '0', '0', '1'}));
  PcaSerialNumberTest pcaSerial(&board);
  EXPECT_EQ(run(pcaSerial), "passed");
  std::string written;
  ASSERT_TRUE(platform::readFile("sn.txt", written));
  // The file holds the bare number, with no line end added.
  EXPECT_EQ(written, "BSN001");
  std::filesystem::create_directory("out");
  // A separator is put between the folder and the file name here, unlike in the FRU programming
  // test, where the path is used as a plain prefix.
  EXPECT_EQ(run(pcaSerial, "path='out'"), "passed");
  EXPECT_TRUE(platform::readFile("out/sn.txt", written));
  // A relative name is the write directory's, wherever the host runs.
  {
    const testsupport::TempWriteDir elsewhere("i2cwrite");
    // The file from the first run is removed, so finding none at the end proves that this run
    // wrote to the temporary write directory alone.
    std::filesystem::remove("sn.txt");
    EXPECT_EQ(run(pcaSerial), "passed");
    EXPECT_TRUE(platform::readFile(elsewhere.path + "/sn.txt", written));
    EXPECT_EQ(written, "BSN001");
    EXPECT_FALSE(std::filesystem::exists("sn.txt"));
  }
  // The failures name the file the operator's path gave.
  EXPECT_EQ(run(pcaSerial, "path='" + std::string(41, 'd') + "'"),
            "File open failed / " + std::string(41, 'd') +
                "/sn.txt cannot be opened: the path parameter holds more than 40 characters");
  // A folder that does not exist is not created; the failure gives the full path that was tried.
  EXPECT_EQ(run(pcaSerial, "path='missing'"), "File open failed / " + dir_.file("missing/sn.txt") + " cannot be written");
  // The operator's folder does not take the file out of the places a named file may lie. Straight under
  // /tmp (an absolute prefix), so that a long TMPDIR does not make the path pass the parameter's 40
  // characters and fail for its length instead.
  const testsupport::TempDir outside("/tmp/pcaout");
  EXPECT_EQ(run(pcaSerial, "path='" + outside.path + "'"),
            "File open failed / " + outside.path + "/sn.txt: the file must lie in " + namedFileWritePlacesText);
  EXPECT_FALSE(std::filesystem::exists(outside.path + "/sn.txt"));
  EXPECT_EQ(run(pcaSerial, "path='out/../..'"), "File open failed / out/../../sn.txt: a file name may not contain a \"..\" step");
  PcaSerialNumberTest blank(&eeprom(image({0x0A, 3, 0}, {0xBD, 3, 0, 0, 'X'})));
  // The field has length 3, but its first byte is zero, so its text is empty despite the X behind
  // it. A field of length 0 fails differently, without an error text of its own.
  EXPECT_EQ(run(blank), "Serial number field is blank");
  PcaSerialNumberTest empty(&eeprom(image({0x0A, 3, 0}, {0xBD, 0, 0})));
  EXPECT_EQ(run(empty), "Missing Error Description");
}

// The serial number file is replaced whole: a write that stops part way (here at the file size limit)
// leaves the one before it, never the first bytes of the new serial number.
TEST_F(I2c, ABoardSerialFileThatCannotBeWrittenWholeKeepsTheOldOne) {
  EEPromDevice& board = eeprom(image({0x0A, 3, 0}, {0xBD, 6, 0, 'B', 'S', 'N', '0', '0', '1'}));
  testsupport::writeTextFile(dir_.file("sn.txt"), "OLDSERIAL");
  // Runs in the child process that EXPECT_EXIT starts, so neither the file size limit nor the exit
  // reaches the other tests. Three bytes are fewer than the six of the serial number, so the write
  // must stop part way.
  auto writeBeyondTheLimit = [&] {
    struct rlimit limit = {3, 3};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // By default a write past the limit ends the process with a signal. The child has to live on
    // to see the failure and look at the old file.
    platform::letOversizedWritesFail();
    PcaSerialNumberTest test(&board);
    const std::string result = run(test);
    std::string kept;
    platform::readFile(dir_.file("sn.txt"), kept);
    std::fprintf(stderr, "%s; sn.txt holds %s\n", result.c_str(), kept.c_str());
    // Both conditions are folded into the exit code, the one result the parent can check: the run
    // must report the failed file and the old text must be intact.
    std::exit(result.rfind("File open failed / ", 0) == 0 && kept == "OLDSERIAL" ? 0 : 1);
  };
  EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(I2c, FruSerialProgrammingWritesBothCopiesAndTheChecksums) {
  EEPromDevice& device = eeprom({}, "frueeprom='1'");
  auto& chip = controller_.chip(2, 0xA4);
  // Fills both areas with varied bytes, such as 24 at offset 40 (280 cut to eight bits), so the
  // sums come out as 0 only if the checksums are really computed.
  for (int i = 16; i < 180; ++i) chip[i] = static_cast<std::uint8_t>(i * 7);
  testsupport::writeTextFile(dir_.file("sn.txt"), "CZJ1234567AB\nP1234A\n");
  FruSerialNumberProgramming test(&device);
  EXPECT_EQ(run(test), "passed");
  // The file's first line goes to two places, 26 and 166, and its second line to 142.
  EXPECT_EQ(std::string(chip.begin() + 26, chip.begin() + 38), "CZJ1234567AB");
  EXPECT_EQ(std::string(chip.begin() + 166, chip.begin() + 178), "CZJ1234567AB");
  EXPECT_EQ(std::string(chip.begin() + 142, chip.begin() + 148), "P1234A");
  auto sum = [&](int from, int to) {
    std::uint8_t s = 0;
    for (int i = from; i <= to; ++i) s = static_cast<std::uint8_t>(s + chip[i]);
    return s;
  };
  // Each range includes its own checksum byte, so it adds up to 0. The range 165 to 179 is
  // different: its checksum lies outside it, at 163, and so inside 160 to 164. Byte 163 must
  // therefore be settled before the checksum of that range.
  EXPECT_EQ(sum(16, 55), 0);
  EXPECT_EQ(sum(120, 159), 0);
  EXPECT_EQ(sum(160, 164), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(sum(165, 179) + chip[163]), 0);

  std::filesystem::create_directory("fixture");
  testsupport::writeTextFile(dir_.file("fixture/sn.txt"), "SHORT\n");
  EXPECT_EQ(run(test, "path='fixture/'"), "passed");
  // The line end is stored as part of the short number and zeros follow. Byte 32 held the '4' of
  // the previous number, so the remainder of the old text has to be overwritten.
  EXPECT_EQ(std::string(chip.begin() + 26, chip.begin() + 33), std::string("SHORT\n\0", 7));
  // No separator is put in: "fixture" names fixturesn.txt, looked for in the write directory, then beside the
  // programs; the failure names both places.
  EXPECT_EQ(run(test, "path='fixture'"), "File open failed / " + dir_.file("fixturesn.txt") + " or " +
                                             joinPath(getExecutableDirectory(), "fixturesn.txt") + " cannot be read");
  // An absolute path is tried just where it points; the message names no second place beside the
  // programs.
  EXPECT_EQ(run(test, "path='/absent-ostrel/'"), "File open failed / /absent-ostrel/sn.txt cannot be read");
  EXPECT_EQ(run(test, "path='" + std::string(34, 'p') + "'"),
            "File open failed / " + std::string(34, 'p') +
                "sn.txt cannot be opened: the path parameter holds more than 33 characters");
}

// The operator's sn.txt is a file named from outside: a link at its name, a folder out of the allowed
// places or a directory is refused by name and the chip keeps its bytes; an empty file is a blank serial.
TEST_F(I2c, FruSerialProgrammingReadsTheOperatorsFileUnderTheNamedFileRule) {
  EEPromDevice& device = eeprom({}, "frueeprom='1'");
  FruSerialNumberProgramming test(&device);
  // Straight under /tmp, so that the path stays within the parameter's 33 characters.
  const testsupport::TempDir outside("/tmp/fruin");
  // The content is a valid serial number and SKU, so a refusal can come only from where the file
  // lies or how it is reached.
  testsupport::writeTextFile(outside.path + "/sn.txt", "OUTSIDE12345\nSKU999\n");
  std::filesystem::create_directory("linked");
  std::filesystem::create_symlink(outside.path + "/sn.txt", dir_.file("linked/sn.txt"));
  std::filesystem::create_directories("folder/sn.txt");
  std::filesystem::create_directory("blank");
  testsupport::writeTextFile(dir_.file("blank/sn.txt"), "");
  const std::string notIn = std::string(" cannot be read: not in ") + namedFilePlacesText;
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"linked/", "File open failed / " + dir_.file("linked/sn.txt") + " cannot be read: a symbolic link, which is not followed"},
      {outside.path + "/", "File open failed / " + outside.path + "/sn.txt" + notIn},
      {"folder/", "File open failed / " + dir_.file("folder/sn.txt") + " cannot be read: a directory, not a file"},
      {"blank/", "passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    controller_.writes.clear();
    EXPECT_EQ(run(test, "path='" + c.path + "'"), c.expected);
    // A refused file must leave the log without a single write, so the file is judged before the
    // chip is touched. The empty file does lead to writes.
    EXPECT_EQ(controller_.writes.empty(), c.expected != "passed");
  }
  const auto& chip = controller_.chip(2, 0xA4);
  // Chip and image started as zeros, so this shows the blank number but not that it was written;
  // the check of the log above does that.
  EXPECT_EQ(std::string(chip.begin() + 26, chip.begin() + 38), std::string(12, '\0'));
}

// Another job's run that writes the chip holds it: let in, a run beside it mixed its bytes into the other's
// (one job's serial number in one copy, the other's in the second, checksums of neither) or had the
// protection put back under its writes. Each writer is refused before it writes; a verify reads on.
TEST_F(I2c, ARunThatWritesTheChipIsRefusedWhileAnotherJobHoldsIt) {
  Bytes lower{0x0A, 3, 0, 0x84, 40, 0};
  EEPromDevice& device = eeprom(image(lower));
  // The file is valid, so the programming test has no reason to fail except the hold.
  testsupport::writeTextFile(dir_.file("sn.txt"), "CZJ1234567AB\nP1234A\n");
  DeviceHold other;
  // Stops the test if the hold could not be taken, as the cases would then run against a free
  // device. The hold lasts until the end of this test.
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
  FruSerialNumberProgramming fru(&device);
  FbtTrackingTest tracking(&device);
  EepromWriteByte writeByte(&device);
  const struct {
    ::Test& test;
    const char* attributes;
    const char* expected;
  } cases[] = {
      {fru, "", "Device in use"},
      {tracking, "write='1' trackingstring='FBT-OK' length='7'", "Device in use"},
      {writeByte, "offset='10' byte='5A'", "Device in use"},
      {tracking, "verify='1' trackingstring='' length='0'", "passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    controller_.writes.clear();
    const std::string result = run(c.test, c.attributes);
    // Only the start is compared, because the refusal continues with further text after "Device in
    // use".
    EXPECT_EQ(result.substr(0, std::strlen(c.expected)), c.expected) << result;
    EXPECT_TRUE(controller_.writes.empty());
  }
}

TEST_F(I2c, FbtTrackingWritesAndVerifiesTheField) {
  // Field 4 at 3: data from 6, tracking field 12 bytes further, at 18.
  Bytes lower{0x0A, 3, 0, 0x84, 40, 0};
  EEPromDevice& device = eeprom(image(lower));
  FbtTrackingTest test(&device);
  // Length 7 is one more than the six characters, so the terminating zero is written too, to byte
  // 24.
  EXPECT_EQ(run(test, "write='1' trackingstring='FBT-OK' length='7'"), "passed");
  auto& chip = controller_.chip(2, 0xA4);
  EXPECT_EQ(std::string(chip.begin() + 18, chip.begin() + 25), std::string("FBT-OK\0", 7));
  EXPECT_EQ(run(test, "verify='1' trackingstring='FBT-OK' length='6'"), "passed");
  EXPECT_EQ(run(test, "verify='1' trackingstring='FBT-NO' length='6'"),
            "FBT tracking string is incorrect or does not match.");
  // The text is longer than the given length and the run ends as a write mismatch. An empty text
  // with length 0, next, passes.
  EXPECT_EQ(run(test, "write='1' trackingstring='ABCDEF' length='3'"), nvram::writeMismatch);
  EXPECT_EQ(run(test, "write='1' trackingstring='' length='0'"), "passed");
  // The start byte counts from the tracking field: 18 plus 5 is byte 23.
  EXPECT_EQ(run(test, "write='1' trackingstring='Z' length='1' startbyte='5'"), "passed");
  EXPECT_EQ(chip[23], 'Z');
  // Positions wrap at 256: the field at 18 with start byte 250 begins at 12.
  EXPECT_EQ(run(test, "write='1' trackingstring='W' length='1' startbyte='250'"), "passed");
  EXPECT_EQ(controller_.writes.back(), (std::pair<std::uint8_t, std::uint8_t>{12, 'W'}));
  FbtTrackingTest old(&eeprom(image({0x0B})));
  // The missing PCA header is noticed before anything is written. The new device has also replaced
  // the one that the test above was made for.
  EXPECT_EQ(run(old, "write='1' trackingstring='X' length='1'"), "PCA revision incorrect.");
  EXPECT_TRUE(controller_.writes.empty());
}

// Uses a device of its own, bound and initialized in the same order as in eeprom(), on bus 6 at
// address 20h.
TEST_F(I2c, GenericReadComparesUnderTheMask) {
  sysconf("<APPARATUS name='GenericI2C0' type='generici2c' desc='backplane PIC' controller='TestController' asic='0'"
          " bus='6' device='20' byteSelect='0' andMask='0' orMask='0' writeProtectRegister='0' writeProtectBit='0'"
          " writeProtectPolarity='0'/>");
  GenericI2CDevice device("GenericI2C0");
  device.SetController(&controller_);
  device.Initialize();
  // The parameter offset 1A0 is cut to A0h, so the byte is stored there. 35h and 25h differ in the
  // high half alone: they mismatch as whole bytes and match under mask 0Fh, where both are 5,
  // while 24h gives 4.
  controller_.chip(6, 0x20)[0xA0] = 0x35;
  controller_.chip(6, 0x20)[0x01] = 0x30;
  XmlObject element("<device/>");
  device.DoID(element, false);
  EXPECT_EQ(element.getAttribute("caption"), "GenericI2C backplane PIC");
  ASSERT_EQ(device.GetTests().size(), 2u);
  GenericI2CReadByte read(&device);
  const struct {
    const char* attributes;
    const char* outcome;
  } cases[] = {
      {"flag='1' offset='1A0' verifybyte='35'", "passed"},
      {"flag='1' offset='A0' verifybyte='25'",
       "Byte read from generic I2C device did not match the test byte / backplane PIC, "},
      {"flag='1' offset='A0' verifybyte='25' mask='0F'", "passed"},
      {"flag='1' offset='A0' verifybyte='24' mask='0F' errorMessage='PIC wrong'",
       "Byte read from generic I2C device did not match the test byte / backplane PIC, PIC wrong"},
      // Both 0 under the mask: equal, so a pass.
      {"flag='1' offset='1' verifybyte='0' mask='0F'", "passed"},
  };
  // The outcome joins the error with the device description and the operator's message. An empty
  // message leaves the closing comma and space.
  for (const auto& c : cases) EXPECT_EQ(run(read, c.attributes), c.outcome) << c.attributes;
  GenericI2CWriteByte write(&device);
  // The chip keeps its old byte and the run still passes, since this tool does not read back. The
  // controller logs the write although it ignores it, so the last entry shows what was sent.
  controller_.ignoreWrites = true;
  EXPECT_EQ(run(write, "offset='2' byte='55'"), "passed");
  EXPECT_EQ(controller_.writes.back(), (std::pair<std::uint8_t, std::uint8_t>{2, 0x55}));
}

}  // namespace
