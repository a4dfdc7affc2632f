/*
 * Builds the test algorithm that the objectType parameter names. A table pairs each objectType
 * with a creator name for the trace and a function that makes the algorithm. create walks the
 * table, gives the first matching row references to the device factory, the time and file
 * operations and the parameters, and returns the result without running it. An objectType with no
 * row ends in an exception, not in a null pointer.
 */
#include "tc/thermal/tests/testalgorithmfactory.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/operationsfactories.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/tests/dsitestalgorithm.h"
#include "tc/thermal/tests/ledtestalgorithms.h"
#include "tc/thermal/tests/powermonitortest.h"
#include "tc/thermal/tests/powersupplytests.h"
#include "tc/thermal/tests/quenmoortestalgorithms.h"
#include "tc/thermal/tests/temperaturefanchecks.h"

namespace thermalbench {

namespace {

// Passed as the first argument of the trace calls for create itself and for the row's creator
// alike.
constexpr const char* className = "thermalbench::TestAlgorithmFactory";

using Sources = TestAlgorithmFactory::Sources;
using Made = boost::shared_ptr<TestAlgorithm>;

// One row per algorithm, in the catalog's order; the first equal objectType wins.
const TestAlgorithmFactory::Row rows[] = {
    {"TemperatureSensorCheck", "createTemperatureSensorCheckTest", [](const Sources& s) -> Made { return boost::make_shared<TemperatureSensorCheckTestAlgorithm>(s.devices.createTemperatureSensorDeviceOperations(), s.parameters); }},
    {"FanStatusCheck", "createFanStatusCheckTest", [](const Sources& s) -> Made { return boost::make_shared<FanStatusTestAlgorithm>(s.devices.createFanDeviceOperations(), s.parameters); }},
    {"FanAudible", "createFanAudibleCheckTest", [](const Sources& s) -> Made { boost::shared_ptr<TimeOperations> time(new CommonTimeOperations); return boost::make_shared<FanAudibleTestAlgorithm>(s.devices.createFanDeviceOperations(), time); }},
    {"PowerSupplyStatusTest", "createPowerSupplyCheckTest", [](const Sources& s) -> Made { return boost::make_shared<PowerSupplyStatusTestAlgorithm>(s.devices.createPowerSupplyDeviceOperations(), s.parameters); }},
    {"PowerSupplyLEDVerify", "createPowerSupplyLEDVerifyTest", [](const Sources& s) -> Made { return boost::make_shared<PowerSupplyLEDVerifyTestAlgorithm>(s.parameters); }},
    {"PowerMonitor", "createPowerMonitorTest", [](const Sources& s) -> Made { boost::shared_ptr<TimeOperations> time(new CommonTimeOperations); boost::shared_ptr<DeviceOperations> devices = s.devices.createPowerManagementPIC_DeviceOperations(); return boost::make_shared<PowerMonitorTestAlgorithm>(devices, time, boost::shared_ptr<ThreadOperations>(new ThreadOperations)); }},
    {"HotplugPowerSupply", "createPowerSupplyHotPlugTest", [](const Sources& s) -> Made { return boost::make_shared<PowerSupplyHotPlugTestAlgorithm>(s.devices.createPowerSupplyDeviceOperations(), s.time, s.parameters); }},
    {"Quenmoor", "createQuenmoorPWMCheckTest", [](const Sources& s) -> Made { return boost::make_shared<QuenmoorPWMTestAlgorithm>(s.devices.createPowerManagementPIC_DeviceOperations(), s.time, s.parameters); }},
    {"QuenmoorPowerCapMode", "createQuenmoorPowerCAPModeCheckTest", [](const Sources& s) -> Made { return boost::make_shared<QuenmoorPowerCAPModeTestAlgorithm>(s.devices.createPowerManagementPIC_DeviceOperations(), s.parameters); }},
    {"DiscoveryServiceInterfaceTest", "createDiscoveryServiceInterfaceTest", [](const Sources& s) -> Made { return boost::make_shared<DiscoveryServiceInterfaceTestAlgorithm>(s.devices.createDSI_DeviceOperations(), s.files, s.parameters); }},
    {"InternalHealthLED_Test", "createInternalHealthLEDTest", [](const Sources& s) -> Made { const bool pretest = s.parameters.getParameterValue(testAlgorithmNameSpace, "pretestChoice") == "1"; return boost::make_shared<InternalHealthLED_TestAlgorithm>(s.devices.createInternalHealthLED_DeviceOperations(), pretest); }},
    {"UIDBlinkTest", "createUID_BlinkTest", [](const Sources& s) -> Made { std::string state = s.parameters.getParameterValue(testAlgorithmNameSpace, "uidState"); return boost::make_shared<UID_BlinkTestAlgorithm>(s.devices.createUID_DeviceOperations(), state); }},
};

}  // namespace

// The parameters must outlive more than this call: the temperature and fan status algorithms keep
// them by reference and read them in run.
boost::shared_ptr<TestAlgorithm> TestAlgorithmFactory::create(const TestParameters& parameters) {
  dbg::traceEntry(className, "thermalbench::TestAlgorithmFactory::create");
  dbg::traceExit(className, "thermalbench::TestAlgorithmFactory::create");
  const std::string objectType = parameters.getParameterValue(testAlgorithmNameSpace, "objectType");
  // All three members are dereferenced whatever the objectType, so they must be set even for a row
  // that uses neither time nor files. The struct itself ends with this call, so a row may pass on
  // what it refers to but must not keep the struct. FanAudible and PowerMonitor make their own
  // CommonTimeOperations and leave the shared time alone.
  const Sources sources{*deviceOperationsFactory_, *timeOperations_, *fileSystemOperations_, parameters};
  for (const Row& row : rows) {
    // The whole text must match, including case: "FanAudible" finds its row, "fanaudible" runs on
    // to the exception.
    if (objectType != row.objectType) continue;
    // Used for the trace alone and plays no part in the choice. It can differ from the objectType:
    // FanAudible is traced as createFanAudibleCheckTest.
    const std::string creator = std::string("thermalbench::TestAlgorithmFactory::") + row.creator;
    dbg::traceEntry(className, creator);
    // Whatever the row throws, such as a constructor refusing a null pointer, goes straight to the
    // caller. The creator's exit line is then not reached, so an entry without an exit points to
    // the row that failed.
    boost::shared_ptr<TestAlgorithm> algorithm = row.create(sources);
    dbg::traceExit(className, creator);
    return algorithm;
  }
  // Traced before the throw, so the rejected value is on record even if a caller swallows the
  // exception.
  dbg::traceStream(0) << ">>>>>>>> throws exception: Parameter " << "objectType" << " of " << objectType << " is invalid"
                      << std::endl;
  throw std::invalid_argument("testAlgorithmFactory::create(): Parameter objectType of " + objectType + " is invalid");
}

}  // namespace thermalbench
