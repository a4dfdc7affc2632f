// Tests a storage device offers are made by class name through the persistent-class registry, the
// same entries that restore them from a state file, so a device lists a test as soon as its class lands.
#pragma once

#include <cstdint>
#include <string>

class Device;
class Test;
class ptstream;
class XmlObject;

struct StorageTestRow {
    std::string className;
    // Empty name, caption or description: the class's own.
    std::string name;
    std::string caption;
    std::string description;
    // Given to access tests only.
    std::string order = std::string();
    std::string mode = std::string();
    std::int32_t flag = 0;
};

// A new test of the class, for the device (the caller owns it); null, with a debug line, when the class
// is not registered or is not a test.
Test* createStorageTest(const StorageTestRow& testRow, Device* device);

// The framework's catalog entry of the test with one try by default (its "retries" parameter's
// defaultValue "0").
std::string oneTryEntry(Test& test);

// Appends a catalog parameter element with the attributes name, caption, description, type and
// defaultValue, in that order.
void addCatalogParameter(XmlObject& entry, const std::string& name, const std::string& caption,
                         const std::string& description, const char* type, const char* defaultValue);

// Waits the time in short slices, each looking at the test's cancel, and answers whether the test is
// canceled (a cancel ends the wait early): the host gives a canceled run only a few seconds.
bool waitUnlessCanceled(const Test& test, std::uint32_t milliseconds);

// The stream slot where a test keeps the device it acts on: the framework's own device, written again
// and read back into it, so a test made by class name acts on the same device as one its disk built.
void streamTestDevice(Test& test, ptstream& stream, bool storing);
