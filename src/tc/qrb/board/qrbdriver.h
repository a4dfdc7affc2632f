// The thin layer over the older board's driver device "\\.\KvnQrb": a presence check and one
// pass-through call. The device is opened and closed by every call.
#pragma once

#include <cstdint>

#include "common/streams/persistent.h"

struct QrbRequestBlock {
  const std::uint8_t* request;
  std::uint16_t requestLength;
  std::uint8_t* reply;
  std::uint16_t replyLength;
};

class qrbdriver : public Persistent {
 public:
  static constexpr std::uint32_t functionRequest = 0x5A00;
  static constexpr std::uint32_t functionReset = 0x5A02;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream&, bool, std::int32_t) override {}
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "qrbdriver"; }
  Persistent* Clone() const override { return new qrbdriver(*this); }

  // True when the driver device opens.
  bool checkqrbdriver();
  // 0 on success, 1 on failure. The request function reads the reply at most twice: a reply to another
  // command is read past once, 0xFFFF ends at once. The reset function sends nothing.
  int PassThrough(std::uint32_t function, QrbRequestBlock& block);
};
