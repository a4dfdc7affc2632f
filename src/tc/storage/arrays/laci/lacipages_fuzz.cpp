// The LACI reply pages on arbitrary replies of any length: every page is built or refused as too short,
// and no text or field is read past its reply. Each reply lies in a buffer of exactly its own length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/laciinfopages.h"
#include "tc/storage/arrays/raiddrivepages.h"

namespace {

// The input's bytes cut to the layout's size, or to a shorter length the flags pick.
std::vector<std::uint8_t> reply(const std::uint8_t* data, std::size_t size, std::size_t layout, bool shorten) {
  std::size_t length = size < layout ? size : layout;
  if (shorten && length) length = length / 2;
  return std::vector<std::uint8_t>(data, data + length);
}

template <typename Build>
void refusedOrBuilt(Build build) {
  try {
    build();
  } catch (const ZunError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 8192) return 0;
  const std::uint8_t flags = data[0];
  const std::uint32_t blockSize = platform::readLe32(data + 1);
  const std::size_t revisionLength = data[5] % 12;
  const std::uint8_t* body = data + 6;
  const std::size_t bodySize = size - 6;
  const std::string revision(reinterpret_cast<const char*>(body), revisionLength < bodySize ? revisionLength : bodySize);

  const auto id = reply(body, bodySize, laci::identifyControllerSize, flags & 0x01);
  const auto subsystem = reply(body, bodySize, laci::subsystemInfoSize, flags & 0x02);
  refusedOrBuilt([&] {
    ControllerInfoFormatter formatter(id.data(), id.size(), subsystem.data(), subsystem.size(), revision, flags & 0x04);
    XmlObject parent;
    formatter.AddControllerInformation(parent);
    formatter.AddSubsystemInformation(parent);
    (void)parent.toString();
  });

  const auto parameters = reply(body, bodySize, laci::logicalDriveParametersSize, flags & 0x08);
  refusedOrBuilt([&] {
    XmlObject parent;
    LogicalDriveFormatter(parameters.data(), parameters.size(), blockSize).AddLogicalDriveParameters(parent);
  });

  const auto phys = reply(body, bodySize, laci::physicalDriveSize, flags & 0x10);
  const auto mnp = reply(body, bodySize, laci::monitorPerformanceSize, flags & 0x20);
  const raiddrive::Replies replies{phys.data(), phys.size(), (flags & 0x40) != 0,
                                   mnp.data(),  mnp.size(),  (flags & 0x80) != 0};
  for (const raiddrive::ControllerView& view :
       {raiddrive::ControllerView{false, false, false}, raiddrive::ControllerView{false, true, false},
        raiddrive::ControllerView{true, true, true}}) {
    refusedOrBuilt([&] {
      XmlObject element;
      raiddrive::AddArrayDriveProperties(
          element, 0, body[0], body[1], [] {}, [] {}, [&] { return replies; }, view);
    });
  }
  const auto logPage = reply(body, bodySize, 64, flags & 0x01);
  (void)raiddrive::InformationalExceptionsTemperature(logPage.data(), logPage.size());
  (void)raiddrive::PhysicalDriveTemperature(phys.data(), phys.size());
  return 0;
}
