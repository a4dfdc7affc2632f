// ostrelbusbar reset: the operator's hand on a simulated bus bar in its fixture, resetting the circuit
// breakers that an overload tripped, as the test asks between a prompt and its answer. The state is that
// of the write directory (OSTRELWRITEDIR), changed under the machine-state lock; no host fixture is ever
// touched.
#include <cstdio>
#include <cstring>

#include "vm/hardware/machinefixtures.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "reset") != 0) {
    std::fprintf(stderr, "usage: %s reset\n", argc > 0 ? argv[0] : "ostrelbusbar");
    return 2;
  }
  if (!vm::resetBusBarBreakers()) {
    std::fprintf(stderr, "%s: the breakers' state cannot be written\n", argv[0]);
    return 1;
  }
  return 0;
}
