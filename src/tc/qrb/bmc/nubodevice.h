// The management processor variant that answers IPMI like a management controller: a discovery probe
// by product id and the FRU image read over IPMB that the MAC-address test falls back on.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

struct FruImage {
  std::uint8_t data[256] = {};
  std::uint32_t count = 0;
};

class NuboDevice : public Device {
 public:
  static constexpr std::uint8_t defaultIpmbAddress = 0x72;

  NuboDevice() = default;
  NuboDevice(const std::string& name, bool makeUnique) : Device(name, makeUnique) {}
  NuboDevice(const NuboDevice& other) = default;

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "NuboDevice"; }
  Persistent* Clone() const override { return new NuboDevice(*this); }
  std::string GetDeviceClass() const override { return "Nubo"; }
  void DoID(XmlObject& element, bool catalogOnly) override;

  bool IsNuboDevice();
  void AddFactoryTests(XmlObject& element);
  bool GetIpmbAddress(std::uint8_t& address);
  bool ReadFruChunk(std::uint8_t fruDeviceId, std::uint16_t offset, std::uint8_t count, FruImage& image,
                    std::uint8_t address);
  bool ReadFruData(FruImage& image);
  // The image's internal-use data in upper-case hexadecimal; text unchanged when the read fails.
  bool GetFruMacText(std::string& text);
  static std::string internalUseText(const FruImage& image);
};
