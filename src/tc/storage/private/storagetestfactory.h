// The storage devices' tests, made by class name through the class registry: a class this build does
// not hold is skipped, so a device lists the tests whose classes exist.
#pragma once

#include <cstdint>
#include <string>

class Device;
class Test;

struct StorageTestSpec {
    const char* className;
    const char* name;
    const char* caption;
    const char* description;
    // The access tests' order and mode; empty for the others.
    const char* order = "";
    const char* mode = "";
    int32_t flags = 0;
};

// A new test of the spec's class for the device, captions as given (the caller translates; empty keeps
// the test's own), or null
// (with a debug line) when the class is not registered or is not a test.
Test* createStorageTest(const StorageTestSpec& spec, Device* device, const std::string& caption,
                        const std::string& description);
