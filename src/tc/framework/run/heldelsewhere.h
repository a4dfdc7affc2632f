// For the tests: a device's unit held as another job's run of a test that changes the device holds it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "tc/framework/component/testcomponent.h"

namespace heldelsewhere {

// Takes the units into `hold`, which keeps them until it goes; call it under ASSERT_NO_FATAL_FAILURE.
inline void holdUnits(DeviceHold& hold, const std::vector<std::string>& units) {
    long holder = 0;
    std::string problem;
    ASSERT_TRUE(hold.Take(units, holder, problem)) << problem << " " << holder;
}

// Takes the device's one unit into `hold`, as holdUnits does.
inline void holdDevice(DeviceHold& hold, Device* device) {
    const std::vector<std::string> units = TestComponent::NamedUnits(device);
    ASSERT_EQ(units.size(), 1u);
    holdUnits(hold, units);
}

}  // namespace heldelsewhere
