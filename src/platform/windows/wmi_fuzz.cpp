// Hostile WQL texts and object paths for the simulated WMI service over a small device tree: the first
// byte picks a query, a path or an associators query around the rest. Refusals are expected; crashes,
// hangs and reads past the text are not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"

namespace {

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  auto tree = std::make_shared<platform::DeviceTree>();
  platform::DeviceNode root;
  root.instanceId = "HTREE\\ROOT\\0";
  tree->nodes.push_back(root);
  platform::DeviceNode node;
  node.parent = 0;
  node.instanceId = "PCI\\VEN_1F0A&DEV_0001\\3&2411E6FE&0&08";
  node.setText(platform::spdrpDeviceDesc, "Fuzz function");
  node.setText(platform::spdrpLocationInformation, "PCI bus 0, device 1, function 0");
  tree->nodes.push_back(node);
  platform::setDeviceTree(tree);
  platform::installStorageWmiProviders();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install();
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<platform::WmiObject> result;
  switch (data[0] % 4) {
    case 0: platform::wmiQuery("root\\cimv2", text, result); break;
    case 1: platform::wmiQuery("root\\cimv2", "select * from Win32_PnPEntity where " + text, result); break;
    case 2: platform::wmiQuery("root\\cimv2", "associators of {" + text + "}", result); break;
    default: {
      platform::parseWmiPath(text);
      platform::WmiObject object;
      platform::wmiGetObject("root\\cimv2", text, object);
      break;
    }
  }
  for (const platform::WmiObject& o : result) platform::wmiObjectText(o, false, true);
  return 0;
}
