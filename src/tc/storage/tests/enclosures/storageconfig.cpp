#include "tc/storage/tests/enclosures/storageconfig.h"

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/files/namedfile.h"

namespace storageconfig {

std::string GetFileName() { return "storageconfig.xml"; }

std::vector<std::string> GetBackPlaneProductList(const std::string& fileName) {
  debugPrint("fileName %s\n", fileName.c_str());
  XmlObject config;
  // A damaged file is read as none; the identification names it.
  if (!loadIdentificationList(fileName, config)) return {"YBX"};
  std::vector<std::string> products;
  if (config.getName() != titleTag) return products;
  const XmlObject* list = config.selectNode(qaciBackPlaneList);
  if (!list) return products;
  for (const XmlObject& child : list->getChildren())
    if (child.getName() == "productID") products.push_back(child.getText());
  return products;
}

bool IsListedBackPlaneProduct(const std::string& fileName, const std::string& key) {
  std::vector<std::string> products = GetBackPlaneProductList(fileName);
  debugPrint("Searching for, %s\n", key.c_str());
  if (key.empty()) return false;
  int index = 0;
  for (const std::string& entry : products) {
    debugPrint("List item %d, %s\n", index++, entry.c_str());
    if (entry.empty()) continue;
    if (entry.find(key) != std::string::npos || key.find(entry) != std::string::npos) return true;
  }
  return false;
}

}  // namespace storageconfig
