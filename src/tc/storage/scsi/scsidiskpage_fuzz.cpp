// A SCSI disk's discovery page on arbitrary replies: the rotation rate from mode page 04h, the
// temperature through the supported-pages list and page 0Dh, the self-test page and the control page's
// time, the SMART page and readiness, each read within the bytes that came back; the page is made
// whatever they hold.
#include <cstddef>
#include <cstdint>

#include "common/xml/xmlobject.h"
#include "tc/storage/passthrough/replyingadapter.h"
#include "tc/storage/scsi/scsidisk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReplyingAdapter adapter(data, size);
  ScsiDisk disk("disk", &adapter, 0, 1, 0, nullptr, false);
  try {
    XmlObject element;
    element.setName("device");
    disk.ToXml(element, false);
    (void)element.toString();
  } catch (...) {
  }
  try {
    (void)disk.GetTemperature();
    (void)disk.GetRotationRate();
  } catch (...) {
  }
  return 0;
}
