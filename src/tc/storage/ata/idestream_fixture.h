// For the tests: an IDE drive written to a stream by its IDE side, as a component state file holds it,
// and read back as a new object.
#pragma once

#include <memory>

#include "common/streams/ptstream.h"
#include "tc/storage/ata/idedevice.h"

namespace idestreamtest {

inline std::unique_ptr<IdeDevice> streamedBack(IdeDevice& drive) {
    optstream out;
    out.writeObjectPointer(&drive);
    iptstream in(out.buffer(), iptstream::memory);
    IdeDevice* back = nullptr;
    in.readObjectPointer(back);
    return std::unique_ptr<IdeDevice>(back);
}

}  // namespace idestreamtest
