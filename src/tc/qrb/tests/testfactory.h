// The management-processor tests that are built, made by class name for the device that offers them.
#pragma once

#include <string>

class Device;
class Test;

// A new test of the class for the device; null when there is no memory for it. A class that is not
// one of the component's tests is a programming error (std::logic_error).
Test* createQrbTest(const std::string& className, Device* device);
