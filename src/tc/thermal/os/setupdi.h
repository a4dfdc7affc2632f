// One device information set of the installation service (platform/windows/setupapi.h) held as an
// object, with the queries the PCI listing and the device browser make: each asks for the size first,
// reads into a buffer of that size (a property into twice it) and reports every failure in one format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/setupapi.h"

// A setup class or device interface GUID in its text form.
struct ClassGuid {
  std::string text;
};

class SetupDi {
 public:
  SetupDi() = default;
  SetupDi(const SetupDi&) = delete;
  SetupDi& operator=(const SetupDi&) = delete;
  virtual ~SetupDi() = default;
  // False past the last device.
  virtual bool enumDeviceInfo(std::uint32_t index, platform::DeviceInfoData& device) = 0;
  // The property's bytes as the registry keeps them, exactly its length.
  virtual bool getDeviceRegistryProperty(const platform::DeviceInfoData& device, std::uint32_t property,
                                         std::vector<std::uint8_t>& bytes) = 0;
  virtual bool enumDeviceInterfaces(const platform::DeviceInfoData& device, const ClassGuid& interfaceClass,
                                    std::uint32_t index, platform::DeviceInterfaceData& data) = 0;
  virtual bool enumDeviceInterfaces(const ClassGuid& interfaceClass, std::uint32_t index,
                                    platform::DeviceInterfaceData& data) = 0;
  // The detail record: a 32-bit size field of 8, then the device path and its NUL from byte 4.
  virtual bool getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail) = 0;
  virtual bool getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail,
                                        platform::DeviceInfoData& device) = 0;
};

// Every failure is a std::runtime_error "SetupDiImpl::<operation> ( <call> ): <detail>. Last error ( <code> ):
// <system text>".
class SetupDiImpl : public SetupDi {
 public:
  // The present devices of one enumerator ("PCI"), of every class with digcfAllClasses.
  SetupDiImpl(const std::string& enumerator, std::uint32_t flags);
  SetupDiImpl(const ClassGuid& setupClass, std::uint32_t flags);
  ~SetupDiImpl() override;
  bool enumDeviceInfo(std::uint32_t index, platform::DeviceInfoData& device) override;
  bool getDeviceRegistryProperty(const platform::DeviceInfoData& device, std::uint32_t property,
                                 std::vector<std::uint8_t>& bytes) override;
  bool enumDeviceInterfaces(const platform::DeviceInfoData& device, const ClassGuid& interfaceClass, std::uint32_t index,
                            platform::DeviceInterfaceData& data) override;
  bool enumDeviceInterfaces(const ClassGuid& interfaceClass, std::uint32_t index, platform::DeviceInterfaceData& data) override;
  bool getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail) override;
  bool getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail,
                                platform::DeviceInfoData& device) override;

 protected:
  virtual bool getDeviceInterfaceDetail(const platform::DeviceInterfaceData& data, std::vector<std::uint8_t>& detail,
                                        platform::DeviceInfoData* device);

 private:
  void open(const std::string& guid, std::uint32_t flags, const std::string& enumerator);
  platform::DeviceInfoSet* set_ = nullptr;
};
