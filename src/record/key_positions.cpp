#include "record/key_positions.h"

#include <algorithm>
#include <array>
#include <string>

namespace tavrel {

namespace {

struct Position {
    std::string_view name;
    std::uint8_t usage;
};

// XKB's canonical key names (xkeyboard-config's keycodes), by the key they stand for on a US
// keyboard, against the keyboard page's usages. Sorted by name for the look-up.
constexpr Position kUnsorted[] = {
    {"AB01", 0x1D}, {"AB02", 0x1B}, {"AB03", 0x06}, {"AB04", 0x19}, {"AB05", 0x05},
    {"AB06", 0x11}, {"AB07", 0x10}, {"AB08", 0x36}, {"AB09", 0x37}, {"AB10", 0x38},
    {"AB11", 0x87},  // Ro
    {"AC01", 0x04}, {"AC02", 0x16}, {"AC03", 0x07}, {"AC04", 0x09}, {"AC05", 0x0A},
    {"AC06", 0x0B}, {"AC07", 0x0D}, {"AC08", 0x0E}, {"AC09", 0x0F}, {"AC10", 0x33},
    {"AC11", 0x34}, {"AC12", 0x32},  // the ISO key beside Return
    {"AD01", 0x14}, {"AD02", 0x1A}, {"AD03", 0x08}, {"AD04", 0x15}, {"AD05", 0x17},
    {"AD06", 0x1C}, {"AD07", 0x18}, {"AD08", 0x0C}, {"AD09", 0x12}, {"AD10", 0x13},
    {"AD11", 0x2F}, {"AD12", 0x30}, {"AE01", 0x1E}, {"AE02", 0x1F}, {"AE03", 0x20},
    {"AE04", 0x21}, {"AE05", 0x22}, {"AE06", 0x23}, {"AE07", 0x24}, {"AE08", 0x25},
    {"AE09", 0x26}, {"AE10", 0x27}, {"AE11", 0x2D}, {"AE12", 0x2E}, {"AE13", 0x89},  // Yen
    {"BKSL", 0x31}, {"BKSP", 0x2A}, {"CAPS", 0x39}, {"COMP", 0x65}, {"DELE", 0x4C},
    {"DOWN", 0x51}, {"END", 0x4D},  {"ESC", 0x29},  {"FK01", 0x3A}, {"FK02", 0x3B},
    {"FK03", 0x3C}, {"FK04", 0x3D}, {"FK05", 0x3E}, {"FK06", 0x3F}, {"FK07", 0x40},
    {"FK08", 0x41}, {"FK09", 0x42}, {"FK10", 0x43}, {"FK11", 0x44}, {"FK12", 0x45},
    {"FK13", 0x68}, {"FK14", 0x69}, {"FK15", 0x6A}, {"FK16", 0x6B}, {"FK17", 0x6C},
    {"FK18", 0x6D}, {"FK19", 0x6E}, {"FK20", 0x6F}, {"FK21", 0x70}, {"FK22", 0x71},
    {"FK23", 0x72}, {"FK24", 0x73}, {"HENK", 0x8A}, {"HJCV", 0x91}, {"HKTG", 0x88},
    {"HNGL", 0x90}, {"HOME", 0x4A}, {"INS", 0x49},  {"KP0", 0x62},  {"KP1", 0x59},
    {"KP2", 0x5A},  {"KP3", 0x5B},  {"KP4", 0x5C},  {"KP5", 0x5D},  {"KP6", 0x5E},
    {"KP7", 0x5F},  {"KP8", 0x60},  {"KP9", 0x61},  {"KPAD", 0x57}, {"KPCO", 0x85},
    {"KPDL", 0x63}, {"KPDV", 0x54}, {"KPEN", 0x58}, {"KPEQ", 0x67}, {"KPMU", 0x55},
    {"KPSU", 0x56}, {"LALT", 0xE2}, {"LCTL", 0xE0}, {"LEFT", 0x50}, {"LFSH", 0xE1},
    {"LSGT", 0x64}, {"LWIN", 0xE3}, {"MENU", 0x65}, {"MUHE", 0x8B}, {"MUTE", 0x7F},
    {"NMLK", 0x53}, {"PAUS", 0x48}, {"PGDN", 0x4E}, {"PGUP", 0x4B}, {"POWR", 0x66},
    {"PRSC", 0x46}, {"RALT", 0xE6}, {"RCTL", 0xE4}, {"RGHT", 0x4F}, {"RTRN", 0x28},
    {"RTSH", 0xE5}, {"RWIN", 0xE7}, {"SCLK", 0x47}, {"SPCE", 0x2C}, {"TAB", 0x2B},
    {"TLDE", 0x35}, {"UP", 0x52},   {"VOL+", 0x80}, {"VOL-", 0x81}, {"LMTA", 0xE3},
};

constexpr auto kPositions = [] {
    std::array<Position, std::size(kUnsorted)> table{};
    std::copy(std::begin(kUnsorted), std::end(kUnsorted), table.begin());
    std::sort(table.begin(), table.end(),
              [](const Position& a, const Position& b) { return a.name < b.name; });
    return table;
}();

}  // namespace

std::optional<std::uint8_t> UsageOfXkbKeyName(std::string_view name) {
    const auto found = std::lower_bound(kPositions.begin(), kPositions.end(), name,
                                        [](const Position& p, std::string_view n) { return p.name < n; });
    if (found == kPositions.end() || found->name != name) return std::nullopt;
    return found->usage;
}

std::uint8_t ModifierFlagOfUsage(std::uint8_t usage) {
    if (usage < 0xE0 || usage > 0xE7) return 0;
    constexpr std::uint8_t kFlags[] = {0x01, 0x02, 0x04, 0x08};  // ctrl, shift, alt, win
    return kFlags[(usage - 0xE0) % 4];
}

}  // namespace tavrel
