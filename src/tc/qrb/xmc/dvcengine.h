// The video capture test's picture step: the known picture full-screen on the server's own display while
// the management processor's engine captures it.
#pragma once

#include <functional>
#include <string>

#include "tc/qrb/identity/dvcenginetest.h"

class DVCEngine : public DvcEngineTest {
 public:
  DVCEngine() = default;
  // The task bar hidden, after 2 s the picture window for 4 s, then the task bar back; ZunError when there
  // is no display to show it on. `canceled` turning true cuts the waits short. The hidden task bar waits
  // in the kept-state file `kept` (none when empty) until it is shown again.
  void ShowTestImage(const std::function<bool()>& canceled = {}, const std::string& kept = "");
};
