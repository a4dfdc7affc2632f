// A diagnosis examines a device's condition from what the device reports and gives findings: errors,
// warnings, information, files to read and actions on the device. A concrete class implements DoRun,
// fills the result through the Add* helpers and sets currentState ("passed", "failed", "unavailable").
#pragma once

#include <string>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"

class Device;

class Diagnosis : public Persistent {
public:
    Diagnosis() = default;
    Diagnosis(const std::string& name, Device* device) : name(name), device(device) {}
    Diagnosis(const Diagnosis& other) = default;
    ~Diagnosis() override = default;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    virtual bool DoRun(XmlObject& command, XmlObject& result) = 0;

    // The diagnosisResult element; never throws for a failure of DoRun.
    XmlObject Run(XmlObject& command);

    void AddInfo(XmlObject& result, const std::string& caption, const Device* device = nullptr) const;
    void AddError(XmlObject& result, const std::string& caption, const std::string& text,
                  const Device* device = nullptr);
    void AddWarning(XmlObject& result, const std::string& caption, const std::string& text) const;
    void AddFormattedTextFile(XmlObject& result, const std::string& filename) const;
    void AddDeviceAction(XmlObject& result, const std::string& action, const std::string& caption,
                         const Device* device = nullptr, const Device* subDevice = nullptr) const;

    const std::string& GetName() const { return name; }
    Device* GetDevice() const { return device; }
    void SetDevice(Device* newDevice) { device = newDevice; }
    const std::string& GetCaption() const { return caption; }
    const std::string& GetDescription() const { return description; }
    bool HasFailed() const { return failed; }

protected:
    std::string name;
    Device* device = nullptr;  // not owned
    std::string caption;
    std::string description;
    bool failed = false;
};
