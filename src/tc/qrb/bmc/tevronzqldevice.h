// The entry-level management controller: identified and operated through the IPMI controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tc/qrb/bmc/tevronbasedevice.h"
#include "vm/ipmi/ipmi.h"

class TevronZQLDevice : public TevronBaseDevice {
 public:
  TevronZQLDevice() = default;
  TevronZQLDevice(const std::string& name, bool makeUnique) : TevronBaseDevice(name, makeUnique) {}
  // Shares the controller; kind and LAN channel copied, the texts and presence flags start afresh.
  TevronZQLDevice(const TevronZQLDevice& other);

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "TevronZQLDevice"; }
  Persistent* Clone() const override { return new TevronZQLDevice(*this); }
  void Initialize() override;
  void Uninitialize() override { controller.reset(); }

  std::int32_t GetDeviceKind() const override { return kind; }
  std::int32_t GetTestKind() const override;
  void IdentifyDevice(XmlObject& element, bool catalogOnly) override;
  bool ClearLog() override;
  bool GetFirmwareVersion(TevronFirmwareRecord& record) override;
  std::uint16_t GetSelInformation(int what) override;
  bool GetUidInformation() override;
  int ReadLog(bool checkErrors) override;
  bool StartNicLoopback() override;
  bool StopNicLoopback() override;
  bool RunNicLoopback(std::uint32_t count) override;
  bool NicLoopback() override;
  bool NicLoopbackContinues() override;

  std::uint16_t ReserveSel();
  // 0 no error, 1 fan error, 6 POST error, from an 18-byte SEL record block.
  static int CheckForErrors(const std::uint8_t* block);

  // ---- identification steps ----
  void FindLanChannel();
  void AddCardPresence(XmlObject& element);
  bool IsLanPortAvailable() const { return presenceUndetermined || cardPresent; }
  void AddNetworkInterfacePage(XmlObject& element);
  std::string GetLanParameterText(std::uint8_t parameter);
  std::string GetIpAddressSource();
  void AddNetworkServiceStatus(XmlObject& structure);

  // A controller of the test's own (a recording one); none drops it.
  void SetController(std::shared_ptr<IpmiController> bound) { controller = std::move(bound); }
  bool HasController() const { return controller != nullptr; }
  // One request to the bound controller: true when a reply came, whatever its completion code.
  bool Exchange(std::uint8_t netFn, std::uint8_t command, const std::vector<std::uint8_t>& data, IpmiReply& reply);
  std::uint8_t GetLanChannel() const { return lanChannel; }
  const std::string& GetMacAddress() const { return macAddress; }
  const std::string& GetIpAddress() const { return ipAddress; }

 private:
  // Answered: the controller gave a reply with completion code 0. A refused request is not data.
  bool send(std::uint8_t netFn, std::uint8_t command, std::initializer_list<std::uint8_t> data, IpmiReply& reply);
  void addTest(XmlObject& element, const char* className);

  std::shared_ptr<IpmiController> controller;
  std::int32_t kind = 0;
  std::string ipAddress, macAddress, subnetMask, gatewayAddress, ipConfiguration;
  bool presenceUndetermined = true;
  bool cardPresent = false;
  std::uint8_t lanChannel = 0;
};
