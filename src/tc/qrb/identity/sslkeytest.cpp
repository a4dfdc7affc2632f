#include "tc/qrb/identity/sslkeytest.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/sysman/bmc_layout.h"
#include "tc/framework/component/device.h"
#include "tc/qrb/bmc/tevronzqldevice.h"

ZUN_REGISTER_PERSISTENT(ZQLSSLKeyVerifyTest);

ZQLSSLKeyVerifyTest::ZQLSSLKeyVerifyTest(Device* device) : QrbTest(className, device) {
  quick = true;
  complete = true;
  caption = getLocalizedString("ZQL SSL Key Verify test");
  description = getLocalizedString("Verifies whether the ZQL SSL key is programmed correctly");
}

bool ZQLSSLKeyVerifyTest::DoRun(XmlObject&) {
  const std::vector<std::uint8_t> request = {0x01, 0x0C, 0x00, 0x10};
  debugPrint("IPMI Request: %02x %02x %02x %02x\n", request[0], request[1], request[2], request[3]);
  auto* zql = GetDeviceAs<TevronZQLDevice>();
  IpmiReply reply;
  // A refused or missing reply holds no key: it says nothing about the key, so it is no verdict on it.
  if (!zql || !zql->Exchange(bmc::netFnStorage, bmc::cmdReadFruData, request, reply) || reply.completionCode != 0 ||
      reply.dataLength < 17) {
    debugPrint("Test fails: No ack from ZQL0 SSL Key Read request \n");
    throw ZunError("No answer from the ZQL SSL Key Read request",
                   formatString("completion code %02x, %d bytes", reply.completionCode, reply.dataLength), "");
  }
  debugPrint("IPMI Response: comp_code = %02x, data_len = %02d\n\t", reply.completionCode, reply.dataLength);
  std::string key;
  int zeros = 0;
  for (int i = 1; i <= 16; ++i) {
    key += formatString("%x ", reply.data[i]);
    zeros += reply.data[i] == 0;
  }
  if (zeros == 16) {
    debugPrint("Test fails: all key values are zero\n");
    throw ZunError("ZQL SSL Key Invalid:", key, "");
  }
  return true;
}
