// The video component: its message catalogs, the catalog of its two device kinds (display controllers
// and processing devices), the discovery of the controllers, and one empty node kept with its state.
#pragma once

#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

// The unit beside the controller's own that every run changing a controller holds.
inline constexpr const char* displayUnit = "video display";

class VideoTestComponent : public TestComponent {
 public:
  VideoTestComponent() = default;
  VideoTestComponent(const VideoTestComponent& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "VideoTestComponent"; }
  Persistent* Clone() const override { return new VideoTestComponent(*this); }

  void Initialize() override;
  std::string Catalog() override;
  std::string ID() override;
  // Whichever controller a test names, it switches the one primary display's mode, draws on it and sets
  // the system-wide display time-out: a run that changes a controller holds the display for them all.
  std::vector<std::string> DeviceUnits(Device* device) override;
  // Also ends the message loop a test waits in for the operator's key, which looks at no cancel itself.
  std::string CancelTest(XmlObject& command) override;
};

// The class-wide node written after the framework's data (filled by nothing).
XmlObject& VideoComponentNode();
