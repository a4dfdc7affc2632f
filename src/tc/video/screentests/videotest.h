// The screen-test base: a run over the chosen display modes of one video device, each mode's picture
// confirmed by the operator or its checksum compared with "VideoChecksums.xml" (recorded there in
// calibrate mode, which always ends failed). What a mode draws is a derived test's RunMode.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class VideoDevice;

class VideoTest : public Test {
 public:
  VideoTest() = default;
  explicit VideoTest(Device* device);
  // The Test part only: modes and overrides start afresh.
  VideoTest(const VideoTest& other);
  ~VideoTest() override;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VideoTest"; }
  Persistent* Clone() const override { return new VideoTest(*this); }
  bool LocksDevice() const override { return false; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // Sets the mode and shows its picture, leaving the picture's checksum in computedChecksum; with
  // interactive, whether the operator's key matched. The base draws nothing.
  virtual bool RunMode(int width, int height, int bpp, bool interactive);
  virtual bool RunStep(XmlObject& command, bool flag) {
    (void)command;
    (void)flag;
    return true;
  }

  // "m" width "x" height "x" bpp, with an optional "-" and a further number.
  static void GetModeNumFromString(std::string modeName, int& width, int& height, int& bpp, int& extra);
  // True when the checksum matches the file's entry for this controller, test and mode, or after it
  // was recorded there in calibrate mode.
  bool VerifyChecksum(std::uint32_t checksum);

 protected:
  int width = 0;
  int height = 0;
  int bpp = 0;
  VideoDevice* videoDevice = nullptr;
  std::uint32_t computedChecksum = 0;
  std::string errorCaption;
  std::list<BooleanParameter*> modeParameters;
  BooleanParameter interactiveOverride;
  BooleanParameter unattendedOverride;
  BooleanParameter allAvailableModes;
  std::uint32_t expectedChecksum = 0;

 private:
  void RunFallbackMode(bool interactive);
};

inline constexpr const char* videoChecksumFile = "VideoChecksums.xml";
