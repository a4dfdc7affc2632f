// For the tests: a SCSI backplane behind a QACI controller whose own LUN answers the page commands as a
// processor keeps them: pages by code (a SEND of one replaces it), the I2C relay's answers by offset;
// a page's RECEIVE can fail or come short, the SENDs can fail after some.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/backplanes/backplane.h"

namespace backplanetest {

using qacitest::Bytes;
using qacitest::Request;

inline const Bytes& controllerLun() {
  static const Bytes lun(QaciDevice::controllerAddress, QaciDevice::controllerAddress + 8);
  return lun;
}

// The banners the page commands write, captured for the scope.
struct Stdout {
  Stdout() { testing::internal::CaptureStdout(); }
  ~Stdout() {
    if (!taken) testing::internal::GetCapturedStdout();
  }
  std::string take() {
    taken = true;
    return testing::internal::GetCapturedStdout();
  }
  bool taken = false;
};

struct QaciBackplaneFixture {
  qacitest::QaciPort port;
  std::map<std::uint8_t, Bytes> pages;
  std::map<std::uint8_t, Bytes> i2cByOffset;
  std::uint8_t lastI2cOffset = 0;
  std::map<std::uint8_t, std::uint8_t> failing;    // page -> SCSI status of its RECEIVE
  std::map<std::uint8_t, std::uint32_t> residual;  // page -> bytes of its RECEIVE that do not come
  int failSendAfter = -1;
  int sends = 0;
  Bytes pageLun = controllerLun();  // the LUN whose page commands the processor answers
  std::unique_ptr<QaciDevice> controller;
  std::unique_ptr<Backplane> backplane;

  QaciBackplaneFixture() {
    port.answer = [this](const Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      if (r.cdb.size() < 6 || r.lun != pageLun) return;
      const std::uint8_t page = r.cdb[3];
      if (r.cdb[0] == 0x0A) {
        if (failSendAfter >= 0 && sends++ >= failSendAfter) {
          reply.scsiStatus = 2;
          reply.commandStatus = 1;
          return;
        }
        if (page == 0x90) {
          if (r.data.size() > 3 && r.data[1] == 0x02) lastI2cOffset = r.data[3];
          return;
        }
        pages[page].assign(r.data.begin(), r.data.begin() + std::min<std::size_t>(r.cdb[4], r.data.size()));
        return;
      }
      if (r.cdb[0] != 0x08) return;
      if (auto f = failing.find(page); f != failing.end()) {
        reply.scsiStatus = f->second;
        reply.commandStatus = 1;
        return;
      }
      if (auto s = residual.find(page); s != residual.end()) reply.residual = s->second;
      const Bytes& answer = page == 0x90 ? i2cByOffset[lastI2cOffset] : pages[page];
      std::copy(answer.begin(), answer.begin() + std::min<std::size_t>(answer.size(), r.data.size()), data);
    };
    controller = std::make_unique<QaciDevice>(qacitest::port, "QACI");
    const std::uint8_t lun[16] = {8, 0, 0, 1};
    backplane = std::make_unique<Backplane>("backPlane", controller.get(), 1, 8, 0, lun);
  }
  // A backplane of another class on the same controller.
  template <class T>
  void use() {
    auto other = std::make_unique<T>();
    other->SetAdapter(controller.get());
    backplane = std::move(other);
  }
  std::vector<Request> pageCommands() const {
    std::vector<Request> list;
    for (const Request& r : port.requests())
      if (r.cdb.size() == 6 && (r.cdb[0] == 0x08 || r.cdb[0] == 0x0A)) list.push_back(r);
    return list;
  }
};

}  // namespace backplanetest
