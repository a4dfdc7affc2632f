/*
 * Recognises a BMC by its product id, publishes the device's caption and factory test as XML, and
 * reads FRU data over IPMB. A FRU read asks for an IPMB address, falls back on a default, then
 * gathers four chunks into one FruImage, from which a length-prefixed field is rendered as hex. On
 * that path failed requests and standard exceptions turn into false returns with the image partly
 * filled at worst.
 */
#include "tc/qrb/bmc/nubodevice.h"

#include <algorithm>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "tc/qrb/tests/testfactory.h"
#include "vm/hardware/dvm.h"
#include "vm/ipmi/ipmi.h"

ZUN_REGISTER_PERSISTENT(NuboDevice);

// Rebuilds this object in place through the copy constructor. The self check must come before the
// destructor call, which would otherwise destroy the source of the copy; an object of another type
// changes nothing.
void NuboDevice::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const NuboDevice*>(&other);
  if (!same || same == this) return;
  this->~NuboDevice();
  new (this) NuboDevice(*same);
}

bool NuboDevice::IsNuboDevice() {
  debugPrint("Nubo> Running IsNuboDevice\n");
  IpmiReply reply;
  std::uint32_t product = 0;
  if (SendIpmiRequest(makeIpmiRequest(0x06, 0x01), reply)) {
    // Both ids arrive low byte first, so product bytes 01 21 give 0x2101, which the loop below
    // accepts. When the request fails, product stays 0 and matches no known id.
    const std::uint32_t manufacturer = reply.data[6] | reply.data[7] << 8 | (reply.data[8] & 0x0F) << 16;
    product = reply.data[9] | reply.data[10] << 8;
    debugPrint("Nubo> Product_id = %x\n", product);
    debugPrint("Nubo> Model = %s\n", formatString("%u-%u", manufacturer, product).c_str());
  } else {
    debugPrint("Nubo> BMC Firmware - driver not installed\n");
  }
  for (std::uint32_t known : {0x2100u, 0x2101u})
    if (product == known) {
      debugPrint("Nubo> Nubo Device Found\n");
      return true;
    }
  debugPrint("Nubo> Nubo Device Not Found\n");
  return false;
}

void NuboDevice::DoID(XmlObject& element, bool) {
  SetCaption(getLocalizedString("Nubo Device"));
  SetDescription(getLocalizedString("Nubo Device"));
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("description", GetDescription());
  AddFactoryTests(element);
}

void NuboDevice::AddFactoryTests(XmlObject& element) {
  if (!dvmIsFactory()) return;
  // A null from the factory adds no test.
  if (Test* test = createQrbTest("NicMacAddressTest", this)) AddTestWithXml(test, element);
}

// Writes address only on success, so the caller can put its default there after a false return.
bool NuboDevice::GetIpmbAddress(std::uint8_t& address) {
  const std::uint8_t data[] = {0x00, 0x00};
  IpmiReply reply;
  bool sent = false;
  try {
    sent = SendIpmiRequest(makeIpmiRequest(0x2C, 0x01, data, sizeof data), reply);
  } catch (const std::exception& error) {
    debugPrint("Nubo> Exception caught when attempting to get IPMB address: %s\n", error.what());
    return false;
  }
  if (!sent) return false;
  if (reply.completionCode != 0) {
    debugPrint("Nubo-> Get IPMB Address failed with completion code 0x%02X\n", reply.completionCode);
    return false;
  }
  // The address is response byte 2: a shorter answer has none.
  if (reply.dataLength < 3) return false;
  address = reply.data[2];
  return true;
}

bool NuboDevice::ReadFruChunk(std::uint8_t fruDeviceId, std::uint16_t offset, std::uint8_t count, FruImage& image,
                              std::uint8_t address) {
  // The offset goes low byte first: 192 is sent as C0 00.
  const std::uint8_t data[] = {fruDeviceId, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                               count};
  IpmiReply reply;
  bool ok = false;
  try {
    ok = SendIpmbRequest(makeIpmiRequest(0x0A, 0x11, data, sizeof data), reply, address, 0x20, 0, 0);
    if (ok && reply.completionCode != 0) {
      debugPrint("Nubo> IPMI completion code failed with code 0x%02X\n", reply.completionCode);
      ok = false;
    }
  } catch (const std::exception& error) {
    debugPrint("Nubo> Exception caught when attempting to read FRU: %s\n", error.what());
    ok = false;
  }
  if (!ok) {
    debugPrint("Nubo> FRU not found on device %i\n", fruDeviceId);
    return false;
  }
  // The bridged reply: its completion code, the count returned, then the FRU bytes from response byte 2.
  // Only what the response holds and what fits in the image is copied.
  const std::int32_t held = std::max(0, std::min<std::int32_t>(reply.dataLength, sizeof reply.data) - 2);
  // A 34-byte response holds 32 FRU bytes, so a request for 64 copies 32 and still succeeds;
  // image.count adds up what was really copied.
  std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(held));
  if (offset >= sizeof image.data) n = 0;
  // The inner min keeps the unsigned subtraction from wrapping when offset lies past the image.
  n = std::min<std::size_t>(n, sizeof image.data - std::min<std::size_t>(offset, sizeof image.data));
  std::copy_n(reply.data + 2, n, image.data + offset);
  image.count += static_cast<std::uint32_t>(n);
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += formatString("%02X ", image.data[offset + i]);
  debugPrint("FRU: %s\n", bytes.c_str());
  return true;
}

bool NuboDevice::ReadFruData(FruImage& image) {
  std::uint8_t address = 0;
  if (GetIpmbAddress(address)) {
    debugPrint("Nubo> Using IPMB Address found 0x%02X\n", address);
  } else {
    address = defaultIpmbAddress;
    debugPrint("Nubo> Using default IPMB Address 0x%02X\n", address);
  }
  // Reads start at 0, 64, 128 and 192; the first failure ends the loop, and chunks already copied
  // stay in the image.
  for (int chunk = 0; chunk < 4; ++chunk) {
    const auto offset = static_cast<std::uint16_t>(chunk * 64);
    if (!ReadFruChunk(0, offset, 64, image, address)) {
      debugPrint("Nubo> fruDeviceID %i fruInventoryOffset %i result %i\n", 0, offset, -1);
      return false;
    }
  }
  return true;
}

std::string NuboDevice::internalUseText(const FruImage& image) {
  // Byte 1 counts in units of eight: a value of 1 gives position 8, the length at byte 10 and the
  // data from byte 11.
  const unsigned position = (image.data[1] * 8u) % 256u;
  const unsigned n = image.data[(position + 2) % 256];
  std::string text;
  // The data stops at byte 255 instead of wrapping, so a length running past it yields a shorter
  // text.
  for (unsigned i = 0, at = (position + 3) % 256; i < n && at < 256; ++i, ++at)
    text += formatString("%02X", image.data[at]);
  return text;
}

// Leaves text untouched when the read fails; a zero length byte gives true with an empty text.
bool NuboDevice::GetFruMacText(std::string& text) {
  FruImage image;
  if (!ReadFruData(image)) return false;
  text = internalUseText(image);
  return true;
}
