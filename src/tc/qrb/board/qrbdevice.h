// The older remote management board behind its own driver device: three information pages (controller,
// status, network) and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/qrb/board/qrbdriver.h"

class QRBDevice : public Device {
 public:
  static constexpr std::size_t replyBlockSize = 21616;

  QRBDevice();
  QRBDevice(const std::string& name, bool makeUnique);
  QRBDevice(const QRBDevice& other);

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QRBDevice"; }
  Persistent* Clone() const override { return new QRBDevice(*this); }
  std::string GetDeviceClass() const override { return "QRB"; }
  void DoID(XmlObject& element, bool catalogOnly) override;

  // True on failure: the request failed or its reply is not the request's command with bit 15 set.
  virtual bool SendRequest(const std::uint8_t* request, std::uint16_t requestLength, std::uint8_t* reply,
                           std::uint16_t replyLength);
  // True on success.
  virtual bool ResetBoard();
  virtual void AddControllerPage(XmlObject& element, bool catalogOnly);
  virtual void AddStatusPage(XmlObject& element, bool catalogOnly);
  virtual void AddNetworkPage(XmlObject& element, bool catalogOnly);

  const std::uint8_t* GetReplyBlock() const { return replyBlock.data(); }

 private:
  // The request of `length` bytes with `command` into the reply block; false on failure.
  bool request(std::uint16_t command, std::uint16_t length, std::uint16_t replyLength,
               std::uint32_t startIndex = 0, std::uint16_t entryCount = 0);

  std::vector<std::uint8_t> replyBlock;
  qrbdriver driver;
};
