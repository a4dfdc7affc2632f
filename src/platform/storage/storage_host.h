// This host's SCSI devices as the storage tree's targets: the tree from sysfs, each request sent with
// SG_IO on the target's generic node. The function that sends is replaceable so tests never reach a
// device; the read allow-list (storage/storage_sim.h's hostCommandAllowed) stands before it.
#pragma once

#include <scsi/sg.h>

#include <functional>
#include <string>

namespace platform {

// Sends one request on a node: 0, or a system error code when the node cannot be opened or the
// request fails before the device answers.
using SgIoFunction = std::function<int(const std::string& node, sg_io_hdr_t& header)>;
// Replaces the sender (null puts the real one back: the node opened read-only and non-blocking, so an
// open never moves a tray or a tape).
void setSgIoFunction(SgIoFunction function);

}  // namespace platform
