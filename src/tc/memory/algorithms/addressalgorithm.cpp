/*
 * Registers the address algorithm; the test itself is in its header.
 */
#include "addressalgorithm.h"

ZUN_REGISTER_PERSISTENT(AddressAlgorithm);
