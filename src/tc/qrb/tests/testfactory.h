// The management-processor tests that are built, made by class name for the device that offers them.
#pragma once

#include <string>

class Device;
class Test;

// A new test of the class for the device; null when the class is not built yet (its entry is then on
// the waiting list).
Test* createQrbTest(const std::string& className, Device* device);
