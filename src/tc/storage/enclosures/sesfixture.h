// Enclosure services behind a test QACI controller: each device has a kind, a handle and the replies of
// its codes; the controller answers the tunnel the way the enclosure services define it, counts every
// tunnel command and can fail a code (SCSI status 02h) or every command from one on.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"

namespace sestest {

using qacitest::Bytes;

struct Device {
  std::uint16_t kind = 0;
  std::uint16_t handle = 0;
  // Replies by code (buffers: by code 10h and the buffer id in `buffers`; elements by type).
  std::map<std::uint8_t, Bytes> replies;
  std::map<std::uint16_t, Bytes> buffers;
  std::map<std::uint16_t, Bytes> elements;
  std::map<std::uint16_t, std::uint16_t> counts;
};

struct Tunnel {
  std::uint16_t handle, a, b;
  std::uint8_t code;
  bool write;
  Bytes cdb;
  Bytes data;
};

struct Enclosures {
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> controller;
  std::vector<Device> devices;
  std::map<std::uint8_t, bool> failing;  // codes answering CHECK CONDITION
  std::vector<Tunnel> sent;
  std::map<std::uint16_t, Bytes> written;  // by element type: the last control write
  bool keepWrites = false;                  // buffer writes land in the device's buffer

  explicit Enclosures(std::uint32_t board = 0x3245103D) {
    port.answer = [this, board](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      if (r.cdb.size() == 10 && r.cdb[6] == 0x11) platform::writeLe32(data + laci::boardId, board);
      if (r.cdb.size() != 16 || r.cdb[6] != ses::markerValue || r.cdb[8] != ses::subcodeValue) return;
      Tunnel t{platform::readLe16(&r.cdb[2]), platform::readLe16(&r.cdb[4]), platform::readLe16(&r.cdb[10]),
               r.cdb[9], r.cdb[0] == 0x27, r.cdb, r.data};
      sent.push_back(t);
      if (failing.count(t.code)) {
        reply.scsiStatus = 0x02;
        return;
      }
      answer(t, data, r.data.size(), reply);
    };
    controller = std::make_unique<QaciDevice>(qacitest::port, "QACI");
    sent.clear();
  }

  void put(std::uint8_t* data, std::size_t size, const Bytes& bytes) {
    std::memset(data, 0, size);
    std::memcpy(data, bytes.data(), std::min(size, bytes.size()));
  }

  // Runs on each control write, after it is recorded: a test's enclosure changes its status there.
  std::function<void(Device&, const Tunnel&)> onControl;

  // An enclosure whose selected control elements show in their status, as SES has it.
  static void showSelected(Device& d, const Tunnel& t) {
    Bytes& status = d.elements[t.a];
    for (std::size_t i = 0; i + 4 <= t.data.size() && i + 4 <= status.size(); i += 4)
      if (t.data[i] & ses::select) {
        for (std::size_t b = 0; b < 4; ++b) status[i + b] = t.data[i + b];
        status[i] = static_cast<std::uint8_t>(status[i] & ~ses::select);
      }
  }

  void answer(const Tunnel& t, std::uint8_t* data, std::size_t size, qacitest::Reply& reply) {
    if (t.code == ses::nextHandle) {
      std::uint16_t next = ses::noHandle;
      bool after = t.handle == ses::noHandle;
      for (const Device& d : devices) {
        if (d.kind != t.a) continue;
        if (after) {
          next = d.handle;
          break;
        }
        after = d.handle == t.handle;
      }
      put(data, size, {static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8)});
      return;
    }
    for (Device& d : devices) {
      if (d.handle != t.handle) continue;
      if (t.code == ses::elementControl) {
        written[t.a] = t.data;
        if (onControl) onControl(d, t);
      } else if (t.code == ses::buffer) {
        auto b = d.buffers.find(t.a);
        if (b != d.buffers.end() && !t.write) put(data, size, Bytes(b->second.begin() + t.b, b->second.end()));
        if (b != d.buffers.end() && t.write && keepWrites && t.b + t.data.size() <= b->second.size())
          std::copy(t.data.begin(), t.data.end(), b->second.begin() + t.b);
      } else if (t.code == ses::elementCount) {
        auto c = d.counts.find(t.a);
        const std::uint16_t n = c == d.counts.end() ? 0 : c->second;
        put(data, size, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
      } else if (t.code == ses::elementStatus) {
        auto e = d.elements.find(t.a);
        const std::size_t moved = e == d.elements.end() ? 0 : std::min(size, e->second.size());
        if (e != d.elements.end()) put(data, size, e->second);
        reply.residual = static_cast<std::uint32_t>(size - moved);
      } else {
        auto reply = d.replies.find(t.code);
        if (reply != d.replies.end()) put(data, size, reply->second);
      }
      return;
    }
  }
};

}  // namespace sestest
