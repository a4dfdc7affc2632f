#include "vm/healthdriverfacade.h"

#include "common/debugoutput.h"
#include "vm/datarepository.h"
#include "vm/healthstructures.h"

HealthDriverFacadeImpl::HealthDriverFacadeImpl() : types(new IMLPropertyTypes) {}

HealthDriverFacadeImpl::~HealthDriverFacadeImpl() {
  for (auto it = records.rbegin(); it != records.rend(); ++it) delete *it;
  for (auto& [number, cls] : classes) delete cls;
  for (FanSlot* f : fanSlots) delete f;
  for (Temp* t : tempSensors) delete t;
  for (PowerSlot* p : powerSlots) delete p;
  delete resilientMemory;
  if (fallbackRecordType) delete fallbackRecordType->GetClass();
  delete types;
}

OsDevice* HealthDriverFacadeImpl::openDevice(int) { return nullptr; }

IMLClass* HealthDriverFacadeImpl::getIMLClass(int number) {
  auto it = classes.find(number);
  return it == classes.end() ? nullptr : it->second;
}

std::size_t HealthDriverFacadeImpl::addIMLClasses(const std::vector<IMLClass*>& list) {
  for (IMLClass* cls : list) addIMLClass(cls);
  return list.size();
}

void HealthDriverFacadeImpl::addIMLClass(IMLClass* cls) {
  IMLClass*& slot = classes[cls->GetNumber()];
  if (slot != cls) delete slot;
  slot = cls;
}

bool WindowsHealthDriverFacadeImpl::isNewHealthDriver() {
  std::uint16_t major = 0, minor = 0, build = 0;
  getHealthDriverVersion(major, minor, build);
  return major > 3 || (major == 3 && minor >= 4);
}

OsDevice* WindowsHealthDriverFacadeImpl::openDevice(int) {
  try {
    return new WindowsOsDevice;
  } catch (int) {
    return nullptr;
  }
}

void WindowsHealthDriverFacadeImpl::closeDevice(OsDevice* device) {
  auto* windowsDevice = static_cast<WindowsOsDevice*>(device);
  if (!windowsDevice) return;
  windowsDevice->closeHandle();
  delete windowsDevice;
}

void WindowsHealthDriverFacadeImpl::getHealthDriverVersion(std::uint16_t& major, std::uint16_t& minor,
                                                           std::uint16_t& build) {
  major = minor = build = 0;
  OsDevice* device = openDevice(1);
  if (auto* windowsDevice = dynamic_cast<WindowsOsDevice*>(device)) {
    windowsDevice->getWindowsHealthDriverVersion(major, minor, build);
    debugPrint("Health driver version %d.%d.%d\n", major, minor, build);
  } else {
    debugPrint("Unable to get health driver version\n");
  }
  delete device;
}

HealthDriverFacadeImpl* CreateWindowsHealthDriverFacade() { return new WindowsHealthDriverFacadeImpl; }

HealthDriverFacade* GetHealthDriverFacade() {
  DataRepository* repository = GetDataRepository();
  if (!repository) return nullptr;
  if (void* found = repository->Find("healthDriverFacade")) return static_cast<HealthDriverFacade*>(found);
  HealthDriverFacade* facade = CreateWindowsHealthDriverFacade();
  repository->Register("healthDriverFacade", facade);
  return facade;
}
