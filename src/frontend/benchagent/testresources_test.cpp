/*
 * Checks the queue order, the resource limits and the start rules by calling their pure functions
 * on small XML texts, without starting a process. The order tests parse a diagRun command and
 * compare the sequence that orderTests returns, the resource test fills a limits map from a
 * configuration, and the rule tests pair one runTest element with a hand-built TestStartState.
 * Most checks are tables whose rows differ in one detail, so a failing row points at the rule that
 * changed.
 */
#include "frontend/benchagent/testresources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmldocument.h"

namespace {

// The returned document stands for its own root element: callers take the runTest children
// straight from it, or pass it where a function expects the runTest element.
xml::XmlDocument parse(const std::string& text) {
  xml::XmlDocument document;
  document.parseString(text);
  return document;
}

// The tests as "component/device" names in queue order.
std::string orderOf(const std::string& commandText, bool interactiveFirst) {
  // The document needs a name here because the vectors below hold bare pointers to its elements;
  // it has to live until the loop has read them.
  xml::XmlDocument command = parse(commandText);
  std::vector<xml::XmlElement*> tests = command.childElements();
  std::string order;
  for (xml::XmlElement* test : orderTests(tests, interactiveFirst)) {
    if (!order.empty()) order += " ";
    order += test->getAttribute("component") + "/" + test->getAttribute("device");
  }
  return order;
}

// Each row puts one queue rule against an order in which the tests were not already sorted, or
// shows that an order is left alone.
TEST(TestStartOrder, FollowsTheQueueRules) {
  struct Case {
    const char* name;
    const char* command;
    bool interactiveFirst;
    const char* expected;
  };
  // Two rows traced: with the flag, C moves to the head as interactive, and the plain sort then
  // orders A before the temp test B, giving C, A, B. Without the flag, Z leads and is plain, so
  // there is no special head; A and Z are sorted and the interactive C goes last. A special test
  // keeps its place at the head just when no plain test stands before it, as S does in the fifth
  // row.
  const Case cases[] = {
      {"plain tests sort by component, class and device",
       "<diagRun><runTest component='B' device='dev1' deviceClass='d'/><runTest component='A' device='dev2' "
       "deviceClass='d'/><runTest component='A' device='dev1' deviceClass='d'/></diagRun>",
       true, "A/dev1 A/dev2 B/dev1"},
      {"interactive first; the plain sort then takes temp tests in with the others",
       "<diagRun><runTest component='A' device='p'/><runTest component='B' device='t' deviceClass='temp'/>"
       "<runTest component='C' device='i' interactive='1'/></diagRun>",
       true, "C/i A/p B/t"},
      {"a temp test that is single-thread goes first",
       "<diagRun><runTest component='A' device='p'/><runTest component='B' device='t' deviceClass='temp' "
       "singleThread='1'/></diagRun>",
       true, "B/t A/p"},
      {"interactive kept in place without the flag, then moved behind the plain tests",
       "<diagRun><runTest component='Z' device='p1'/><runTest component='C' device='i' interactive='1'/>"
       "<runTest component='A' device='p2'/></diagRun>",
       false, "A/p2 Z/p1 C/i"},
      {"a leading single-thread test stays at the head",
       "<diagRun><runTest component='S' device='s' singleThread='1'/><runTest component='B' device='p'/>"
       "<runTest component='I' device='i' interactive='1'/><runTest component='A' device='p'/></diagRun>",
       false, "S/s A/p B/p I/i"},
      {"only special tests: order unchanged",
       "<diagRun><runTest component='S' device='s' singleThread='1'/><runTest component='I' device='i' "
       "interactive='1'/></diagRun>",
       false, "S/s I/i"},
      {"equal keys keep their order",
       "<diagRun><runTest component='A' device='d' test='t' caption='first'/><runTest component='A' device='d' "
       "test='t' caption='second'/></diagRun>",
       true, "A/d A/d"},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's name in the message tells
  // which one it was.
  for (const Case& c : cases) EXPECT_EQ(orderOf(c.command, c.interactiveFirst), c.expected) << c.name;
}

// The captions take no part in the sort, so they can tell apart two tests with equal keys. Device
// c sorts before d, which moves caption 3 to the front, while 1 and 2 must stay in the order they
// were queued.
TEST(TestStartOrder, SortIsStableForEqualKeys) {
  xml::XmlDocument command = parse(
      "<diagRun><runTest component='A' device='d' caption='1'/><runTest component='A' device='d' caption='2'/>"
      "<runTest component='A' device='c' caption='3'/></diagRun>");
  std::vector<xml::XmlElement*> ordered = orderTests(command.childElements(), true);
  // ASSERT ends the test here on a wrong size, before the indexing below could read past the
  // vector.
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0]->getAttribute("caption"), "3");
  EXPECT_EQ(ordered[1]->getAttribute("caption"), "1");
  EXPECT_EQ(ordered[2]->getAttribute("caption"), "2");
}

TEST(TestResources, TheSmallestUsableLimitOfATestsResourcesCounts) {
  xml::XmlDocument config = parse(
      "<diagConfig>"
      "<testResources><resource name='bus' maxTestProcesses='4'/><resource name='lane' maxTestProcesses='2'/>"
      "<resource name='zero' maxTestProcesses='0'/><resource name='empty' maxTestProcesses=''/>"
      "<resource name='text' maxTestProcesses='x3'/><resource name='' maxTestProcesses='1'/></testResources>"
      "<testResources><resource name='bus' maxTestProcesses='5'/></testResources>"
      "<tc name='libdisk.so'>"
      "<testConcurrency deviceClass='disk' testName='read'><uses resource='bus'/><uses resource='lane'/>"
      "</testConcurrency>"
      "<testConcurrency deviceClass='disk' testName='write'><uses resource='bus'/></testConcurrency>"
      "<testConcurrency deviceClass='disk' testName='idle'><uses resource='zero'/><uses resource='empty'/>"
      "<uses resource='text'/><uses resource='unknown'/></testConcurrency>"
      "</tc></diagConfig>");
  TestProcessLimits limits;
  // An entry left from an earlier load; it must be gone afterwards, because loading replaces the
  // map's content instead of adding to it.
  limits["stale"] = 7;
  loadTestResources(limits, config);
  // The test uses bus and lane. Bus ends at 5 through its second definition and lane is 2, so the
  // smaller value, 2, counts.
  EXPECT_EQ(getTestProcessLimit(limits, "libdisk.so", "disk", "read"), 2u);
  // A later resource of the same name replaces the earlier one.
  EXPECT_EQ(getTestProcessLimit(limits, "libdisk.so", "disk", "write"), 5u);
  // Limits of 0, an empty text, text that starts with a letter and an undefined resource all give
  // no limit, and 0 is how the lookup reports that.
  EXPECT_EQ(getTestProcessLimit(limits, "libdisk.so", "disk", "idle"), 0u);
  // Same class and test name under another component: the component is part of the key, so nothing
  // is found.
  EXPECT_EQ(getTestProcessLimit(limits, "libnic.so", "disk", "read"), 0u);
  EXPECT_EQ(limits.count("stale"), 0u);
  // The entries are those of read and write; idle has no usable limit and therefore gets no entry,
  // not one holding 0.
  EXPECT_EQ(limits.size(), 2u);
}

TEST(TestStartRules, DecideInOrder) {
  struct Case {
    const char* name;
    const char* test;
    TestStartState state;
    bool allowed;
  };
  // Sets the hosts and busy devices; the flags stay false, the limits empty and the thread limit
  // at its default of 24, so a row is decided by what it changes.
  auto state = [](std::vector<std::string> running, std::set<std::string> busy = {}) {
    TestStartState s;
    s.runningComponents = std::move(running);
    s.busyDevices = std::move(busy);
    return s;
  };
  TestStartState singleRunning = state({"A"});
  singleRunning.singleThreadRunning = true;
  TestStartState interactiveRunning = state({"A"});
  interactiveRunning.interactiveRunning = true;
  // Two hosts run and the limit is 2. The host of B counts as well, although the limit belongs to
  // a test of A, so the test is refused.
  TestStartState limited = state({"A", "B"});
  limited.limits["A.disk.read"] = 2;
  // Two running hosts are already past the thread limit of 1, yet the test may start because its
  // own limit of 3 is not reached: a resource limit takes the place of the thread limit.
  TestStartState resourceAllows = state({"A", "B"});
  resourceAllows.limits["A.disk.read"] = 3;
  resourceAllows.threadLimit = 1;
  TestStartState threads = state({"A", "B"});
  threads.threadLimit = 2;
  // The busy key joins component and device, so "A-d" blocks d of A but neither d of B nor e of A.
  // The cdm component and the others exclude each other in both directions, while two cdm tests on
  // different devices may run together.
  const Case cases[] = {
      {"nothing running", "<runTest component='A' device='d'/>", state({}), true},
      {"a single-thread test runs", "<runTest component='B' device='e'/>", singleRunning, false},
      {"second interactive", "<runTest component='B' device='e' interactive='1'/>", interactiveRunning, false},
      {"interactive beside plain", "<runTest component='B' device='e' interactive='1'/>", state({"A"}), true},
      {"plain beside interactive", "<runTest component='B' device='e'/>", interactiveRunning, true},
      {"single-thread waits for all", "<runTest component='B' device='e' singleThread='1'/>", state({"A"}), false},
      {"single-thread alone", "<runTest component='B' device='e' singleThread='1'/>", state({}), true},
      {"same device of the same component", "<runTest component='A' device='d'/>", state({"A"}, {"A-d"}), false},
      {"same device name, other component", "<runTest component='B' device='d'/>", state({"A"}, {"A-d"}), true},
      {"other device of the same component", "<runTest component='A' device='e'/>", state({"A"}, {"A-d"}), true},
      {"cdm waits for other components", "<runTest component='cdm' device='c'/>", state({"A"}), false},
      {"others wait for cdm", "<runTest component='A' device='c'/>", state({"cdm"}), false},
      {"two cdm tests together", "<runTest component='cdm' device='c2'/>", state({"cdm"}, {"cdm-c1"}), true},
      {"resource limit counts all running tests",
       "<runTest component='A' device='x' deviceClass='disk' test='read'/>", limited, false},
      {"resource limit above the thread limit",
       "<runTest component='A' device='x' deviceClass='disk' test='read'/>", resourceAllows, true},
      {"thread limit reached", "<runTest component='C' device='x'/>", threads, false},
      {"below the default thread limit", "<runTest component='C' device='x'/>", state({"A", "B"}), true},
  };
  for (const Case& c : cases) {
    xml::XmlDocument test = parse(c.test);
    EXPECT_EQ(mayStartTest(test, c.state), c.allowed) << c.name;
  }
}

// The device and test are those the component runs: names in any letter case, a later spelling winning.
TEST(TestStartRules, TheDeviceAndTestAreReadAsTheComponentReadsThem) {
  TestStartState busy;
  busy.runningComponents = {"A"};
  busy.busyDevices = {"A-d"};
  TestStartState limited;
  limited.runningComponents = {"A", "B"};
  limited.limits["A.disk.read"] = 2;
  // The rows hold references to the states, so both states must be declared before the table and
  // outlive it. In the third row the later Device='e' replaces d, and e is not busy, so that test
  // may start. The last row finds the limit of 2 only if TEST is read as the test's name.
  const struct {
    const char* test;
    const TestStartState& state;
    bool allowed;
  } cases[] = {
      {"<runTest component='A' Device='d'/>", busy, false},
      {"<runTest component='A' device='e' DEVICE='d'/>", busy, false},
      {"<runTest component='A' device='d' Device='e'/>", busy, true},
      {"<runTest component='A' device='x' deviceClass='disk' TEST='read'/>", limited, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mayStartTest(parse(c.test), c.state), c.allowed) << c.test;

  // The sort has to read the device in the same way. Read by its exact name, the first test's
  // device would be empty and sort ahead of dev1.
  xml::XmlDocument command = parse(
      "<diagRun><runTest component='A' DEVICE='dev2' deviceClass='d'/><runTest component='A' device='dev1' "
      "deviceClass='d'/></diagRun>");
  std::string order;
  // runTestDevice is used because the two tests spell the attribute differently; the blank after
  // each name explains the one at the end of the expected text.
  for (xml::XmlElement* test : orderTests(command.childElements(), true)) order += runTestDevice(*test) + " ";
  EXPECT_EQ(order, "dev1 dev2 ");
}

// Text without digits gives the same 0 as a written zero, so a caller cannot tell a missing number
// from 0 by the result.
TEST(TestStartRules, ReadDecimalIsLenient) {
  EXPECT_EQ(readDecimal("12abc"), 12);
  EXPECT_EQ(readDecimal("  -3"), -3);
  EXPECT_EQ(readDecimal("abc"), 0);
  EXPECT_EQ(readDecimal(""), 0);
}

}  // namespace
