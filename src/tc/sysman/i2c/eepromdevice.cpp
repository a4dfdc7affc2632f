/*
 * Reads a 256-byte EEPROM over I2C, reports the identity fields stored in it and chooses the tests
 * that suit its contents. DoID resets the I2C registers, checks that the chip answers, copies it
 * into the image and looks the fields up there by tag. LacksPcaHeader reads the chip itself rather
 * than the image, and its answer decides both whether fields are reported and which tests AddTests
 * offers. Serialize carries the image along with the base device's state.
 */
#include "tc/sysman/i2c/eepromdevice.h"

#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "tc/sysman/i2c/identitytests.h"
#include "tc/sysman/i2c/nvramtests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"

ZUN_REGISTER_PERSISTENT(EEPromDevice);

namespace pca {

// Walks the tagged items of one 128-byte half, chosen by the tag, and returns the position and
// length of the first match. Each item's length leads to the next item, so a wrong length makes
// the walk misread what follows. An unknown tag, an image under 256 bytes, an end item or a header
// cut off by the image's end gives a field that is not found.
Field FindTag(const std::uint8_t* image, std::size_t size, std::uint8_t tag) {
  Field none;
  if (size < 256) return none;
  std::size_t p = 0, end = 0;
  switch (tag) {
    case trackingTag: case chassisSerialTag: case systemSkuTag: p = 0, end = 128; break;
    case partNumberTag: case sparesPartNumberTag: case boardSerialTag: p = 128, end = 256; break;
    default: return none;
  }
  auto found = [&](std::size_t offset, std::uint8_t length) {
    // Data that would start in the last two bytes of the half is no field.
    if (offset > end - 2) return none;
    // The check above keeps the offset at 254 or less, so it fits the field's single byte. The
    // length is passed on as stored; FieldText stops at the end of the image.
    return Field{true, static_cast<std::uint8_t>(offset), length};
  };
  while (p < end) {
    const std::uint8_t b = image[p];
    if (b & 0x80) {
      if (p + 2 >= size) return none;
      // Bit 7 marks a large item with a three-byte header. At p = 10, the bytes 82 05 00 mean tag
      // 2 and five data bytes from 13, with the next item at 18.
      const std::uint8_t length = image[p + 1];
      if ((b & 0x7F) == tag) return found(p + 3, length);
      if ((b & 0x0F) == 0x0D) {
        if (p + 5 >= size) return none;
        // This item wraps another, whose own three-byte header starts at p + 3. With p = 10 and an
        // inner length of 4, the inner data starts at 16 and the next item is at 20; the outer
        // length takes no part in the step.
        const std::uint8_t inner = image[p + 3], innerLength = image[p + 4];
        if ((inner & 0x7F) == tag) return found(p + 6, innerLength);
        p += 6 + innerLength;
      } else {
        p += 3 + length;
      }
      continue;
    }
    // A small item keeps its length in bits 0 to 2 and its tag in bits 3 to 6. At p = 20, the byte
    // 53h means tag 50h and three data bytes from 21, with the next item at 24.
    const std::uint8_t length = b & 7;
    if ((b & 0x78) == 0x78) return none;
    // The end item has already returned, so only tag 68h gets here. Its real tag is in the low six
    // bits of the next byte, and the data starts one byte later.
    if ((b & 0x68) == 0x68) {
      if (p + 1 >= size) return none;
      if ((image[p + 1] & 0x3F) == tag) return found(p + 2, length);
    } else if ((b & 0x78) == tag) {
      return found(p + 1, length);
    }
    p += 1 + length;
  }
  return none;
}

std::string FieldText(const std::uint8_t* image, std::size_t size, const Field& field) {
  std::string text;
  // Text ends at the first zero byte, the field's length or the image's end, whichever comes
  // first: offset 250 and length 20 give at most six characters of a 256-byte image.
  for (std::size_t i = field.offset; i < std::size_t{field.offset} + field.length && i < size && image[i]; ++i)
    text += static_cast<char>(image[i]);
  return text;
}

}  // namespace pca

void EEPromDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  I2CDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    // The size goes out twice because the reading side takes a size and a count and checks both
    // before the bytes.
    out.writeUInt64(image.size());
    out.writeUInt64(image.size());
    for (std::uint8_t b : image) out.writeByte(b);
    return;
  }
  iptstream& in = stream.input();
  const std::uint64_t size = in.readUInt64(), count = in.readUInt64();
  // The chip holds 256 bytes; a state that says otherwise is damaged and is not read into the image.
  if (size != GetSize() || count != size) throw std::runtime_error("EEPROM image of a wrong size in the state");
  for (std::uint8_t& b : image) b = in.readByte();
}

std::uint8_t EEPromDevice::ReadByte(std::uint32_t offset) {
  return RequireController().ReadByte(GetAsic(), GetBus(), GetDeviceAddress(), static_cast<std::uint8_t>(offset),
                                      GetByteSelect(), GetAndMask(), GetOrMask());
}

void EEPromDevice::WriteByte(std::uint32_t offset, std::uint32_t value) {
  // The value comes before the offset here, while ReadByte passes the offset right after the
  // address. Both are single bytes, so swapping them would still compile.
  RequireController().WriteByte(GetAsic(), GetBus(), GetDeviceAddress(), static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(offset), GetByteSelect(), GetAndMask(), GetOrMask());
}

bool EEPromDevice::IsDevicePresent(std::uint8_t onBus, std::uint8_t address) {
  return RequireController().IsDevicePresent(GetAsic(), onBus, address, 0, GetByteSelect(), GetAndMask(), GetOrMask());
}

void EEPromDevice::ReadImage() {
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = ReadByte(static_cast<std::uint32_t>(i));
}

bool EEPromDevice::LacksPcaHeader(std::uint16_t minimum) {
  // Without a controller nothing can be read, and the header counts as present, so AddTests then
  // offers the longer list.
  if (!GetController()) return false;
  const std::uint8_t first = ReadByte(0);
  // The revision is stored high byte first: 01h and 02h give 0102h.
  const std::uint16_t revision = static_cast<std::uint16_t>(ReadByte(1) << 8 | ReadByte(2));
  debugPrint("data0=%x check_data=%x\n", unsigned{first}, unsigned{revision});
  return !(first == pca::marker && revision >= minimum);
}

void EEPromDevice::ResetI2CRegister() {
  debugPrint("In ResetI2CRegister()\n");
  constexpr std::uint32_t managementProcessor = 0xB2040E10;
  for (unsigned bus = 0; bus < 255; ++bus)
    for (unsigned dev = 0; dev < 32; ++dev)
      for (unsigned fn = 0; fn < 8; ++fn) {
        const std::uint32_t id = dvmGetPciConfigDWORD(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(dev),
                                                      static_cast<std::uint8_t>(fn), 0);
        if (id != managementProcessor) continue;
        debugPrint("Found XMC, bus=%x, device=%x, function=%x, VendorIdDeviceID=%x\n", bus, dev, fn, id);
        // A memory BAR's low four bits are its type and prefetch flags, not part of the address.
        const std::uint32_t bar = dvmGetPciConfigDWORD(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(dev),
                                                       static_cast<std::uint8_t>(fn), 5);
        const std::uint64_t base = bar & ~std::uint32_t{0xF};
        debugPrint("BaseAddress = %x\n", static_cast<unsigned>(base));
        // Bit 7 of each register is set and then cleared, with the other bits written back as
        // read: 05h becomes 85h, then 05h again. The second read picks up whatever the register
        // shows after the first write.
        for (std::uint64_t reg : {0x108u, 0x118u, 0x128u, 0x138u}) {
          std::uint8_t value = 0;
          dvmGetPhysicalByte(base + reg, &value, 1);
          std::uint8_t set = static_cast<std::uint8_t>(value | 0x80);
          dvmSetPhysicalByte(base + reg, &set, 1);
          dvmGetPhysicalByte(base + reg, &value, 1);
          std::uint8_t clear = static_cast<std::uint8_t>(value & 0x7F);
          dvmSetPhysicalByte(base + reg, &clear, 1);
        }
        // Only the first matching function is handled; the return leaves all three loops.
        return;
      }
}

namespace {

// Reads exactly 128 bytes and numbers the rows from the pointer it gets, so image byte 85h appears
// in row 0, column 5 of the second half's dump.
void dumpHalf(const std::uint8_t* bytes) {
  debugPrint("     00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
  for (int row = 0; row < 8; ++row) {
    std::string line = formatString("%2x =", row * 16);
    for (int i = 0; i < 16; ++i) line += formatString(" %2x", unsigned{bytes[row * 16 + i]});
    debugPrint("%s\n", line.c_str());
  }
}

}  // namespace

namespace i2cdump {
void DumpImageHalf(const std::uint8_t* bytes) { dumpHalf(bytes); }
}  // namespace i2cdump

void EEPromDevice::DoID(XmlObject& element, bool catalogOnly) {
  if (catalogOnly) {
    AddTests(element);
    return;
  }
  SetAgainLineLeftLifted();
  ResetI2CRegister();
  if (!IsDevicePresent(GetBus(), GetDeviceAddress())) return;
  debugPrint("isEepromInstall(bus=%d, Devide=%d)\n", GetBus(), GetDeviceAddress());
  SetCaption(getLocalizedString("EEPROM"));
  element.setAttribute("caption", getLocalizedString("EEPROM").c_str());
  element.setAttribute("description", getLocalizedString("EEPROM").c_str());
  element.setAttribute("category", getLocalizedString("Asset Control").c_str());
  debugPrint("I2CDevice::DoID()\n");
  I2CDevice::DoID(element, catalogOnly);
  debugPrint("Get buffer\n");
  // ReadImage reads as many bytes as the image holds, so it must be sized first.
  image.assign(GetSize(), 0);
  debugPrint("Get buffer 2\n");
  ReadImage();
  dumpHalf(image.data());
  dumpHalf(image.data() + 128);
  debugPrint("GetID\n");
  debugPrint("PCA confirmed\n");
  if (LacksPcaHeader(pca::minimumRevision)) {
    debugPrint("GetID PCA tag not found\n");
  } else {
    const struct {
      std::uint8_t tag;
      const char* name;
      const char* caption;
    } fields[] = {
        {pca::chassisSerialTag, "ChassisSerialNumber", "Chassis Serial Number"},
        {pca::systemSkuTag, "SystemSKUNumber", "System SKU"},
        {pca::boardSerialTag, "BoardAssemblySerialNumber", "Board Assembly Serial Number"},
        {pca::partNumberTag, "PCAPartNumber", "PCA Part Number"},
        {pca::sparesPartNumberTag, "PCASparesPartNumber", "PCA SPares Part Number"},
    };
    for (const auto& f : fields) {
      const pca::Field field = FindTag(f.tag);
      // A missing or zero-length field is left out, while one that has a length but starts with a
      // zero byte is reported as not programmed.
      if (!field.found || field.length == 0) continue;
      const std::string value = pca::FieldText(image.data(), image.size(), field);
      addProperty(element, f.name, getLocalizedString(f.caption),
                  value.empty() ? getLocalizedString("Not programmed (blank)") : value);
    }
  }
  AddTests(element);
}

void EEPromDevice::AddTests(XmlObject& element) {
  // This check comes before the header is read, so a FRU EEPROM gets its single test whatever its
  // first bytes are.
  if (IsFruEeprom()) {
    AddTestWithXml(new FruSerialNumberProgramming(this), element);
    return;
  }
  if (LacksPcaHeader(pca::minimumRevision)) {
    AddTestWithXml(new CheckSumTest(this), element);
    AddTestWithXml(new EepromWriteByte(this), element);
    AddTestWithXml(new EepromReadByte(this), element);
    AddTestWithXml(new NvramDump(this), element);
    return;
  }
  AddTestWithXml(new CheckSumTest(this), element);
  AddTestWithXml(new PcaRevisionTest(this), element);
  AddTestWithXml(new AutoRevVersionTest(this), element);
  AddTestWithXml(new SerialNumberNonZeroTest(this), element);
  AddTestWithXml(new FbtTrackingTest(this), element);
  AddTestWithXml(new EepromWriteByte(this), element);
  AddTestWithXml(new EepromReadByte(this), element);
  AddTestWithXml(new NvramDump(this), element);
  if (dvmIsFactory()) AddTestWithXml(new PcaSerialNumberTest(this), element);
}
