// For the tests: a device's unit held as another job's run of a test that changes the device holds it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/run/test.h"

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

// Runs the test once, as a second job's run beside the holder would run, and expects it refused: failed,
// its error "Device in use". Call it under ASSERT_NO_FATAL_FAILURE.
inline void expectRefusedInUse(::Test& test) {
    XmlObject command("<runTest retries='0'/>");
    const XmlObject result(test.Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "failed");
    const XmlObject* error = result.selectNode("error");
    ASSERT_NE(error, nullptr) << result.toString();
    EXPECT_EQ(error->getAttribute("caption"), "Device in use") << result.toString();
}

}  // namespace heldelsewhere
