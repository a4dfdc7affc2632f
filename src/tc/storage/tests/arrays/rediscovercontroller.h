// A QACI controller finds its drives again: its background activity is paused, resumed a second later,
// and the run waits the time the operator chose for the rediscovery. A controller left paused would
// stop serving its drives, so a refused resume is tried once more before the run fails naming it; a
// cancel ends the rediscovery wait after the resume (the host gives a canceled run only seconds). The
// pause waits in the write directory until the resume: the controller's next identification resumes
// one that a host killed between the two left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class QaciDevice;

class ReDiscoverController : public Test {
 public:
  static constexpr std::uint16_t bufferSize = 512;
  static constexpr std::uint32_t pauseMs = 1000;
  static constexpr std::uint32_t waitUnitMs = 15000;

  ReDiscoverController() : ReDiscoverController(nullptr) {}
  explicit ReDiscoverController(QaciDevice* controller);
  ReDiscoverController(const ReDiscoverController& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ReDiscoverController"; }
  Persistent* Clone() const override { return new ReDiscoverController(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // Held for its run, so an identification beside it leaves its pause alone.
  bool ChangesDevice(const XmlObject&) const override { return true; }

  // Resumes the controller a killed run left paused; true when it did. A refused resume stays kept.
  static bool ResumeLeftPause(QaciDevice& controller);

  // The 15-second units the chosen delay waits (1 for an unknown choice).
  static int WaitUnits(const std::string& option);

 protected:
  // The run's pauses on the platform clock: true once slept, false when `untilCanceled` and a cancel
  // ended the pause early.
  virtual bool Sleep(std::uint32_t milliseconds, bool untilCanceled);

 private:

  QaciDevice* controller = nullptr;
  std::uint16_t bufferLength = 0;
  std::vector<std::uint8_t> buffer;
  EnumerationParameter delay;
};
