// The start order of a test run's tests, the rules that let a queued test start, and the test resources
// of the configuration that limit how many test hosts may run beside a test that uses one.
// Pure functions over the command's runTest elements, so the rules can be checked without processes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace xml {
class XmlElement;
}

// component "." deviceClass "." test -> the smallest limit of the resources that those tests use.
using TestProcessLimits = std::map<std::string, std::uint64_t>;

// A decimal number read like the C library's strtoll: blanks and a sign may come first, reading stops at
// the first other character, and text without digits reads 0.
long long readDecimal(const std::string& text);
// A thread limit's setting as an unsigned 32-bit number, read like strtoul where long is 32 bits: a
// negative value counts down from the largest, and one past the range is the largest.
std::uint32_t readThreadSetting(const std::string& text);

void loadTestResources(TestProcessLimits& limits, xml::XmlElement& configuration);
// 0 when no resource names the test.
std::uint64_t getTestProcessLimit(const TestProcessLimits& limits, const std::string& component,
                                  const std::string& deviceClass, const std::string& test);

// The queue order of one pass: "temp" tests first, then (optionally) the interactive ones; after the
// leading interactive and single-thread tests the plain tests, sorted by component, device class, device
// and test; the other interactive and single-thread tests last. Stable throughout.
std::vector<xml::XmlElement*> orderTests(std::vector<xml::XmlElement*> tests, bool runInteractiveTestsFirst);

// What the start rules look at besides the test itself.
struct TestStartState {
  bool singleThreadRunning = false;
  bool interactiveRunning = false;
  // component "-" device of every running test
  std::set<std::string> busyDevices;
  std::uint64_t threadLimit = 24;
  TestProcessLimits limits;
  // The component of every running test host, in start order.
  std::vector<std::string> runningComponents;
};

// True when the queued test (its runTest element) may start now.
bool mayStartTest(const xml::XmlElement& runTest, const TestStartState& state);

// The key of busyDevices for a test.
std::string busyDeviceKey(const std::string& component, const std::string& device);

// The device and the test of a runTest as its component reads them: attribute names in any letter case.
std::string runTestDevice(const xml::XmlElement& runTest);
std::string runTestName(const xml::XmlElement& runTest);
