// A 256-byte board EEPROM behind its I2C controller. Identification reads the whole chip into the image
// (kept with the component's state for later runs), reports the serial and part numbers of its PCA data
// and creates its tests; the tests read the image, or the chip itself where they need the present bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tc/sysman/i2c/i2cdevice.h"

namespace pca {
// The PCA data's tagged fields.
constexpr std::uint8_t trackingTag = 4;
constexpr std::uint8_t chassisSerialTag = 14;
constexpr std::uint8_t partNumberTag = 15;
constexpr std::uint8_t systemSkuTag = 16;
constexpr std::uint8_t sparesPartNumberTag = 17;
constexpr std::uint8_t boardSerialTag = 61;
constexpr std::uint16_t minimumRevision = 0x0300;
constexpr std::uint8_t marker = 0x0A;

struct Field {
  bool found = false;
  std::uint8_t offset = 0;
  std::uint8_t length = 0;
};
// The field of the tag in its half of the image (tags 4, 14, 16 the lower, 15, 17, 61 the upper); never
// reads past `size` bytes.
Field FindTag(const std::uint8_t* image, std::size_t size, std::uint8_t tag);
// The field's bytes up to its first zero byte, cut at the end of the image.
std::string FieldText(const std::uint8_t* image, std::size_t size, const Field& field);
}  // namespace pca

namespace i2cdump {
// One half of an image in the debug output: the column header, then eight rows of 16 bytes.
void DumpImageHalf(const std::uint8_t* bytes);
}  // namespace i2cdump

class EEPromDevice : public SysManDevice<EEPromDevice, I2CDevice> {
 public:
  static constexpr const char* className = "EEPromDevice";
  static constexpr const char* deviceClass = "EEPROM";

  EEPromDevice() : image(GetSize(), 0) {}
  explicit EEPromDevice(const std::string& name) : SysManDevice(name), image(GetSize(), 0) {}
  EEPromDevice(const EEPromDevice& other) = default;

  // A saved image of any other size than 256 bytes is refused whole.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  virtual std::uint8_t ReadByte(std::uint32_t offset);
  virtual void WriteByte(std::uint32_t offset, std::uint32_t value);
  virtual std::size_t GetSize() const { return 256; }
  bool IsDevicePresent(std::uint8_t bus, std::uint8_t address);
  void ReadImage();
  std::uint8_t* GetImage() { return image.data(); }
  const std::uint8_t* GetImage() const { return image.data(); }
  std::size_t GetImageSize() const { return image.size(); }
  pca::Field FindTag(std::uint8_t tag) const { return pca::FindTag(image.data(), image.size(), tag); }
  // Bytes 0-2 read from the chip: no 0Ah marker, or a revision below the minimum. False on an unbound
  // device, so the catalog lists the PCA tests.
  bool LacksPcaHeader(std::uint16_t minimum);
  // The reset pulse of the management processor's I2C registers (bit 7 of four registers behind its
  // memory BAR).
  void ResetI2CRegister();
  void AddTests(XmlObject& element);

 private:
  std::vector<std::uint8_t> image;
};
