#include "tc/storage/tests/arrays/downloadtest.h"

#include <iostream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/files/fs.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/scsi/scsidevice.h"

namespace {

const char* const noAccess = "Could not access file";
const char* const defaultImage = "diagfw.bin";

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  throw ZunError(noAccess, getLocalizedString("Cannot open file") + ": " + name + (why.empty() ? "" : " (" + why + ")"),
                 "");
}

}  // namespace

DownloadTest::DownloadTest(const std::string& name, Device* controller) : Test(name, controller), m_Controller(controller) {}

DownloadTest::DownloadTest(const DownloadTest& other) : Test(other), m_FileName(other.m_FileName), m_Controller(other.m_Controller) {}

void DownloadTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void DownloadTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(m_Controller);
  else
    stream.input().readBackReference(m_Controller);
}

void DownloadTest::SetParameters() {
  caption = getLocalizedString("Download Firmware");
  description = getLocalizedString("Downloads a diagnostic firmware image to the array controller");
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest =
      destructive = false;
  singleThread = true;
  m_FileName.Init("fileName", getLocalizedString("Firmware Image File"),
                  getLocalizedString("Name of the file containing the diagnostic firmware image"), defaultImage);
  AddParameter(&m_FileName);
}

bool DownloadTest::ReadImage(const std::string& name, std::string& image, std::string& reason) {
  const platform::PlacedFile file = readNamedFile(name, image, maxImageBytes);
  using Problem = platform::PlacedFile::Problem;
  // An empty image is sent as no data: the firmware judges it.
  if (file.problem == Problem::none || file.problem == Problem::empty) return true;
  reason = file.problem == Problem::missing ? std::string() : file.reason;
  return false;
}

bool DownloadTest::DoRun(XmlObject&) {
  std::string name = m_FileName.GetValue();
  if (name.empty()) name = defaultImage;
  output << getLocalizedString("Download Firmware") << "\n";
  try {
    auto* controller = dynamic_cast<ScsiDevice*>(m_Controller ? m_Controller : GetDevice());
    if (!controller) throw ZunError("Controller is not supported", GetName(), "");
    std::string image, reason;
    if (!ReadImage(name, image, reason)) {
      debugPrint("I had a problem with the file being where it should \n");
      debugPrint("\n file name is %s \n", name.c_str());
      refuse(name, reason);
    }
    // A cancel during the read: no part of an image is ever sent.
    if (IsCanceled()) return false;
    const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0, 0, 0, 0, qaci::diagnosticFirmwareDownload, 0, 0, 0};
    auto* data = reinterpret_cast<std::uint8_t*>(image.data());
    const std::uint8_t status =
        controller->SendScsi(cdb, sizeof cdb, data, static_cast<std::uint32_t>(image.size()), ScsiDevice::dataOut);
    // A controller that refused the image has not taken it.
    if (status != 0) throw ZunError("The controller refused the firmware image", formatString("SCSI status %02xh", unsigned{status}), "");
    debugPrint("actual size of the binary file is: %d \n", static_cast<int>(image.size()));
    return true;
  } catch (const ZunError& error) {
    const std::string text = error.toString();
    std::cerr << " Send SCSI Problem maybe IOctl" << text << std::endl;
    output << text << "\n";
    throw;
  }
}

ZUN_REGISTER_PERSISTENT(DownloadTest);
