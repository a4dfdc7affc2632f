#include "tc/storage/blockdevices/blockdevice.h"

#include "common/streams/ptstream.h"

void BlockDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    (void)version;
    if (storing) {
        optstream& out = stream.output();
        for (int32_t field : {MaxBlocksPerAccess, HardErrorCount, SoftErrorCount}) out.writeInt32(field);
    } else {
        iptstream& in = stream.input();
        for (int32_t* field : {&MaxBlocksPerAccess, &HardErrorCount, &SoftErrorCount}) *field = in.readInt32();
    }
}
