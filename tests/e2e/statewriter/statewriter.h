// A state-writer program: it writes a component's state file through the framework's own persistence,
// for the tests of devices that enter a component only from a restored state.
//   <program> STATEFILE [ARGUMENT...]
// restores the component from STATEFILE when the file exists (else makes a new one), lets the program's
// addToState change it, and saves it back whole, as the component's Initialize and Uninitialize do. It
// prints the names of the devices it added, one a line.
#pragma once

#include <string>
#include <vector>

class Device;
class TestComponent;

// Defined by each writer program: the devices it adds (the component's current one is set, so unique
// names are made against its devices). Throws to refuse the arguments; nothing is saved then.
std::vector<Device*> addToState(TestComponent& component, const std::vector<std::string>& arguments);
