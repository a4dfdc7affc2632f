// The display-mode sweep: the primary display's modes the driver accepts, above 30 Hz and 4 bits, offered
// one switch each; a run switches the chosen ones, then the last one, then returns to the registry's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/display_settings.h"
#include "tc/framework/run/test.h"

class ModeTest : public Test {
 public:
  using DevMode = std::array<std::uint8_t, displaysettings::devModeSize>;
  static constexpr std::size_t maxModes = 256;

  ModeTest() = default;
  explicit ModeTest(Device* device);
  // The list is asked for again, never copied.
  ModeTest(const ModeTest& other);
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ModeTest"; }
  Persistent* Clone() const override { return new ModeTest(*this); }
  bool LocksDevice() const override { return true; }
  // It switches the primary display every controller's run draws on, and back to the registry's mode:
  // beside another run it would switch under that one and take its mode away.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // A mode's switch selects it for "true" in any letter case as for "1".
  bool ReadsTrueWord(const std::string& parameter) const override;

  std::size_t ModeCount() const { return labels.size(); }
  const std::string& ModeLabel(std::size_t position) const { return labels[position]; }
  // A record the enumeration filled, as the list would label it; false when the sweep leaves it out
  // (30 Hz or less, 4 bits or less).
  static bool Listable(const DevMode& record, std::string& label);

 private:
  void SetFlags();
  void BuildModeList();
  bool SetMode(std::size_t position);

  std::vector<DevMode> modes;
  std::vector<std::string> labels;
};
