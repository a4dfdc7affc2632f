/*
 * Holds the base class defaults: an algorithm offers no parameters unless it overrides this.
 */
#include "testalgorithm.h"

TestAlgorithm::~TestAlgorithm() = default;

std::vector<Parameter*> TestAlgorithm::GetParameters() { return {}; }
