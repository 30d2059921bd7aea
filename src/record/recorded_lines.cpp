#include "record/recorded_lines.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/gbk_literal.h"
#include "common/gbk_text.h"
#include "common/hex_text.h"
#include "common/log_sink.h"
#include "script/line_compiler.h"
#include "script/script_record.h"

namespace tavrel {

namespace {

constexpr std::string_view kKeyboardWord = "按键："_gbk;

// The language's own name for a key, where it has one the compiler reads back on its own.
std::optional<std::string> NameOf(std::uint8_t usage) {
    if (usage >= 0x04 && usage <= 0x1D) return std::string(1, static_cast<char>('A' + (usage - 0x04)));
    if (usage >= 0x1E && usage <= 0x26) return std::string(1, static_cast<char>('1' + (usage - 0x1E)));
    if (usage >= 0x3A && usage <= 0x45) return FormatText("F%d", usage - 0x3A + 1);
    switch (usage) {
        case 0x27: return "0";
        case 0x28: return std::string("回车"_gbk);
        case 0x29: return "ESC";
        case 0x2A: return std::string("退格"_gbk);
        case 0x2B: return "TAB";
        case 0x2C: return std::string("空格"_gbk);
        case 0x2D: return "-";
        case 0x2E: return "=";
        case 0x2F: return "[";
        case 0x30: return "]";
        case 0x31: return "\\";
        case 0x33: return ";";
        case 0x34: return "'";
        case 0x35: return "`";
        case 0x36: return ",";
        case 0x37: return ".";
        case 0x38: return "/";
        case 0x46: return std::string("截屏"_gbk);
        case 0x49: return std::string("插入"_gbk);
        case 0x4A: return "HOME";
        case 0x4B: return std::string("向上翻页"_gbk);
        case 0x4C: return "DEL";
        case 0x4D: return "END";
        case 0x4E: return std::string("向下翻页"_gbk);
        case 0x4F: return std::string("右"_gbk);
        case 0x50: return std::string("左"_gbk);
        case 0x51: return std::string("下"_gbk);
        case 0x52: return std::string("上"_gbk);
        case 0x66: return std::string("电源"_gbk);
        default: return std::nullopt;
    }
}

// Whether the compiler makes exactly this keyboard record of `line`.
bool CompilesTo(const std::string& line, std::uint8_t byte0, std::uint8_t usage) {
    std::array<std::uint8_t, kScriptRecordSize> record{};
    SilentLogSink silent;
    return CompileScriptLine(line, record, silent) == 1 && record[0] == byte0 && record[1] == usage &&
           record[2] == 0;
}

std::string Signed8Hex(std::int64_t value) {
    std::string text;
    AppendHexPair(text, static_cast<std::uint8_t>(static_cast<std::int8_t>(value)));
    return text;
}

}  // namespace

std::optional<std::string> KeyboardLine(std::uint8_t usage, std::uint8_t flags) {
    std::string prefix(kKeyboardWord);
    if (flags & 0x01) prefix += "CTRL+";
    if (flags & 0x02) prefix += "SHIFT+";
    if (flags & 0x04) prefix += "ALT+";
    if (flags & 0x08) prefix += "WIN+";
    const auto byte0 = static_cast<std::uint8_t>(0x20 | (flags & 0x0F));
    std::string raw = "hid";
    AppendHexPair(raw, usage);
    std::transform(raw.begin(), raw.end(), raw.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? c + 32 : c; });
    for (const std::optional<std::string>& name : {NameOf(usage), std::optional<std::string>(raw)}) {
        if (!name) continue;
        std::string line = prefix + *name;
        if (CompilesTo(line, byte0, usage)) return line;
    }
    return std::nullopt;
}

std::vector<std::string> PauseLines(std::uint64_t milliseconds) {
    constexpr std::uint64_t kMostMilliseconds = 65530;  // the largest multiple of 10 in 16 bits
    constexpr std::uint64_t kMostSeconds = 655;
    std::uint64_t rest = milliseconds / 10 * 10;
    std::vector<std::string> lines;
    if (rest > kMostMilliseconds) {
        std::uint64_t seconds = rest / 1000;
        rest %= 1000;
        while (seconds > 0) {
            const std::uint64_t part = std::min(seconds, kMostSeconds);
            lines.push_back(std::string("延时："_gbk) + std::to_string(part) + std::string("秒"_gbk));
            seconds -= part;
        }
    }
    if (rest > 0) lines.push_back(std::string("延时："_gbk) + std::to_string(rest) + std::string("毫秒"_gbk));
    return lines;
}

std::vector<std::string> MovementLines(std::int64_t dx, std::int64_t dy) {
    constexpr std::int64_t kStep = 127;
    const std::int64_t longest = std::max(std::llabs(dx), std::llabs(dy));
    const std::int64_t steps = (longest + kStep - 1) / kStep;
    std::vector<std::string> lines;
    for (std::int64_t i = 1; i <= steps; ++i) {
        // Even steps: the i-th ends where i/steps of the way lies, so no step passes the range.
        const std::int64_t stepX = dx * i / steps - dx * (i - 1) / steps;
        const std::int64_t stepY = dy * i / steps - dy * (i - 1) / steps;
        lines.push_back(std::string("鼠标HID:00 "_gbk) + Signed8Hex(stepX) + " " + Signed8Hex(stepY) + " 00");
    }
    return lines;
}

}  // namespace tavrel
