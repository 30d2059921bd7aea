#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrel {

// The HID keyboard usage of the key at an XKB position ("AC01" is where A sits on a US keyboard,
// "RTRN" the Return key), whatever the layout prints on it; none for a position the keyboard page
// has no usage for. Both the evdev and the older xfree86 keycode sets name positions this way.
std::optional<std::uint8_t> UsageOfXkbKeyName(std::string_view name);

// The record's modifier flag of a modifier key's usage (left and right give the same flag: ctrl
// 0x01, shift 0x02, alt 0x04, win 0x08); 0 for every other usage.
std::uint8_t ModifierFlagOfUsage(std::uint8_t usage);

}  // namespace tavrel
