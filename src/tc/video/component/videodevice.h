// A display controller (or an add-on DVI card) of the video component: the identity discovery gives it,
// the calibrate and save-screen switches of the diagnostics configuration, and the mode names its
// screen tests offer.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "tc/framework/component/device.h"

class VideoDevice : public Device {
 public:
  VideoDevice() = default;
  // Made unique by the framework: "Video0", "Video1", ...
  explicit VideoDevice(const std::string& name) : Device(name, true) {}
  VideoDevice(const VideoDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VideoDevice"; }
  Persistent* Clone() const override { return new VideoDevice(*this); }
  std::string GetDeviceClass() const override { return "VideoDevice"; }
  void DoID(XmlObject& element, bool catalog) override;

  // Appends the name unless an equal one is listed.
  void AddSoftwareVideoMode(const std::string& modeName);
  // Makes this controller the one the checksum records are chosen for, and says whether the
  // configuration asked for calibration.
  bool IsCalibrateMode() const;

  const std::list<std::string>& GetModeList() const { return modeList; }
  std::uint32_t GetControllerIdentity() const { return controllerIdentity; }
  std::uint32_t GetSubsystemIdentity() const { return subsystemIdentity; }
  std::uint8_t GetPciBusNumber() const { return pciBus; }
  std::uint8_t GetPciDeviceNumber() const { return pciDevice; }
  std::uint8_t GetPciFunctionNumber() const { return pciFunction; }
  std::uint16_t GetPciVendorID() const { return pciVendorId; }
  std::uint16_t GetPciDeviceID() const { return pciDeviceId; }
  std::string GetMonitorSerialNumber() const { return monitorSerial; }
  std::string GetMonitorManufacturer() const { return monitorManufacturer; }
  std::string GetMemory() const { return memory; }
  std::string GetFirmware() const { return firmware; }
  bool GetSaveScreen() const { return saveScreen; }

  void SetVendor(const std::string& text) { vendor = text; }
  // The monitor's maker and serial number (the identification reads them from its EDID).
  void SetMonitorIdentity(const std::string& manufacturer, const std::string& serial) {
    monitorManufacturer = manufacturer;
    monitorSerial = serial;
  }
  // The rest of what the monitor's EDID states.
  void SetMonitorDetails(const std::string& id, const std::string& year, const std::string& week,
                         const std::string& syncSignal, const std::string& horizontal, const std::string& vertical,
                         const std::string& gammaText) {
    monitorId = id;
    monitorYear = year;
    monitorWeek = week;
    monitorSyncSignal = syncSignal;
    monitorHorizontal = horizontal;
    monitorVertical = vertical;
    gamma = gammaText;
  }
  void SetMemory(const std::string& text) { memory = text; }
  void SetRevisionId(const std::string& text) { revisionId = text; }
  void SetSlotNumber(const std::string& text) { slotNumber = text; }
  void SetBusInfo(const std::string& text) { busInfo = text; }
  void SetProductName(const std::string& text) { productName = text; }
  void SetFirmware(const std::string& text) { firmware = text; }
  void SetAGPSpeed(const std::string& text) { agpSpeed = text; }
  void SetPCIExpressSpeed(const std::string& text) { pciExpressSpeed = text; }
  void SetControllerIdentity(std::uint32_t value) { controllerIdentity = value; }
  void SetSubsystemIdentity(std::uint32_t value) { subsystemIdentity = value; }
  void SetPciIdentity(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t vendorId,
                      std::uint16_t deviceId, std::uint16_t subVendorId, std::uint16_t subsystemId);

 private:
  std::string extraText1, extraText2, vesaVersion, cardOem, vendor, productName, productRevision;
  std::string monitorManufacturer, monitorId, monitorSerial, monitorYear, monitorWeek, monitorSyncSignal;
  std::string monitorHorizontal, monitorVertical, gamma, frameBufferMemory, memory, firmware, agpSpeed;
  std::string pciExpressSpeed, busInfo, hardwarePath, aimCard;
  std::list<std::string> modeList, extraList, videoTimings;
  bool calibrate = false;
  std::uint32_t controllerIdentity = 0;
  std::uint32_t subsystemIdentity = 0;
  bool extraFlag = false;
  std::string revisionId, biosRevision;
  bool saveScreen = false;
  std::uint8_t pciBus = 0, pciDevice = 0, pciFunction = 0;
  std::uint16_t pciVendorId = 0, pciSubVendorId = 0, pciDeviceId = 0, pciSubsystemId = 0;
  std::string slotNumber, expansionSlotName;
};

// Whether "diagconfig.xml" asks the video tests to calibrate (writing the debug line when it does), as
// a test that reads it at run time sees it.
bool DiagConfigCalibrate();

// The controller whose checksum records the running screen test reads (set by IsCalibrateMode).
extern std::uint32_t currentControllerIdentity;
extern std::uint32_t currentSubsystemIdentity;
