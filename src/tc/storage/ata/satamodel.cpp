/*
 * Decides whether a drive is serial ATA in two steps: a match in a table of model-text pairs
 * settles it, and otherwise the capabilities word of the IDENTIFY data is asked, if that data was
 * given.
 */
#include "tc/storage/ata/satamodel.h"

#include <cstring>
#include <string_view>

#include "common/text/debugoutput.h"

namespace {

// Model-number patterns of the SATA drive families: both texts somewhere in the model.
constexpr const char* modelPatterns[][2] = {
    {"ST", "AS"}, {"SP", "C"},  {"WD", "JD"}, {"WD", "BD"},  {"WD", "GD"},   {"M0", "Y"},     {"6E", "T0"},
    {"HJ", "SA"}, {"HD", "JJ"}, {"6Y", "M0"}, {"6L", "M0"}, {"HDS", "SA80"}, {"HDS", "LA380"},
};

constexpr std::size_t modelLimit = 20;
constexpr std::size_t sataCapabilitiesWord = 76;

}  // namespace

bool IsKnownDriveModel(const char* model, const std::uint8_t* identify) {
    // Only the first 20 characters are examined; the copy is always terminated.
    char copy[modelLimit + 1] = {};
    if (model) {
        // strncpy adds no zero when the model has 20 or more characters; the extra zeroed byte
        // ends the copy.
        std::strncpy(copy, model, modelLimit);
        debugPrint("len = %d\n", static_cast<int>(std::strlen(model)));
    }
    bool known = false;
    std::string_view text(copy);
    if (!text.empty())
        for (const auto& pattern : modelPatterns)
            if (text.find(pattern[0]) != std::string_view::npos && text.find(pattern[1]) != std::string_view::npos) {
                known = true;
                break;
            }
    if (!known && identify) {
        const std::uint16_t word = static_cast<std::uint16_t>(identify[2 * sataCapabilitiesWord] |
                                                              identify[2 * sataCapabilitiesWord + 1] << 8);
        // One of bits 0 to 2 must be set, so 0006h passes and 0008h does not. FFFFh would pass
        // that test too and is excluded separately.
        known = (word & 0x0007) != 0 && word != 0xFFFF;
    }
    return known;
}
