// libFuzzer target for the IPMI answer decoders: the input is the health driver's reply record (as many
// bytes as it holds, the count it reports being the input's size), carried by the transport into each
// request and read back through every reader. A damaged reply must end as a thrown error or a failure
// event; any read past a record is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tc/thermal/ipmi/commands.h"
#include "tc/thermal/ipmi/sensorreading.h"

namespace {

// Answers every control with the input, the count it reports being the input's size.
class ReplyingConnection : public IO_Connection {
 public:
  ReplyingConnection(const std::uint8_t* data, std::size_t size)
      : IO_Connection("\\\\.\\KvnHlth"), reply_(data, data + size) {}
  void read(std::uint64_t, ByteBuffer&) override {}
  void write(std::uint64_t, const ByteBuffer&) override {}
  void ioctl(std::uint32_t, std::uint8_t) override {}
  void poll(std::int32_t) override {}
  std::uint32_t ioctl(std::uint32_t, const ByteBuffer&, ByteBuffer& response) override {
    for (std::size_t k = 0; k < reply_.size() && k < response.size(); ++k) response[k] = reply_[k];
    return static_cast<std::uint32_t>(reply_.size());
  }

 private:
  std::vector<std::uint8_t> reply_;
};

template <typename Call>
void tolerated(Call call) {
  try {
    call();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > IPMI::healthRecordSize) return 0;
  boost::shared_ptr<IO_Connection> connection(new ReplyingConnection(data, size));
  boost::shared_ptr<IPMI::Transport> transport(new IPMI::WindowsIPMI_Transport(
      connection, boost::shared_ptr<IPMI::WindowsIO_ControlFactory>(new IPMI::WindowsIO_ControlFactory)));
  // Each request expects its own network function back; the fuzzer's bytes name one of them.
  try {
    IPMI::GetDeviceID_Command id(transport);
    tolerated([&] { id.execute(); });
    tolerated([&] { id.isDeviceSDR_Supported(); });
    tolerated([&] { id.getProductID(); });
    IPMI::GetSDR_Command sdr(transport, 0);
    tolerated([&] { sdr.execute(); });
    tolerated([&] {
      sdr.getSensorID_String();
      sdr.getNextRecordID();
      sdr.getSensorType();
      std::vector<unsigned char> bytes;
      sdr.getSDR_DataBuffer(bytes);
      IPMI::SensorReadingHelper().getComputedReading(bytes, data[0]);
    });
    IPMI::GetDeviceSDR_Command device(transport, 0);
    tolerated([&] { device.execute(); });
    tolerated([&] { device.getSensorID_String(); });
    IPMI::GetEV_Command ev(transport, "JXHORD");
    tolerated([&] { ev.execute(); });
    tolerated([&] {
      std::vector<unsigned char> bytes;
      ev.getEV_DataBuffer(bytes);
      if (bytes.size() > IPMI::GetEV_Command::dataSize) std::abort();
    });
    IPMI::GetSensorReadingCommand reading(transport, 1);
    tolerated([&] { reading.execute(); });
    tolerated([&] { reading.isReadingAvailable(); });
    IPMI::GetSensorThresholdsCommand thresholds(transport, 1);
    tolerated([&] { thresholds.execute(); });
    tolerated([&] { thresholds.getUpperCriticalThreshold(); });
    IPMI::LED_ControlCommand led(transport, 1, 2, 1, 0, 0);
    tolerated([&] { led.execute(); });
    IPMI::ClearIML_Command clear(transport);
    tolerated([&] { clear.execute(); });
  } catch (...) {
    std::abort();
  }
  return 0;
}
