/*
 * Registers the walk algorithm; its checking lives in the header's template.
 */
#include "walkalgorithm.h"

ZUN_REGISTER_PERSISTENT(WalkAlgorithm);
