#include "vm/mp/controllerorb.h"

#include <boost/algorithm/string/predicate.hpp>

#include <stdexcept>

#include "common/debugoutput.h"
#include "common/xmlobject.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/tamselcontroller.h"

ControllerORB& ControllerORB::Instance() {
  static ControllerORB* factory = new ControllerORB();
  return *factory;
}

Controller* ControllerORB::GetController(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<Controller>& cached = cache[name];
  if (cached) return cached.get();
  const std::string text = GetApparatusXml(name);
  const XmlObject entry = text.empty() ? XmlObject() : XmlObject(text);
  const std::string type = entry.getAttribute("type", "Tamsel");
  debugPrint("Controller type: %s\n", type.c_str());
  if (boost::algorithm::iequals(type, "Ipmi")) {
    cached = std::make_unique<IpmiController>();
  } else {
    // The I2C chips' own controllers are not part of this layer yet; any other type is the processor's.
    for (const char* unbuilt : {"ASM", "CSB", "ICH", "Ulmaro", "Health"})
      if (boost::algorithm::iequals(type, unbuilt)) throw std::runtime_error("Invalid controller");
    cached = std::make_unique<TamselController>(entry);
  }
  return cached.get();
}
