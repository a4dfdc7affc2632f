// Transfer-mode checks of an ATA drive: the Ultra DMA and multiword DMA modes its IDENTIFY data reports
// as selected, against the mode the operator expects.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

class XmlObject;

// The catalog parameter of a mode test: an ENUM with one TextItem per {name, caption, description}.
struct ModeOption {
    const char* name;
    const char* caption;
    const char* description;
};

class UDMATest : public Test {
public:
    // Made by class name: the catalog flags and default texts are set here too.
    UDMATest() : UDMATest("", nullptr, "", "") {}
    UDMATest(std::string name, Device* device, std::string caption, std::string description);
    UDMATest(const UDMATest& other) : Test(other), UDMASpeed(other.UDMASpeed) {}
    UDMATest& operator=(const UDMATest&) = delete;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "UDMATest"; }
    Persistent* Clone() const override { return new UDMATest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    // MHz of a speed name ("S16" ... "S133"); 0 for any other.
    static int ExpectedSpeed(const std::string& speed);
    // MHz of the selected-mode byte (177); 0 unless exactly one listed bit is set.
    static int ActualSpeed(std::uint8_t selected);

    std::string UDMASpeed;
};

class DMA_Test : public Test {
public:
    DMA_Test() : DMA_Test("", nullptr, "", "") {}
    DMA_Test(std::string name, Device* device, std::string caption, std::string description);
    DMA_Test(const DMA_Test& other) : Test(other), DMAmode(other.DMAmode) {}
    DMA_Test& operator=(const DMA_Test&) = delete;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "DMA_Test"; }
    Persistent* Clone() const override { return new DMA_Test(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    std::string DMAmode;
};
