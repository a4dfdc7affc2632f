// The DirectDraw pattern tests of a video device: per display mode of a built-in table that DirectDraw
// can show, one Boolean parameter; a run opens the full-screen test window in each selected mode in
// turn (last selected first), draws the member's picture and decides the mode by the screen checksum
// held to the calibration store or, interactively, by the operator's keys. The skeleton is one class;
// the members give their values, pictures and window procedures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/run/test.h"
#include "tc/video/directdraw/dxbase.h"

inline constexpr int patternModeCount = 64;

struct PatternMode {
  int width = 0, height = 0, bits = 0;
};
// The built-in table: 16 resolutions, each at 8, 16, 24 and 32 bits.
const PatternMode& patternTableMode(int index);

// What a run shares with its window procedure, one set per member class.
struct PatternRunState {
  bool interactive = false;
  bool calibrate = false;
  bool capture = false;
  int number = 0;
  int numbers[3] = {};
  bool keyVerdict = false;
  bool checksumVerdict = false;
  std::uint32_t lastChecksum = 0;
  std::uint32_t expectedChecksum = 0;
};

struct PatternMember {
  const char* className;
  const char* testName;
  const char* captionKey;
  const char* descriptionKey;
  const char* windowTitle;
  std::uint32_t testCode;
  const char* failureCaption;
  std::uint32_t errorCode;
  bool writesCommandCopy;  // "videotest.xml" when debugging
  bool usesDisplays;       // Activate, TestAll and AdapterSelect
  bool highestWhenNone;    // nothing selected runs the highest mode, else the last supported one
  platform::WindowProcedure windowProc;
  PatternRunState* state;
};

class DPatternTest : public Test {
 public:
  ~DPatternTest() override;
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  bool LocksDevice() const override { return true; }
  // Each run switches the display mode and back: two at once would leave the other's mode behind.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  int GetSupportedCount() const { return supportedCount; }
  const PatternMode& GetSupportedMode(int i) const { return modes[i]; }

 protected:
  DPatternTest(const PatternMember& member);
  DPatternTest(const PatternMember& member, Device* device, bool catalog);
  DPatternTest(const DPatternTest& other);
  void Initialize();
  // The number (or numbers) the operator is asked for, drawn once per run.
  virtual void DrawRunNumbers();
  virtual bool RunMode(XmlObject& command);
  void HighModeSupported(int width, int height, int bits);

  const PatternMember& member;
  int supportedCount = 0;
  int listedCount = 0;
  bool isDesktopMode[patternModeCount] = {};
  std::string modeTexts[patternModeCount];
  std::string unsupportedTexts[patternModeCount];
  PatternMode modes[patternModeCount];
  bool useHighestMode = false;
  bool listAllModes = false;
  NumericParameter<int> adapterSelect;
  PatternMode desktop;
  PatternMode highest;
  PatternMode testMode;
  std::string activate = "0", testAll = "0";
  std::unique_ptr<DXBase> dxBase;
  int adapterIndex = 0;
};

// The four members.
class DPalTest : public DPatternTest {
 public:
  DPalTest();
  DPalTest(Device* device, bool catalog);
  DPalTest(const DPalTest& other) : DPatternTest(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DPalTest"; }
  Persistent* Clone() const override { return new DPalTest(*this); }

 protected:
  void DrawRunNumbers() override;
  bool RunMode(XmlObject& command) override;
};

class DBltTest : public DPatternTest {
 public:
  DBltTest();
  DBltTest(Device* device, bool catalog);
  DBltTest(const DBltTest& other) : DPatternTest(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DBltTest"; }
  Persistent* Clone() const override { return new DBltTest(*this); }
};

class DLineTest : public DPatternTest {
 public:
  DLineTest();
  DLineTest(Device* device, bool catalog);
  DLineTest(const DLineTest& other) : DPatternTest(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DLineTest"; }
  Persistent* Clone() const override { return new DLineTest(*this); }

 protected:
  void DrawRunNumbers() override;
};

class DModeTest : public DPatternTest {
 public:
  DModeTest();
  DModeTest(Device* device, bool catalog);
  DModeTest(const DModeTest& other) : DPatternTest(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DModeTest"; }
  Persistent* Clone() const override { return new DModeTest(*this); }
  std::string ToXml() override;
};

// The run state of each member, as its window procedure sees it (tests read the verdicts).
PatternRunState& paletteRunState();
PatternRunState& bltRunState();
PatternRunState& lineRunState();
PatternRunState& modeRunState();

// The pictures, for the tests of their geometry.
void CreateModeScreen(platform::WindowHandle window, platform::gdi::DeviceContext dc);
