// The management-processor component's library: its one component class (component/qrbtestcomponent.h).
#include "tc/qrb/component/qrbtestcomponent.h"

ZUN_DEFINE_TEST_COMPONENT(QRBTestComponent)
