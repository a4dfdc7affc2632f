#include "tc/sysman/discovery/devicefactory.h"

DeviceFactory& DeviceFactory::Instance() {
  static DeviceFactory* factory = new DeviceFactory();
  return *factory;
}
