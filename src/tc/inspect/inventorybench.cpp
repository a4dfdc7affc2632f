// The inspection component's library: its one component class (private/inspecttestcomponent.h).
#include "tc/inspect/private/inspecttestcomponent.h"

ZUN_DEFINE_TEST_COMPONENT(InspectTestComponent)
