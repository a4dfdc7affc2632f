// The enclosure services of a QACI array controller: the devices behind it that the operating system
// never sees (enclosures, expanders, expander boards, backplanes), listed by kind as 16-bit handles and
// reached through the controller's tunnel command for their inquiry data, world wide names, buffers and
// SES elements. Made for one piece of work: enumerate once, then address devices by index or handle.
#pragma once

#include <cstdint>
#include <vector>

#include "common/streams/persistent.h"

class QaciDevice;

class SESDiagApi : public Persistent {
 public:
  static constexpr std::size_t maxHandles = 16;
  static constexpr std::uint16_t noHandle = 0xFFFF;

  SESDiagApi() = default;
  explicit SESDiagApi(QaciDevice* controller) : m_QaciDevice(controller) {}
  // A copy keeps the controller and starts with no list.
  SESDiagApi(const SESDiagApi& other) : Persistent(), m_QaciDevice(other.m_QaciDevice) {}
  SESDiagApi& operator=(const SESDiagApi& other);
  ~SESDiagApi() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  // Only the controller link: the list is made again after loading.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "SESDiagApi"; }
  Persistent* Clone() const override { return new SESDiagApi(*this); }

  virtual QaciDevice* GetController() const { return m_QaciDevice; }
  virtual std::uint16_t GetEnclosureCount() const { return static_cast<std::uint16_t>(handles.size()); }
  // Refills the list with the handles of that kind (at most 16).
  virtual void IDDevices(std::uint16_t kind);
  virtual void SelectDeviceKind(std::uint16_t kind);
  // Appends the external enclosures' handles (at most 16 in the list).
  virtual void EnumerateEnclosures();
  // FFFFh past the list.
  virtual std::uint16_t GetHandle(std::uint16_t index) const;
  virtual bool InquiryOfKind(std::uint16_t kind, std::uint16_t index, std::uint8_t* buffer, std::uint16_t length);
  virtual bool InquiryByIndex(std::uint16_t index, std::uint8_t* buffer, std::uint16_t length);
  virtual bool ReadBufferByIndex(std::uint16_t index, std::uint16_t bufferId, std::uint16_t offset, std::uint8_t* buffer,
                                 std::uint16_t length);
  virtual bool WriteBufferByIndex(std::uint16_t index, std::uint16_t bufferId, std::uint16_t offset,
                                  std::uint8_t* buffer, std::uint16_t length);
  // The number of elements of that type; 0 on any failure.
  virtual std::uint16_t GetElementStatus(std::uint16_t index, std::uint16_t elementType);
  virtual bool ReadEnclosureBuffer(std::uint16_t index, std::uint16_t elementType, std::uint8_t* buffer,
                                   std::uint16_t length);
  virtual bool SetEnclosureElement(std::uint16_t index, std::uint16_t elementType, std::uint8_t* buffer,
                                   std::uint16_t length);
  // The handle after `handle` among the devices of that kind (FFFFh asks for the first); FFFFh at the
  // end or on failure.
  virtual std::uint16_t GetNextHandle(std::uint16_t handle, std::uint16_t kind);
  virtual bool GetWWID(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t length);
  // False past the list: no device answers for it.
  virtual bool GetDriveMap(std::uint16_t index, std::uint8_t* buffer, std::uint16_t length);
  virtual bool GetEnclosureExpanders(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t length);
  virtual std::uint16_t FindEnclosures(std::uint16_t handle);
  // One tunnel command: true when the controller answered with status 0. Errors it throws pass on.
  virtual bool SesRead(std::uint16_t handle, std::uint8_t code, std::uint16_t parameterA, std::uint16_t parameterB,
                       std::uint8_t* buffer, std::uint16_t length);
  virtual bool SesWrite(std::uint16_t handle, std::uint8_t code, std::uint16_t parameterA, std::uint16_t parameterB,
                        std::uint8_t* buffer, std::uint16_t length);
  // The bytes the last command moved (0 when none was sent).
  std::uint32_t GetLastTransferred() const { return lastTransferred; }

 private:
  bool send(bool write, std::uint16_t handle, std::uint8_t code, std::uint16_t parameterA, std::uint16_t parameterB,
            std::uint8_t* buffer, std::uint16_t length);
  bool bufferCommand(bool write, std::uint16_t index, std::uint16_t bufferId, std::uint16_t offset,
                     std::uint8_t* buffer, std::uint16_t length);
  bool listed(std::uint16_t index) const { return index < handles.size(); }

  QaciDevice* m_QaciDevice = nullptr;
  std::vector<std::uint16_t> handles;
  // No kind is listed until the first enumeration by kind.
  bool kindListed = false;
  std::uint16_t listKind = 0;
  std::uint32_t lastTransferred = 0;
};
