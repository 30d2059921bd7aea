#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

// The script lines a recording writes, as GBK bytes, each one the compiler reads back to exactly
// what was done.

// "按键：CTRL+C", "按键：回车", "按键：hid39": the keyboard line for `usage` pressed with the
// record's modifier `flags` (ctrl 0x01, shift 0x02, alt 0x04, win 0x08), naming the key the way
// the compiler reads it where the language has a name, in the raw form where it has none; none
// when no text compiles to that key.
std::optional<std::string> KeyboardLine(std::uint8_t usage, std::uint8_t flags);

// The pause lines for `milliseconds`, in the record's 10 ms steps (the rest dropped): one
// "延时：N毫秒" up to 65,530 ms, beyond that "延时：N秒" lines of up to 655 s and one
// "延时：N毫秒" for the rest. None below 10 ms.
std::vector<std::string> PauseLines(std::uint64_t milliseconds);

// Raw mouse report lines ("鼠标HID:00 7F 00 00") that move the pointer by (dx, dy), split into
// steps within the report's -127..127 range.
std::vector<std::string> MovementLines(std::int64_t dx, std::int64_t dy);

}  // namespace tavrel
