// libboardbench.so: the framework's C interface over the system-management component, whose factory is
// createSysManTestComponent so the unit tests build the same component.
#include "tc/sysman/sysmantestcomponent.h"

TestComponent* createTestComponent(const std::string& initXml) { return createSysManTestComponent(initXml); }
