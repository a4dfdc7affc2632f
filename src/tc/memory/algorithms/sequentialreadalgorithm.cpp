/*
 * Registers the read test, so that it can be created by name.
 */
#include "sequentialreadalgorithm.h"

ZUN_REGISTER_PERSISTENT(SequentialReadAlgorithm);
