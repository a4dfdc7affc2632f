// A diagnostic firmware image sent to a QACI controller in one vendor command (27h, EFh). The image is a
// regular file named by "fileName": a relative name lies in the agent directory, an absolute one only in
// the agent directory, the write directory, /mnt or /media, and no ".." step is taken. It is read whole,
// within a size limit, before anything is sent, so a refused or cancelled read sends nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

class DownloadTest : public Test {
 public:
  static constexpr std::size_t maxImageBytes = 4u * 1024u * 1024u;

  DownloadTest() : DownloadTest("DownloadFirmwareTest", nullptr) {}
  DownloadTest(const std::string& name, Device* controller);
  DownloadTest(const DownloadTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DownloadTest"; }
  Persistent* Clone() const override { return new DownloadTest(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 protected:
  // The whole image named, under the rule of every file named from outside (tc/framework/files/namedfile.h);
  // false with the reason when it may not be read (empty for a missing file).
  virtual bool ReadImage(const std::string& name, std::string& image, std::string& reason);

 private:
  StringParameter m_FileName;
  Device* m_Controller = nullptr;
};
