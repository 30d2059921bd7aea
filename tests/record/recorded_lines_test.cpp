/*
 * Checks the functions that turn input into script lines by compiling each line they give back
 * with CompileScriptLine. Every line must give the same usage, flags, pause length or movement
 * that went in. Lines are compiled both into a three-byte record and into packets. Helpers compile
 * a single line and convert GBK lines to UTF-8 for comparison.
 */
#include "record/recorded_lines.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_codes.h"
#include "record/key_positions.h"
#include "script/line_compiler.h"
#include "support/log_collector.h"

namespace tavrel {
namespace {

using test::GbkToUtf8;
using test::LogCollector;
using test::PacketCollector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compiles one GBK line into a three-byte record and returns the compiler's result through result,
// which every test here expects to be 1. The log is thrown away.
std::array<std::uint8_t, 3> Compiled(const std::string& gbkLine, int& result) {
    std::array<std::uint8_t, 3> record{};
    LogCollector log;
    result = CompileScriptLine(gbkLine, record, log);
    return record;
}

std::vector<std::string> Utf8(const std::vector<std::string>& gbk) {
    std::vector<std::string> lines;
    for (const std::string& line : gbk)
        lines.push_back(GbkToUtf8(line));
    return lines;
}

// usage is the HID keyboard usage. flags holds the modifier bits, as the cases show: 1 CTRL, 2
// SHIFT, 4 ALT, 8 WIN.
struct KeyCase {
    std::uint8_t usage;
    std::uint8_t flags;
    const char* line;
};

TEST(KeyboardLine, NamesKeysAsTheCompilerReadsThem) {
    const KeyCase cases[] = {
        {0x04, 0x00, "按键：A"},
        {0x06, 0x01, "按键：CTRL+C"},
        {0x1E, 0x02, "按键：SHIFT+1"},
        {0x27, 0x00, "按键：0"},
        {0x28, 0x00, "按键：回车"},
        {0x3E, 0x00, "按键：F5"},
        {0x45, 0x05, "按键：CTRL+ALT+F12"},
        {0x2B, 0x04, "按键：ALT+TAB"},
        {0x08, 0x08, "按键：WIN+E"},
        {0x4C, 0x05, "按键：CTRL+ALT+DEL"},
        {0x50, 0x00, "按键：左"},
        {0x52, 0x02, "按键：SHIFT+上"},
        {0x2E, 0x03, "按键：CTRL+SHIFT+="},
        {0x2D, 0x00, "按键：-"},
        {0x31, 0x00, "按键：\\"},
        {0x39, 0x00, "按键：hid39"},
        {0x58, 0x01, "按键：CTRL+hid58"},
        {0x64, 0x00, "按键：hid64"},
        {0x4B, 0x00, "按键：向上翻页"},
        {0x2C, 0x0F, "按键：CTRL+SHIFT+ALT+WIN+空格"},
    };
    for (const KeyCase& c : cases) {
        const std::optional<std::string> line = KeyboardLine(c.usage, c.flags);
        ASSERT_TRUE(line.has_value()) << c.line;
        EXPECT_EQ(GbkToUtf8(*line), c.line);
    }
}

// Whatever key a keyboard can give, with whatever modifiers: the line written compiles to that
// usage and those flags, in both modes.
TEST(KeyboardLine, EveryPositionWithEveryModifierCompilesBackToWhatWasPressed) {
    // XKB position names spread over the main block, function keys up to FK24, the keypad, media
    // keys and Japanese keys. Each one must map to a usage.
    const char* names[] = {"AB01", "AB10", "AC01", "AC10", "AC11", "AC12", "AD11", "AD12", "AE01", "AE10",
                           "AE11", "AE12", "AE13", "AB11", "BKSL", "BKSP", "CAPS", "COMP", "DELE", "DOWN",
                           "END",  "ESC",  "FK01", "FK10", "FK12", "FK13", "FK24", "HOME", "INS",  "KP0",
                           "KP9",  "KPAD", "KPDL", "KPDV", "KPEN", "KPEQ", "KPMU", "KPSU", "LEFT", "LSGT",
                           "MUTE", "NMLK", "PAUS", "PGDN", "PGUP", "POWR", "PRSC", "RGHT", "RTRN", "SCLK",
                           "SPCE", "TAB",  "TLDE", "UP",   "VOL+", "VOL-", "HENK", "MUHE", "HKTG", "KPCO"};
    for (const char* name : names) {
        const std::optional<std::uint8_t> usage = UsageOfXkbKeyName(name);
        ASSERT_TRUE(usage.has_value()) << name;
        // Sixteen values cover every combination of the four modifier bits.
        for (std::uint8_t flags = 0; flags < 16; ++flags) {
            const std::optional<std::string> line = KeyboardLine(*usage, flags);
            ASSERT_TRUE(line.has_value()) << name << " flags " << int(flags);
            int result = 0;
            const auto record = Compiled(*line, result);
            EXPECT_EQ(result, 1) << GbkToUtf8(*line);
            // Byte 0 is 0x20 ORed with the flags, byte 1 is the usage and byte 2 is zero. For
            // example, CTRL+C compiles to 0x21 0x06 0x00.
            EXPECT_THAT(record, ElementsAre(0x20 | flags, *usage, 0)) << GbkToUtf8(*line);
            LogCollector log;
            PacketCollector packets;
            CompileScriptLine(*line, packets, log);
            ASSERT_EQ(packets.packets().size(), 1U) << GbkToUtf8(*line);
            EXPECT_EQ(packets.packets()[0].code, CMD_KEYBOARD);
            // The packet form carries the same first two bytes under CMD_KEYBOARD, padded to eight
            // bytes.
            EXPECT_THAT(packets.packets()[0].data, ElementsAre(0x20 | flags, *usage, 0, 0, 0, 0, 0, 0))
                << GbkToUtf8(*line);
        }
    }
}

TEST(KeyPositions, NamesPositionsNotCharacters) {
    EXPECT_EQ(UsageOfXkbKeyName("AC01"), 0x04);  // A on a US keyboard, Q on a French one
    EXPECT_EQ(UsageOfXkbKeyName("AD01"), 0x14);
    EXPECT_EQ(UsageOfXkbKeyName("RTRN"), 0x28);
    EXPECT_EQ(UsageOfXkbKeyName("LVL3"), std::nullopt);  // no key of the keyboard page
    EXPECT_EQ(UsageOfXkbKeyName(""), std::nullopt);
    EXPECT_EQ(UsageOfXkbKeyName("ac01"), std::nullopt);
    // Left and right give one flag each of the record's four.
    EXPECT_EQ(ModifierFlagOfUsage(*UsageOfXkbKeyName("LCTL")), 0x01);
    EXPECT_EQ(ModifierFlagOfUsage(*UsageOfXkbKeyName("RCTL")), 0x01);
    EXPECT_EQ(ModifierFlagOfUsage(*UsageOfXkbKeyName("RTSH")), 0x02);
    EXPECT_EQ(ModifierFlagOfUsage(*UsageOfXkbKeyName("RALT")), 0x04);
    EXPECT_EQ(ModifierFlagOfUsage(*UsageOfXkbKeyName("LWIN")), 0x08);
    EXPECT_EQ(ModifierFlagOfUsage(0x04), 0);
}

// ms is the pause asked for, and lines are the expected UTF-8 lines.
struct PauseCase {
    std::uint64_t ms;
    std::vector<std::string> lines;
    std::uint64_t units;  // what the records hold together, in 10 ms
};

// Tracing the cases: anything under 10 ms writes nothing, and 105 is cut to 100 ms. The
// millisecond form tops out at 65530 ms, so 65539 gives 65530. Then 65540 becomes 65 s plus 540
// ms, and 700005 becomes 655 s plus 45 s, losing the last 5 ms.
TEST(PauseLines, UseTheFormThatFitsAndSplitWhatNoneHolds) {
    const PauseCase cases[] = {
        {0, {}, 0},
        {9, {}, 0},
        {10, {"延时：10毫秒"}, 1},
        {105, {"延时：100毫秒"}, 10},
        {65530, {"延时：65530毫秒"}, 6553},
        {65539, {"延时：65530毫秒"}, 6553},
        {65540, {"延时：65秒", "延时：540毫秒"}, 6554},
        {70000, {"延时：70秒"}, 7000},
        {655000, {"延时：655秒"}, 65500},
        {700005, {"延时：655秒", "延时：45秒"}, 70000},
        {2000000, {"延时：655秒", "延时：655秒", "延时：655秒", "延时：35秒"}, 200000},
    };
    for (const PauseCase& c : cases) {
        const std::vector<std::string> lines = PauseLines(c.ms);
        EXPECT_EQ(Utf8(lines), c.lines) << c.ms;
        std::uint64_t units = 0;
        for (const std::string& line : lines) {
            int result = 0;
            const auto record = Compiled(line, result);
            EXPECT_EQ(result, 1) << GbkToUtf8(line);
            // Both the milliseconds form and the seconds form compile to record type 0x60, counted
            // in 10 ms units.
            EXPECT_EQ(record[0], 0x60);
            // Units are stored high byte first. For example, 65530 ms is 6553 units, which is 0x19
            // 0x99.
            units += record[1] * 256U + record[2];
        }
        EXPECT_EQ(units, c.units) << c.ms;
    }
}

// Each raw report holds signed byte deltas from -127 to 127. Larger moves must be split so the
// reports add up to the move. For example, 5,-5 is 05 FB, and 128,0 no longer fits in one report.
TEST(MovementLines, StepWithinTheReportsRangeAndAddUpToTheMove) {
    EXPECT_THAT(MovementLines(0, 0), IsEmpty());
    EXPECT_THAT(Utf8(MovementLines(5, -5)), ElementsAre("鼠标HID:00 05 FB 00"));
    EXPECT_THAT(Utf8(MovementLines(-127, 127)), ElementsAre("鼠标HID:00 81 7F 00"));
    for (const auto& [dx, dy] :
         std::vector<std::pair<int, int>>{{300, -20}, {-1000, 999}, {128, 0}, {0, -255}}) {
        const std::vector<std::string> lines = MovementLines(dx, dy);
        LogCollector log;
        PacketCollector packets;
        for (const std::string& line : lines)
            CompileScriptLine(line, packets, log);
        ASSERT_EQ(packets.packets().size(), lines.size());
        int sumX = 0, sumY = 0;
        for (const test::SentPacket& packet : packets.packets()) {
            EXPECT_EQ(packet.code, CMD_MOUSE_HID);
            ASSERT_EQ(packet.data.size(), 4U);
            const auto x = static_cast<std::int8_t>(packet.data[1]);
            const auto y = static_cast<std::int8_t>(packet.data[2]);
            EXPECT_GE(x, -127);
            EXPECT_GE(y, -127);
            sumX += x;
            sumY += y;
        }
        EXPECT_EQ(sumX, dx);
        EXPECT_EQ(sumY, dy);
        // A line the compiler warned about would show in the log.
        EXPECT_THAT(log.lines(), IsEmpty());
    }
}

}  // namespace
}  // namespace tavrel
