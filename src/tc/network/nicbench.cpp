// The network component's library: its one component class (component/networktestcomponent.h).
#include "tc/network/component/networktestcomponent.h"

ZUN_DEFINE_TEST_COMPONENT(NetworkTestComponent)
