// The component's tiered debug streams. Every line is written unconditionally to its tier's stream; the
// configured debug level only decides where the tier goes (nowhere until a destination is set).
#pragma once

#include <ostream>

namespace dbg {

enum Tier { infoTier = 0, traceTier = 1, dumpTier = 2 };

// The calling thread's stream of each tier; the int is the indentation the callers pass (0 here).
std::ostream& infoStream(int indentation = 0);
std::ostream& traceStream(int indentation = 0);
std::ostream& dumpStream(int indentation = 0);

// Where a tier's text goes from now on, for every thread (null: dropped).
void setDestination(Tier tier, std::ostream* destination);

}  // namespace dbg
