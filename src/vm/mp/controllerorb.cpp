#include "vm/mp/controllerorb.h"

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/asmcontroller.h"
#include "vm/mp/healthcontroller.h"
#include "vm/mp/ichcontroller.h"
#include "vm/mp/tamselcontroller.h"

void keepRestoredController(Controller* restored) {
  static std::mutex mutex;
  static std::map<Controller*, std::unique_ptr<Controller>> kept;
  if (!restored) return;
  std::lock_guard<std::mutex> guard(mutex);
  if (!kept.count(restored)) kept.emplace(restored, std::unique_ptr<Controller>(restored));
}

namespace {

std::timed_mutex& instanceMutex() {
  static std::timed_mutex m;
  return m;
}

template <typename T>
std::unique_ptr<Controller> make(const XmlObject& entry) {
  return std::make_unique<T>(entry);
}

struct Kind {
  const char* type;
  std::unique_ptr<Controller> (*create)(const XmlObject& entry);
};

std::unique_ptr<Controller> makeIpmi(const XmlObject&) { return std::make_unique<IpmiController>(); }

// In the order the types are compared; the first match decides.
const Kind kinds[] = {{"ASM", &make<ASMController>},        {"Tamsel", &make<TamselController>},
                      {"CSB", &make<CSBController>},        {"ICH", &make<ICHController>},
                      {"Ulmaro", &make<UlmaroController>},  {"Health", &make<HealthController>},
                      {"Ipmi", &makeIpmi}};

}  // namespace

ControllerORB& ControllerORB::Instance() {
  static ControllerORB* factory = nullptr;
  std::timed_mutex& mutex = instanceMutex();
  const bool locked = mutex.try_lock_for(std::chrono::milliseconds(9999));
  if (!factory) factory = new ControllerORB();
  ControllerORB* result = factory;
  if (locked) mutex.unlock();
  return *result;
}

ControllerORB::~ControllerORB() = default;

Controller* ControllerORB::create(const std::string& name, const std::string& entryText, const std::string& type,
                                  bool generic) {
  const XmlObject entry = entryText.empty() ? XmlObject() : XmlObject(entryText);
  const std::string kind = entry.getAttribute("type", type);
  if (!generic) debugPrint("Controller type: %s\n", kind.c_str());
  if (generic && kind.empty()) throw std::runtime_error("controller type not specified");
  std::unique_ptr<Controller>& cached = cache[name];
  for (const Kind& k : kinds)
    if (boost::algorithm::iequals(kind, k.type)) {
      cached = k.create(entry);
      return cached.get();
    }
  if (generic) throw std::runtime_error("Invalid controller");
  cached = std::make_unique<TamselController>(entry);
  return cached.get();
}

Controller* ControllerORB::GetController(const std::string& name) {
  if (auto it = cache.find(name); it != cache.end() && it->second) return it->second.get();
  return create(name, GetApparatusXml(name), "Tamsel", false);
}

Controller* ControllerORB::GetDefaultController(const std::string& name) {
  if (auto it = cache.find(name); it != cache.end() && it->second) return it->second.get();
  return create(name, findApparatus(name), "", true);
}
