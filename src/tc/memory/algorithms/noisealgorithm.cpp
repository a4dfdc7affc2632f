/*
 * Registers the noise algorithm; the test itself is in its header.
 */
#include "noisealgorithm.h"

ZUN_REGISTER_PERSISTENT(NoiseAlgorithm);
