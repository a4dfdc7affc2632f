// The file transfer test: a binary file and its block CRC list from the file server by HTTP, checked
// block by block and against the adapter's link speed.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/network/tests/nettestsupport.h"

class NetworkDevice;

class NetFileTransferTest : public NetTimeoutTest {
public:
    NetFileTransferTest() : NetTimeoutTest(5) {}
    explicit NetFileTransferTest(NetworkDevice* device);
    NetFileTransferTest(const NetFileTransferTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetFileTransferTest"; }
    Persistent* Clone() const override { return new NetFileTransferTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};
