#include "tc/qrb/tests/testfactory.h"

#include <new>
#include <stdexcept>

#include "tc/qrb/bmc/tevronbasedevice.h"
#include "tc/qrb/identity/confirmpasswordtest.h"
#include "tc/qrb/identity/dnsnametest.h"
#include "tc/qrb/identity/dvcenginetest.h"
#include "tc/qrb/identity/erasenvramtest.h"
#include "tc/qrb/identity/loginverifytest.h"
#include "tc/qrb/identity/macrangetests.h"
#include "tc/qrb/identity/passwordtests.h"
#include "tc/qrb/identity/remotelogintests.h"
#include "tc/qrb/identity/serialnumbertests.h"
#include "tc/qrb/identity/sslkeytest.h"
#include "tc/qrb/tests/cabletests.h"
#include "tc/qrb/tests/configtests.h"
#include "tc/qrb/tests/firmwaretests.h"
#include "tc/qrb/tests/flashtests.h"
#include "tc/qrb/tests/logtests.h"
#include "tc/qrb/tests/loopbacktests.h"
#include "tc/qrb/tests/registertests.h"
#include "tc/qrb/tests/selftests.h"
#include "tc/qrb/tests/selverifytest.h"
#include "tc/qrb/tests/tevrontests.h"

namespace {

template <class T>
Test* make(Device* device) {
  return new (std::nothrow) T(device);
}

// The Tevron family's tests take the kind their controller builds them with for their texts.
template <class T>
Test* makeTevron(Device* device) {
  auto* controller = dynamic_cast<TevronBaseDevice*>(device);
  return new (std::nothrow) T(device, controller ? controller->GetTestKind() : 0);
}

struct Entry {
  const char* className;
  Test* (*create)(Device*);
};

const Entry built[] = {
    // The unit's identity.
    {"ConfirmDnsNameTest", &make<ConfirmDnsNameTest>},
    {"ConfirmPasswordTest", &make<ConfirmPasswordTest>},
    {"XmcVerifyLoginTest", &make<XmcVerifyLoginTest>},
    {"ReadPasswordTest", &make<ReadPasswordTest>},
    {"ReadSerialNumberTest", &make<ReadSerialNumberTest>},
    {"WriteSerialNumberTest", &make<WriteSerialNumberTest>},
    {"EraseNvramTest", &make<EraseNvramTest>},
    {"WritePasswordTest", &make<WritePasswordTest>},
    {"VerifySerialNumberTest", &make<VerifySerialNumberTest>},
    {"VerifyPasswordTest", &make<VerifyPasswordTest>},
    {"VerifyXMCTagPasswordTest", &make<VerifyXMCTagPasswordTest>},
    {"ConfirmLoginTest", &make<ConfirmLoginTest>},
    {"ZQLConfirmLoginTest", &make<ZQLConfirmLoginTest>},
    {"ZQLSSLKeyVerifyTest", &make<ZQLSSLKeyVerifyTest>},
    {"NicMacAddressTest", &make<NicMacAddressTest>},
    {"ZQLMacRangeCheckTest", &make<ZQLMacRangeCheckTest>},
    {"DvcEngineTest", &make<DvcEngineTest>},
    {"XRegisterWriteTest", &make<XRegisterWriteTest>},
    {"InitializeTest", &make<InitializeTest>},
    {"ResetTest", &make<ResetTest>},
    {"KeyboardTest", &make<KeyboardTest>},
    {"MouseTest", &make<MouseTest>},
    {"PowerTest", &make<PowerTest>},
    {"NICTest", &make<NICTest>},
    {"NetworkInterfaceStatusTest", &make<NetworkInterfaceStatusTest>},
    {"SelfTest", &make<SelfTest>},
    {"DiagTest", &make<DiagTest>},
    {"BISTTest", &make<BISTTest>},
    {"FlashEpromTest", &make<FlashEpromTest>},
    {"FirmwareTest", &make<FirmwareTest>},
    {"FirmwareXMCTest", &make<FirmwareXMCTest>},
    {"LogTest", &make<LogTest>},
    {"LogTextTest", &make<LogTextTest>},
    {"LogXMCTest", &make<LogXMCTest>},
    {"LogClearTest", &make<LogClearTest>},
    {"InitializeXMCTest", &make<InitializeXMCTest>},
    {"MisclConfigTest", &make<MisclConfigTest>},
    {"SecurityJumperTest", &make<SecurityJumperTest>},
    {"ClearXMCIpAddressTest", &make<ClearXMCIpAddressTest>},
    {"LoopBackTest", &make<LoopBackTest>},
    {"SerialTest", &make<SerialTest>},
    {"TevronClearLogTest", &makeTevron<TevronClearLogTest>},
    {"TevronLogTest", &makeTevron<TevronLogTest>},
    {"TevronFirmwareTest", &makeTevron<TevronFirmwareTest>},
    {"TevronNicLoopbackTest", &makeTevron<TevronNicLoopbackTest>},
    {"SelVerifyTest", &makeTevron<tevron::SelVerifyTest>},
};

}  // namespace

Test* createQrbTest(const std::string& className, Device* device) {
  for (const Entry& entry : built)
    if (className == entry.className) return entry.create(device);
  throw std::logic_error("no management-processor test class " + className);
}
