// For the tests: a QACI controller with one enclosure behind it whose vendor commands (42h, subcode in
// byte 8) answer from `vendor` (I2C reads D4h from `i2c` by address) and whose firmware diagnostics
// answer by subtest (the D3h result of the last D1h request block); `refused` ends the commands of
// that subcode with CHECK CONDITION.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/enclosures/sesfixture.h"

namespace firmwaretest {

using sestest::Bytes;

struct Firmware {
  sestest::Enclosures e;
  std::map<std::uint8_t, Bytes> vendor;
  std::map<std::uint8_t, Bytes> i2c;
  std::map<std::uint16_t, Bytes> results;
  std::uint8_t refused = 0;
  // Every request block of D1h, in order.
  std::vector<Bytes> starts;

  Firmware() {
    e.devices.push_back({ses::kindEnclosure, 0x10, {}, {}, {}, {}});
    auto tunnel = e.port.answer;
    e.port.answer = [this, tunnel](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      const bool own = r.cdb.size() >= 10 && r.cdb[6] == 0x42 && !(r.cdb.size() == 16 && r.cdb[8] == 0x80);
      if (!own) return tunnel(r, data, reply);
      const std::uint8_t subcode = r.cdb[8];
      if (subcode == refused) {
        reply.scsiStatus = 2;
        return;
      }
      if (subcode == 0xD1) {
        starts.push_back(r.data);
        if (r.data.size() == 8) last = platform::readLe16(&r.data[2]);
        return;
      }
      const Bytes* bytes = nullptr;
      if (subcode == 0xD3 && results.count(last)) bytes = &results[last];
      if (subcode == 0xD4 && i2c.count(r.cdb[9])) bytes = &i2c[r.cdb[9]];
      if (vendor.count(subcode)) bytes = &vendor[subcode];
      if (subcode == 0xD3) std::memset(data, 0, r.data.size());
      if (bytes) std::memcpy(data, bytes->data(), std::min(bytes->size(), r.data.size()));
    };
  }
  QaciDevice* controller() { return e.controller.get(); }

  // A 260-byte result with its code in byte 1 and `bytes` from `at` on.
  static Bytes result(std::uint8_t code, std::size_t at, const Bytes& bytes) {
    Bytes b(260, 0);
    b[1] = code;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  }

 private:
  std::uint16_t last = 0;
};

}  // namespace firmwaretest
