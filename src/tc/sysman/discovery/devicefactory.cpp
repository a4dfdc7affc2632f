#include "tc/sysman/discovery/devicefactory.h"

DeviceFactory& DeviceFactory::Instance() {
  // An object, not a heap block: the library is unloaded after each command, and a pointer kept in its
  // data would go with it.
  static DeviceFactory factory;
  return factory;
}
