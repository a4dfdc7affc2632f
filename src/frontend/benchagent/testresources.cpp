/*
 * Turns the configuration's resource limits into a map and uses it to decide whether a test may
 * start now; it also orders the tests of a run. loadTestResources must fill the map before
 * mayStartTest can find a limit through getTestProcessLimit. Nothing here keeps state: the caller
 * owns the limits and the record of what is running.
 */
#include "frontend/benchagent/testresources.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/xml/anycaseattribute.h"
#include "common/xml/xmldocument.h"

// Reads up to the first character that is no digit: "12x" gives 12 and text without a number 0.
// Values out of range stop at the largest or smallest long long.
long long readDecimal(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

std::uint32_t readThreadSetting(const std::string& text) {
  constexpr long long largest = 0xFFFFFFFFLL;
  const long long value = readDecimal(text);
  // Cut to 32 bits, a huge setting would wrap into a small limit or none.
  if (value > largest || value < -largest) return 0xFFFFFFFFu;
  // Small negative settings wrap to large limits: -1 becomes 4294967295.
  return static_cast<std::uint32_t>(value);
}

namespace {

std::string limitKey(const std::string& component, const std::string& deviceClass, const std::string& test) {
  return component + "." + deviceClass + "." + test;
}

bool isSet(const xml::XmlElement& test, const char* name) { return test.getAttribute(name) == "1"; }

bool isPlain(const xml::XmlElement* test) {
  return !isSet(*test, "interactive") && !isSet(*test, "singleThread");
}

}  // namespace

// Two passes: first each resource's maximum by name, then for each testConcurrency the smallest
// maximum among the resources it uses. With maxima of 4 and 2 the limit is 2.
void loadTestResources(TestProcessLimits& limits, xml::XmlElement& configuration) {
  limits.clear();
  std::map<std::string, std::uint64_t> resources;
  for (xml::XmlElement* resource : configuration.selectElements("testResources/resource")) {
    const std::string name = resource->getAttribute("name");
    const std::string maximum = resource->getAttribute("maxTestProcesses");
    // Demanding a leading digit also shuts out a minus sign, which strtoull would accept and wrap
    // into a huge number.
    if (name.empty() || maximum.empty() || !std::isdigit(static_cast<unsigned char>(maximum[0]))) continue;
    resources[name] = std::strtoull(maximum.c_str(), nullptr, 10);
  }
  for (xml::XmlElement* concurrency : configuration.selectElements("tc/testConcurrency")) {
    const std::string component = concurrency->getParent() ? concurrency->getParent()->getAttribute("name") : "";
    bool found = false;
    std::uint64_t smallest = 0;
    for (xml::XmlElement* uses : concurrency->selectElements("uses")) {
      auto resource = resources.find(uses->getAttribute("resource"));
      // A maximum of 0 means no limit; taken into the comparison, it would win as the smallest.
      if (resource == resources.end() || resource->second == 0) continue;
      if (!found || resource->second < smallest) smallest = resource->second;
      found = true;
    }
    if (found) {
      limits[limitKey(component, concurrency->getAttribute("deviceClass"), concurrency->getAttribute("testName"))] =
          smallest;
    }
  }
}

std::uint64_t getTestProcessLimit(const TestProcessLimits& limits, const std::string& component,
                                  const std::string& deviceClass, const std::string& test) {
  auto entry = limits.find(limitKey(component, deviceClass, test));
  return entry == limits.end() ? 0 : entry->second;
}

std::vector<xml::XmlElement*> orderTests(std::vector<xml::XmlElement*> tests, bool runInteractiveTestsFirst) {
  std::stable_partition(tests.begin(), tests.end(),
                        [](const xml::XmlElement* test) { return test->getAttribute("deviceClass") == "temp"; });
  if (runInteractiveTestsFirst) {
    std::stable_partition(tests.begin(), tests.end(),
                          [](const xml::XmlElement* test) { return isSet(*test, "interactive"); });
  }
  // Tests ahead of the first plain one keep their places. From there on the plain tests move
  // forward and are sorted by key, and the others follow in their old order.
  auto firstPlain = std::find_if(tests.begin(), tests.end(), isPlain);
  if (firstPlain == tests.end()) return tests;
  auto tail = std::stable_partition(firstPlain, tests.end(), isPlain);
  auto key = [](const xml::XmlElement* test) {
    return test->getAttribute("component") + "." + test->getAttribute("deviceClass") + "." + runTestDevice(*test) + "." +
           runTestName(*test);
  };
  std::stable_sort(firstPlain, tail,
                   [&key](const xml::XmlElement* a, const xml::XmlElement* b) { return key(a) < key(b); });
  return tests;
}

std::string runTestDevice(const xml::XmlElement& runTest) { return xml::getAttributeAnyCase(runTest, "device"); }

std::string runTestName(const xml::XmlElement& runTest) { return xml::getAttributeAnyCase(runTest, "test"); }

// mayStartTest looks devices up by this text, so whoever fills busyDevices must build the entries
// the same way.
std::string busyDeviceKey(const std::string& component, const std::string& device) {
  return component + "-" + device;
}

bool mayStartTest(const xml::XmlElement& runTest, const TestStartState& state) {
  const std::string component = runTest.getAttribute("component");
  if (state.singleThreadRunning) return false;
  if (isSet(runTest, "interactive") && state.interactiveRunning) return false;
  if (isSet(runTest, "singleThread") && !state.runningComponents.empty()) return false;
  if (state.busyDevices.count(busyDeviceKey(component, runTestDevice(runTest)))) return false;
  for (const std::string& other : state.runningComponents) {
    // A cdm test runs only beside tests of its own component, whichever of the two started first.
    if (other != component && (other == "cdm" || component == "cdm")) return false;
  }
  std::uint64_t limit =
      getTestProcessLimit(state.limits, component, runTest.getAttribute("deviceClass"), runTestName(runTest));
  // A test without a limit of its own falls under the general one. Either is compared with the
  // size of runningComponents as a whole: with a limit of 2 and two entries, the test waits.
  if (limit == 0) limit = state.threadLimit;
  return state.runningComponents.size() < limit;
}
