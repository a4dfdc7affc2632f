/*
 * Runs the drive-model check over a table of model texts and capabilities words, either of which
 * may be absent, and then checks the debug line it writes.
 */
#include "tc/storage/ata/satamodel.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "debugcapture.h"

namespace {

// An empty optional becomes a null pointer in the call, which is a different input from an empty
// text or a word of zero.
struct ModelCase {
    const char* what;
    std::optional<std::string> model;
    std::optional<std::uint16_t> word76;  // IDENTIFY data with this capabilities word, or none
    bool sata;
};

TEST(SataModel, ModelPatternsAndTheSerialAtaCapabilitiesWord) {
    const ModelCase cases[] = {
        {"pair 1 inside the first 20 characters", std::string("ST3250823AS"), std::nullopt, true},
        {"pair 1's AS only after the 20th character", std::string("ST1234567890123456789AS"), std::nullopt, false},
        {"a model cut at 20 still matches before the cut", std::string("WDC WD2500JD-00HBB0 extra"), std::nullopt, true},
        {"pair 3", std::string("WDC WD2500JD-00HBB0"), std::nullopt, true},
        {"no pair", std::string("WDC WD2500AA"), std::nullopt, false},
        {"no pair, IDENTIFY says serial ATA", std::string("WDC WD2500AA"), 0x0002, true},
        {"plain substrings: SP and C anywhere", std::string("C...SP"), std::nullopt, true},
        {"letter case counts", std::string("st3250823as"), std::nullopt, false},
        {"pair 12", std::string("HDS728080PLSA80"), std::nullopt, true},
        {"pair 13", std::string("HDS724040KLLA380"), std::nullopt, true},
        {"HDS alone", std::string("HDS722512VLAT80"), std::nullopt, false},
        {"no model, word 0006h", std::nullopt, 0x0006, true},
        {"no model, word FFFFh", std::nullopt, 0xFFFF, false},
        {"no model, word 0000h", std::nullopt, 0x0000, false},
        {"no model, bits 0-2 clear", std::nullopt, 0x0008, false},
        {"empty model, no IDENTIFY data", std::string(""), std::nullopt, false},
        {"nothing at all", std::nullopt, std::nullopt, false},
    };
    // The second case has ST, 19 digits and then AS, so AS starts at the 22nd character and is
    // lost in the cut to 20.
    for (const ModelCase& c : cases) {
        std::array<std::uint8_t, 512> identify{};
        if (c.word76) {
            // Word 76 starts at byte 152, low byte first: 0006h is stored as 06h, then 00h.
            identify[152] = static_cast<std::uint8_t>(*c.word76 & 0xFF);
            identify[153] = static_cast<std::uint8_t>(*c.word76 >> 8);
        }
        EXPECT_EQ(IsKnownDriveModel(c.model ? c.model->c_str() : nullptr, c.word76 ? identify.data() : nullptr), c.sata)
            << c.what;
    }
}

TEST(SataModel, TheLengthLineIsWrittenOnlyForAGivenModel) {
    // The reported length is that of the whole text, 23 here, although only 20 characters are
    // examined. An empty model still gets its line; a null one does not.
    EXPECT_EQ(testsupport::debugOutputOf([] { IsKnownDriveModel("ST1234567890123456789AS", nullptr); }), "len = 23\n");
    EXPECT_EQ(testsupport::debugOutputOf([] { IsKnownDriveModel("", nullptr); }), "len = 0\n");
    EXPECT_EQ(testsupport::debugOutputOf([] { IsKnownDriveModel(nullptr, nullptr); }), "");
}

}  // namespace
