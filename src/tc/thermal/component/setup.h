// Builds the component's whole object graph and holds it for the exports.
#pragma once

#include <boost/shared_ptr.hpp>

class TC_Adapter;

// Builds a complete new graph aside and installs it whole, releasing the previous one. A failure part-way
// passes out and leaves no graph at all, so no adapter refers to objects already released.
void setupTC_Adapter();

// Empty until a set-up has run to its end.
boost::shared_ptr<TC_Adapter> tcAdapter();

// Lets go of the devices' open connections (the management processor's channel), which the next use
// opens again: done when the host uninitializes the component, so that nothing is left to close while
// the library is being unloaded.
void releaseDeviceConnections();
