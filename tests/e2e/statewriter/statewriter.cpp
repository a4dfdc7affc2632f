/*
 * Loads or creates a component, hands it to the linked program's addToState and streams the result
 * back to the same file. The output stream is opened only after addToState returns, so a throw
 * from there leaves the file as it was. The exit status is 0 on success, 1 after a caught
 * exception and 2 when no file is named.
 */
#include "statewriter.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "tc/framework/component/framework.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STATEFILE [ARGUMENT...]\n", argc > 0 ? argv[0] : "statewriter");
    return 2;
  }
  const std::string file = argv[1];
  TestComponent* component = nullptr;
  int status = 0;
  try {
    if (isReadableFile(file)) {
      iptstream in(file);
      in.readPersistentPointer(component);
      in.close();
      if (!component) throw std::runtime_error(file + " holds no component");
    } else {
      component = createTestComponent("");
    }
    currentTestComponent = component;
    std::vector<Device*> added = addToState(*component, std::vector<std::string>(argv + 2, argv + argc));
    optstream out(file);
    out.writeObjectPointer(component);
    if (!out.close()) throw std::runtime_error("cannot write " + file);
    for (const Device* device : added) std::printf("%s\n", device->GetName().c_str());
  } catch (const ZunWarning& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.caption.c_str());
    status = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    status = 1;
  }
  // Cleared first, so that the global never points at a deleted component.
  currentTestComponent = nullptr;
  delete component;
  return status;
}
