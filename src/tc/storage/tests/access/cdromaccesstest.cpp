#include "tc/storage/tests/access/cdromaccesstest.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/framework/component/device.h"
#include "tc/storage/tests/access/accesstest.h"

CdromAccessTest::CdromAccessTest() = default;

CdromAccessTest::CdromAccessTest(std::string testName, Device* device, std::string order, std::string mode,
                                 std::string testCaption, std::string testDescription)
    : RemovableMediaTest(testName, device),
      AccessTestName(testName),
      AccessOrderText(std::move(order)),
      AccessModeText(std::move(mode)) {
    caption = std::move(testCaption);
    description = std::move(testDescription);
    interactive = true;
    fieldTest = true;
    quick = complete = AccessModeText == "READ" && (AccessOrderText == "RANDOM" || AccessOrderText == "SEQUENTIAL");
}

CdromAccessTest::CdromAccessTest(const CdromAccessTest& other)
    : RemovableMediaTest(other),
      Unused(other.Unused),
      AccessTestName(other.AccessTestName),
      AccessOrderText(other.AccessOrderText),
      AccessModeText(other.AccessModeText) {}

void CdromAccessTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void CdromAccessTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    RemovableMediaTest::Serialize(stream, storing, version);
    for (std::string* text : {&Unused, &AccessOrderText, &AccessModeText}) {
        if (storing)
            stream.output().writeString(*text);
        else
            *text = stream.input().readString();
    }
}

namespace {

// The temporary access test is in no test list, so a cancel of the outer test would never reach it:
// the outer test's cancel stops it as its own.
class InnerAccessTest : public AccessTest {
public:
    InnerAccessTest(const CdromAccessTest& outer)
        : AccessTest(outer.AccessTestName, outer.GetDevice(), outer.AccessOrderText, outer.AccessModeText,
                     outer.GetCaption(), outer.GetDescription(), 2),
          outer(outer) {}

protected:
    bool StopRequested() override {
        if (outer.IsCanceled() && !IsCanceled()) Cancel();
        return IsCanceled();
    }

private:
    const CdromAccessTest& outer;
};

}  // namespace

std::string CdromAccessTest::ToXml() {
    XmlObject entry(Test::ToXml());
    InnerAccessTest access(*this);
    access.ResetParameters();
    XmlObject accessEntry(access.Test::ToXml());
    for (const XmlObject* parameter : accessEntry.selectNodes("parameter"))
        if (parameter->getAttribute("name") != "retries") entry.addChild(*parameter);
    return entry.toString();
}

bool CdromAccessTest::DoRun(XmlObject& command) {
    PrepareMedia();
    if (IsCanceled()) return false;
    InnerAccessTest access(*this);
    XmlObject once(command);
    once.setAttribute("retries", "0");
    XmlObject result(access.Run(once));
    PromptRemoveMedia();
    // The component's files lie in the write directory, as it stands for this run.
    if (!result.saveToFile(joinPath(resolveWriteDirectory(), "result.xml")))
        debugPrint("CdromAccessTest: result.xml not written\n");
    std::string state = result.getAttribute("currentState");
    if (state == "failed") {
        const XmlObject* error = result.selectNode("error");
        if (!error) throw ZunError("Access test failed", "", "");
        // The inner run's error text already begins with the drive's description, which this run's
        // error puts before it again.
        std::string text = error->getText();
        const std::string prefix = GetDevice() ? GetDevice()->GetDescription() + ", " : std::string();
        if (prefix.size() > 2 && text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
        throw ZunError(error->getAttribute("caption"), text, "");
    }
    // A blocked inner run tested nothing: another test holds the drive.
    if (state == "blocked") throw ZunError("Device is busy", GetDevice()->GetName(), "");
    return true;
}

ZUN_REGISTER_PERSISTENT(CdromAccessTest);
