/*
 * Registers the march algorithm; the test itself is in its header.
 */
#include "marchalgorithm.h"

ZUN_REGISTER_PERSISTENT(MarchAlgorithm);
