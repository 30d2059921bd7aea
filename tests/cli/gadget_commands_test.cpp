/*
 * Tests the command line's gadget commands (id, download, flash read, write and clear, start,
 * stop, reboot, send) against a SimulatedHidBus owned by the fixture. Each Run builds a fresh
 * platform from that bus and calls RunGadgetCommandOn with string streams, so faults, delays and
 * flash changes made on the bus between runs reach the next run. The checks cover the exit status,
 * the "path, tab, result" lines on standard output, standard error, the reports each gadget
 * received and what ended up in its flash. The statuses seen are 0, 1 when a gadget failed, 2 for
 * refused input or arguments, and 3 when no gadget can be used. The last test drives RunCli end to
 * end with --simulate and a trace file.
 */
#include "cli/gadget_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "commands/command_codes.h"
#include "commands/command_packet.h"
#include "commands/script_download.h"
#include "common/log_sink.h"
#include "script/script_compile.h"
#include "sim/simulated_hid_bus.h"
#include "sim/simulated_setup.h"
#include "support/log_collector.h"

namespace tavrel {
namespace {

using test::Utf8ToGbk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kGadget1 = "sim:gadget-1";
constexpr const char* kGadget2 = "sim:gadget-2";
constexpr const char* kGadget3 = "sim:gadget-3";

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Expected reports are built the same way, so they can be compared whole against ReceivedReports.
std::vector<std::uint8_t> ReportFor(const CommandPacket& packet) {
    return BuildOutputReport(packet.bytes());
}

// What the window's download sends for a script: its compiled chunks, as write blocks.
std::vector<FlashBlock> DownloadBlocks(const std::string& utf8Script) {
    // The script is converted to GBK, split with getline, and compiled with a silent sink so that
    // the expected blocks add nothing to any log.
    std::vector<std::string> lines;
    std::istringstream in(Utf8ToGbk(utf8Script));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    SilentLogSink silent;
    const ScriptCompilation compilation = CompileScript(lines, "1", true, silent);
    return PlanScriptDownload(compilation.byteTextLines, compilation.recordBuffer).blocks;
}

// Lines(3) gives three "按键：A" lines, each ending in a newline.
std::string Lines(int count, const std::string& line = "按键：A") {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

// Gadget commands over a simulated bus the test holds, so it can fault the gadgets.
class GadgetCommandTest : public ::testing::Test {
protected:
    void Plug(int gadgets) { PlugSimulatedGadgets(bus, gadgets); }

    // terminal is passed through to CliStreams; ProgressShowsOnlyOnATerminal depends on it.
    CliRun Run(const std::vector<std::string>& args, const std::string& input = "", bool terminal = false) {
        // Each run is a tool started anew: its own platform, as each monitors once.
        const std::unique_ptr<HidPlatform> platform = bus.CreatePlatform();
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        const int status = RunGadgetCommandOn(*platform, args, CliStreams{in, out, err, terminal});
        return {status, out.str(), err.str()};
    }

    // Copies count bytes of the gadget's flash starting at from. Callers keep the range within the
    // flash.
    std::vector<std::uint8_t> Flash(const std::string& path, std::size_t from, std::size_t count) const {
        const std::vector<std::uint8_t> flash = bus.GadgetState(path)->flash();
        return {flash.begin() + static_cast<std::ptrdiff_t>(from),
                flash.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }

    // Outlives every platform a Run creates, so reports and flash from earlier runs stay readable.
    SimulatedHidBus bus;
};

TEST_F(GadgetCommandTest, IdAsksEveryGadgetOnceAndPrintsTheIdentifierBothWays) {
    Plug(2);
    const CliRun run = Run({"id", "--all"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The bytes are printed in the order received, and the decimal reads them low byte first. For
    // example, 78 56 34 12 is 0x12345678, which is 305419896, and the second gadget's identifier
    // is one more.
    EXPECT_EQ(run.out, "sim:gadget-1\t78 56 34 12\t305419896\nsim:gadget-2\t79 56 34 12\t305419897\n");
    for (const char* gadget : {kGadget1, kGadget2}) {
        // Exactly one read-id report per gadget, with nothing else sent.
        EXPECT_THAT(bus.ReceivedReports(gadget), ElementsAre(ReportFor(BuildCommandPacket(CMD_READ_ID))));
    }
}

TEST_F(GadgetCommandTest, DownloadWritesTheChunksTheWindowWouldAndVerifiesThem) {
    Plug(1);
    // 42 records and the version record: five chunks, the last at 160, past the data flash page.
    const std::string script = "注释：满\n" + Lines(42);
    const std::vector<FlashBlock> blocks = DownloadBlocks(script);
    ASSERT_EQ(blocks.size(), 5u);

    const CliRun run = Run({"download", "--verify", "-"}, script);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sim:gadget-1\tok\n");
    EXPECT_EQ(run.err, "翻译完毕，共42行脚本\n共129字节\n");

    // Expected order: every write block first, then one read per block, with each read's address
    // taken big-endian from bytes 2 and 3 of its block.
    std::vector<std::vector<std::uint8_t>> expected;
    for (const FlashBlock& block : blocks)
        expected.push_back(ReportFor(BuildCommandPacket(CMD_FLASH, block)));
    for (const FlashBlock& block : blocks) {
        expected.push_back(ReportFor(BuildCommandPacket(
            CMD_FLASH, BuildFlashReadBlock(static_cast<std::uint16_t>(block[2] << 8 | block[3])))));
    }
    EXPECT_EQ(bus.ReceivedReports(kGadget1), expected);
    // Byte 3 is taken from the report itself, so its value is not checked. Bytes 7 and 8 (0x00
    // 0x20) give address 32, where the flash check below finds the payload's first bytes.
    EXPECT_THAT(std::vector(expected[0].begin(), expected[0].begin() + 12),
                ElementsAre(0x00, 0xA3, 0x24, expected[0][3], 0x00, 0x01, 0x20, 0x00, 0x20, 0xE1, 42, 0x01));
    EXPECT_EQ(Flash(kGadget1, 32, 3), (std::vector<std::uint8_t>{0xE1, 42, 0x01}));
    // Three bytes per record: 42 records starting at 32 end at 158, and the three bytes after them
    // are checked there.
    EXPECT_EQ(Flash(kGadget1, 32 + 3 * 42, 3), (std::vector<std::uint8_t>{0x20, 0x04, 0x00}));
}

// --if-changed reads first and writes only the blocks that differ: a gadget that holds the script
// gets no write and says "unchanged"; one byte changed since gets its one block written again.
TEST_F(GadgetCommandTest, IfChangedWritesOnlyTheBlocksThatDiffer) {
    Plug(2);
    const std::string script = "注释：满\n" + Lines(42);
    const std::vector<FlashBlock> blocks = DownloadBlocks(script);
    ASSERT_EQ(blocks.size(), 5u);
    // Collects the address of each write a gadget received: byte 1 is CMD_FLASH, byte 5 is 0x01,
    // and the address is bytes 7 and 8 big-endian. The first block gives 0x0020.
    const auto writes = [&](const char* gadget) {
        std::vector<std::uint16_t> addresses;
        for (const std::vector<std::uint8_t>& report : bus.ReceivedReports(gadget)) {
            if (report[1] == CMD_FLASH && report[5] == 0x01) addresses.push_back(report[7] << 8 | report[8]);
        }
        return addresses;
    };
    // A block's flash address, taken big-endian from its bytes 2 and 3.
    const auto block = [&](std::size_t i) {
        return static_cast<std::uint16_t>(blocks[i][2] << 8 | blocks[i][3]);
    };

    CliRun run = Run({"download", "--all", "--verify", "--if-changed", "-"}, script);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sim:gadget-1\tok\nsim:gadget-2\tok\n");
    // On the first run nothing matches yet, so all five blocks are written.
    EXPECT_EQ(writes(kGadget1).size(), 5u);

    // Unchanged: five reads each, no write.
    const std::size_t before = bus.ReceivedReports(kGadget1).size();
    // Changes one byte inside block 3 of gadget 2 only, so that just that block differs from the
    // script.
    bus.UpdateGadget(kGadget2, [&](GadgetFirmware& firmware) {
        const std::uint8_t other[] = {0x7F};
        firmware.WriteFlash(block(3) + 5, other);
    });
    run = Run({"download", "--all", "--verify", "--if-changed", "-"}, script);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sim:gadget-1\tunchanged\nsim:gadget-2\tok\n");
    // Five reads for comparison and no write at all.
    EXPECT_EQ(bus.ReceivedReports(kGadget1).size(), before + 5) << "reads only";
    EXPECT_EQ(writes(kGadget1).size(), 5u) << "no write the second time";
    // The five writes from the first run, followed by block 3 alone.
    EXPECT_EQ(writes(kGadget2),
              (std::vector<std::uint16_t>{block(0), block(1), block(2), block(3), block(4), block(3)}))
        << "only the block that differed";
    // The byte was put back to what the untouched gadget holds.
    EXPECT_EQ(Flash(kGadget2, block(3) + 5, 1), Flash(kGadget1, block(3) + 5, 1));

    // Without --if-changed every run writes and says ok, as scripts that test for "ok" expect.
    run = Run({"download", "--all", "-"}, script);
    EXPECT_EQ(run.out, "sim:gadget-1\tok\nsim:gadget-2\tok\n");
    EXPECT_EQ(writes(kGadget1).size(), 10u);

    // flash write takes it too; a verify that fails still fails.
    const std::string bytes(128, '\x11');
    // 128 bytes of 0x11, read as raw bytes.
    run = Run({"flash", "write", "--all", "--if-changed", "--raw", "-"}, bytes);
    EXPECT_EQ(run.out, "sim:gadget-1\tok\nsim:gadget-2\tok\n");
    run = Run({"flash", "write", "--all", "--if-changed", "--raw", "-"}, bytes);
    EXPECT_EQ(run.out, "sim:gadget-1\tunchanged\nsim:gadget-2\tunchanged\n");
    // 0x22 differs from the stored 0x11, so the block is written anyway. The faulty gadget stores
    // a wrong byte, and the verify catches it at address 0.
    bus.SetGadgetFault(kGadget2, GadgetFault::StoresWrongByte);
    run =
        Run({"flash", "write", "--all", "--if-changed", "--verify", "--raw", "-"}, std::string(128, '\x22'));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("sim:gadget-2\tfailed: verification mismatch at 0x0000"));
}

TEST_F(GadgetCommandTest, VerificationNamesTheFirstWrongByteOfTheGadgetThatStoredIt) {
    Plug(2);
    bus.SetGadgetFault(kGadget2, GadgetFault::StoresWrongByte);
    // Three records start at 32, so the first wrong byte is reported at 0x0020.
    const CliRun run = Run({"download", "--all", "--verify", "-"}, Lines(3));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "sim:gadget-1\tok\n"
              "sim:gadget-2\tfailed: verification mismatch at 0x0020 (wrote E1, read E0)\n");
    // Without --verify the same gadget passes: only the read-back can tell.
    EXPECT_EQ(Run({"download", "--device", kGadget2, "-"}, Lines(3)).status, 0);
}

TEST_F(GadgetCommandTest, DownloadRefusesAScriptBeforeSendingAnything) {
    Plug(1);
    // Each case is refused with status 2, the reason on standard error and nothing on standard
    // output.
    const struct {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"an unknown key", "按键：A\n按键：中\n\n注释：好\n", {}, "line 2 gave no record"},
        {"two failing lines", "延时：x\n按键：A\n跳转\n", {}, "lines 1, 3 gave no record"},
        {"an unknown line", "你好\n", {}, "line 1 gave no record"},
        {"more than 42 records", Lines(43), {}, "it holds more than 42 records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"download"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        const CliRun run = Run(args, c.script);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr(std::string("script refused, nothing sent: ") + c.message));
        EXPECT_THAT(run.out, IsEmpty());
    }
    // Both a value that is not a number and one out of range are refused in the same way.
    for (const char* version : {"abc", "256"}) {
        const CliRun run = Run({"download", "--version", version, "-"}, Lines(1));
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err,
                    HasSubstr("--version takes a whole number from 0 to 255, not '" + std::string(version)));
    }
    // The compile's own message is passed through next to the refusal.
    EXPECT_THAT(Run({"download", "-"}, "按键：中\n").err,
                HasSubstr("无法识别键盘值：中"));  // the compile's why
    EXPECT_THAT(Run({"download", "-"}, Lines(43)).err, HasSubstr("超过存储空间！"));
    // None of the refused runs sent even one report.
    EXPECT_THAT(bus.ReceivedReports(kGadget1), IsEmpty());
    // A comment or blank line past the 42 records loses nothing: it goes.
    EXPECT_EQ(Run({"download", "-"}, Lines(42) + "注释：尾\n").status, 0);
}

TEST_F(GadgetCommandTest, FlashReadPrintsTheGridsRowsOrWritesTheRawBytes) {
    Plug(2);
    // Byte i is i*3 mod 256. The row at 0x78 (120) starts with 360 mod 256 = 0x68, and byte 127
    // gives 381 mod 256 = 0x7D.
    std::vector<std::uint8_t> bytes(128);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 3);
    bus.UpdateGadget(kGadget1, [&](GadgetFirmware& firmware) { firmware.WriteFlash(0, bytes); });

    const CliRun one = Run({"flash", "read", "--device", kGadget1});
    EXPECT_EQ(one.status, 0) << one.err;
    std::istringstream rows(one.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);)
        lines.push_back(line);
    // Sixteen rows of eight bytes cover all 128.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "0x00 00 03 06 09 0C 0F 12 15");
    EXPECT_EQ(lines[15], "0x78 68 6B 6E 71 74 77 7A 7D");

    const CliRun both = Run({"flash", "read", "--all"});
    EXPECT_EQ(both.status, 0);
    // Gadget 2 was never written, so its flash reads 0xFF.
    EXPECT_THAT(both.out, StartsWith("sim:gadget-1\tok\n" + one.out + "sim:gadget-2\tok\n0x00 FF FF"));

    const std::string file = ::testing::TempDir() + "flash_read.bin";
    const CliRun raw = Run({"flash", "read", "--device", kGadget1, "--output", file});
    EXPECT_EQ(raw.out, "sim:gadget-1\tok\n");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    const CliRun several = Run({"flash", "read", "--all", "--output", file});
    EXPECT_EQ(several.status, 2);
    EXPECT_THAT(several.err, HasSubstr("--output needs exactly one gadget"));
    const std::size_t sent = bus.ReceivedReports(kGadget1).size();
    // A path that cannot be written is refused with status 2, before any read is sent.
    const CliRun nowhere = Run({"flash", "read", "--device", kGadget1, "--output", "/no/such/folder/x.bin"});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_THAT(nowhere.err, HasSubstr("cannot write /no/such/folder/x.bin"));
    EXPECT_EQ(bus.ReceivedReports(kGadget1).size(), sent) << "refused before reading";

    // A gadget refusing the read gives no bytes to print, and says so.
    bus.SetGadgetFault(kGadget2, GadgetFault::ErrorStatus);
    const CliRun refused = Run({"flash", "read", "--all"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, HasSubstr("sim:gadget-2\tfailed: flash read at 0x0000 refused\n"));
}

TEST_F(GadgetCommandTest, FlashWriteTakesRawBytesOrHexTextAndClearStoresFF) {
    Plug(1);
    std::string raw(128, '\0');
    // Bytes run from 255 down to 128, so a block landing in the wrong place would show.
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>(255 - i);
    CliRun run = Run({"flash", "write", "--verify", "-"}, raw);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Flash(kGadget1, 0, 128), std::vector<std::uint8_t>(raw.begin(), raw.end()));
    // 128 bytes go out as four 32-byte writes, and --verify adds one read per write.
    EXPECT_EQ(bus.ReceivedReports(kGadget1).size(), 8u);  // four writes, four reads

    // What 'flash read' prints goes back in as it is; so does plain hex.
    const std::string printed = Run({"flash", "read"}).out;
    run = Run({"flash", "clear", "--verify"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Flash(kGadget1, 0, 128), std::vector<std::uint8_t>(128, 0xFF));
    EXPECT_EQ(Run({"flash", "write", "-"}, printed).status, 0);
    EXPECT_EQ(Flash(kGadget1, 0, 128), std::vector<std::uint8_t>(raw.begin(), raw.end()));
    std::string hex;
    // Sixteen bytes per line, with the last byte in lower case, so both cases of hex are taken.
    for (int i = 0; i < 128; ++i)
        hex += i % 16 == 15 ? "5a\n" : "5A ";
    EXPECT_EQ(Run({"flash", "write", "-"}, hex).status, 0);
    EXPECT_EQ(Flash(kGadget1, 0, 128), std::vector<std::uint8_t>(128, 0x5A));

    // Input that is not 128 bytes long is read as hex text. 64 'A's make 32 pairs, and so 32
    // bytes; the extra "00" makes 129.
    const std::pair<std::string, const char*> refused[] = {
        {std::string(64, 'A'), "gives 32 bytes"},  // not 128 raw bytes: read as hex text
        {hex + "00", "gives 129 bytes"},
        {"0x00 zz\n", "line 1: 'zz' is not hex bytes"},
    };
    // None of the refused inputs send anything.
    const std::size_t before = bus.ReceivedReports(kGadget1).size();
    for (const auto& [input, message] : refused) {
        run = Run({"flash", "write", "-"}, input);
        EXPECT_EQ(run.status, 2) << message;
        EXPECT_THAT(run.err, HasSubstr(message));
    }
    EXPECT_EQ(bus.ReceivedReports(kGadget1).size(), before);
}

TEST_F(GadgetCommandTest, PlayCommandsSendTheirPacketAndWaitForItsAnswer) {
    Plug(1);
    const std::pair<const char*, std::uint8_t> commands[] = {
        {"start", CMD_START}, {"stop", CMD_STOP}, {"reboot", CMD_REBOOT}};
    // Each command's last report is exactly its packet, with no payload.
    for (const auto& [command, code] : commands) {
        const CliRun run = Run({command});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, "sim:gadget-1\tok\n");
        EXPECT_EQ(bus.ReceivedReports(kGadget1).back(), ReportFor(BuildCommandPacket(code)));
    }
    EXPECT_EQ(Run({"start"}).status, 0);
    EXPECT_EQ(bus.GadgetState(kGadget1)->playback(), PlaybackState::Started);

    // A report of another kind is no answer: a serial event the gadget reports right after the
    // packet is passed over.
    bus.SetGadgetFault(kGadget1, GadgetFault::NoAnswer);
    const std::size_t sent = bus.ReceivedReports(kGadget1).size();
    std::thread event([&] {
        // Polled with a deadline: the packet is written on the command's own thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every millisecond until the packet count grows, giving up after 10 seconds so the
        // thread cannot hang the test.
        while (bus.ReceivedReports(kGadget1).size() == sent && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bus.InjectInputReport(kGadget1, GadgetInputReport(CMD_SERIAL));
    });
    const CliRun silent = Run({"stop", "--timeout", "300"});
    event.join();
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "sim:gadget-1\tfailed: no answer\n");
}

TEST_F(GadgetCommandTest, AGadgetThatFallsSilentOrIsPulledOutFailsAloneAndIsNamed) {
    Plug(3);
    // Gadget 2 answers two packets and then falls silent. A clear with verify is four writes and
    // four reads, so it fails at packet 3 of 8.
    bus.UpdateGadget(kGadget2, [](GadgetFirmware& firmware) { firmware.SetAnswersLeft(2); });
    bus.SetGadgetFault(kGadget3, GadgetFault::UnplugDuringExchange);
    // The silent gadget is waited for that long; the others answer well within it on a loaded machine.
    const CliRun run = Run({"flash", "clear", "--all", "--verify", "--timeout=1500"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "sim:gadget-1\tok\n"
              "sim:gadget-2\tfailed: no answer to packet 3 of 8\n"
              "sim:gadget-3\tfailed: unplugged\n");
    // The failures of the other gadgets do not stop gadget 1's clear.
    EXPECT_EQ(Flash(kGadget1, 0, 128), std::vector<std::uint8_t>(128, 0xFF));
}

// A write the system refuses fails its gadget at once with the cause, not after the answer wait.
TEST_F(GadgetCommandTest, AWriteTheSystemRefusesFailsItsGadgetWithTheCause) {
    Plug(3);
    // EIO comes out as its system message, and ENODEV as "unplugged".
    bus.SetWriteFault(kGadget2, EIO);
    bus.SetWriteFault(kGadget3, ENODEV);
    const auto started = std::chrono::steady_clock::now();
    // A ten-minute answer timeout: the 300-second bound below can only hold if no answer is waited
    // for.
    const CliRun run = Run({"flash", "clear", "--all", "--timeout=600000"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300))
        << "no answer was waited for";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "sim:gadget-1\tok\n"
              "sim:gadget-2\tfailed: write: Input/output error\n"
              "sim:gadget-3\tfailed: unplugged\n");
    // A refused write leaves no report behind.
    EXPECT_THAT(bus.ReceivedReports(kGadget2), IsEmpty());
    // Clearing the fault makes the same gadget usable again on the next run.
    bus.SetWriteFault(kGadget2, std::nullopt);
    EXPECT_EQ(Run({"start", "--device", kGadget2}).out, "sim:gadget-2\tok\n");
}

// An interrupt during a write lets the write finish: the gadget never keeps a version record that
// promises records it did not get. A second one ends the program at once.
TEST_F(GadgetCommandTest, AnInterruptDuringADownloadLetsItFinish) {
    Plug(1);
    // The answer delay keeps the download running when the signal arrives.
    bus.SetAnswerDelay(kGadget1, std::chrono::milliseconds(2));
    int written = 0;
    // Raises SIGINT when the second report is received, in the middle of the download.
    bus.SetReceivedReportObserver([&](const std::string&, std::span<const std::uint8_t>) {
        if (++written == 2) std::raise(SIGINT);
    });
    const std::string script = "注释：满\n" + Lines(42);
    const CliRun run = Run({"download", "-"}, script);
    bus.SetReceivedReportObserver({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sim:gadget-1\tok\n");
    const std::vector<FlashBlock> blocks = DownloadBlocks(script);
    // Every block was sent; without --verify no read follows them.
    EXPECT_EQ(written, static_cast<int>(blocks.size()));
    std::vector<std::uint8_t> image;
    // Each block's payload is its bytes after the first four, and the payloads lie back to back
    // from address 32.
    for (const FlashBlock& block : blocks)
        image.insert(image.end(), block.begin() + 4, block.end());
    EXPECT_EQ(Flash(kGadget1, 32, image.size()), image) << "every block is in the flash";
    // Reads the current SIGINT disposition without changing it.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the disposition before it is back";
}

TEST_F(GadgetCommandTest, ASecondInterruptEndsAWriteAtOnce) {
    // The threadsafe style runs the death test in a new copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Plug(1);
            int written = 0;
            bus.SetReceivedReportObserver([&](const std::string&, std::span<const std::uint8_t>) {
                if (++written == 2) {
                    // SIGTERM, then SIGINT. The child must die by SIGINT with the message on
                    // standard error, so std::exit(0) must never be reached.
                    std::raise(SIGTERM);
                    std::raise(SIGINT);
                }
            });
            Run({"flash", "clear"});
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "finishing the write; interrupt again to stop at once");
}

TEST_F(GadgetCommandTest, SelectionAndTheExitStatusWithoutAUsableGadget) {
    // With no gadget plugged in the status is 3, and standard output stays empty.
    CliRun run = Run({"id"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tavrel-cli: no gadget present\n");

    Plug(3);
    // With several gadgets and no selection the status is 2, and the message lists each path.
    run = Run({"start"});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("3 gadgets are present; choose with --device PATH, or --all:\n"
                                   "  sim:gadget-1\n  sim:gadget-2\n  sim:gadget-3\n"));
    EXPECT_THAT(run.out, IsEmpty());

    // One missing gadget next to a present one gives status 1. When it is the only one asked for,
    // the status is 3.
    run = Run({"id", "--device", kGadget3, "--device", "sim:gadget-9"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "sim:gadget-3\t7A 56 34 12\t305419898\nsim:gadget-9\tfailed: not present\n");
    EXPECT_EQ(Run({"id", "--device", "sim:gadget-9"}).status, 3);

    // When every gadget refuses access the status is 3, with the udev hint. Once one of them can
    // be opened, the status drops to 1.
    for (const char* gadget : {kGadget1, kGadget2, kGadget3})
        bus.SetOpenRefused(gadget, HidOpenMode::ReadWrite, true);
    run = Run({"start", "--all"});
    EXPECT_EQ(run.status, 3);
    EXPECT_THAT(run.out, HasSubstr("sim:gadget-2\tfailed: no access: Permission denied\n"));
    EXPECT_THAT(run.err, HasSubstr("install the udev rule 70-tavrel.rules"));
    bus.SetOpenRefused(kGadget2, HidOpenMode::ReadWrite, false);
    EXPECT_EQ(Run({"start", "--all"}).status, 1);
}

TEST_F(GadgetCommandTest, SendRunsLiveLinesOnEveryGadgetLikeTheUdpServer) {
    Plug(2);
    const auto started = std::chrono::steady_clock::now();
    // Lines given as arguments run in order on each selected gadget.
    CliRun run = Run({"send", "--all", "按键：A", "延时：300毫秒", "鼠标：单击"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300))
        << "the delay line held the line behind it";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sim:gadget-1\tok\nsim:gadget-2\tok\n");
    EXPECT_EQ(run.err,
              "执行脚本：按键：A\n执行脚本：延时：300毫秒\n执行脚本：鼠标：单击\n3 lines run, 0 skipped\n");
    for (const char* gadget : {kGadget1, kGadget2}) {
        const std::vector<GadgetPacket> typed = bus.GadgetState(gadget)->inputRequests();
        // The delay line sends no packet, so the key and the click give two requests.
        ASSERT_EQ(typed.size(), 2u);
        EXPECT_EQ(typed[0].code, CMD_KEYBOARD);
        EXPECT_EQ(typed[1].code, CMD_MOUSE);
    }

    // Standard input, a line at a time; a line that cannot be GBK is skipped and said, and the
    // skipped lines make the input bad.
    run = Run({"send", "--device", kGadget1}, "鼠标：右击\r\n\xFF\n按键：B\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("standard input, line 2: not valid UTF-8 (skipped)"));
    EXPECT_THAT(run.err, ::testing::EndsWith("2 lines run, 1 skipped\n"));
    EXPECT_EQ(run.out, "sim:gadget-1\tok\n") << "each gadget's result as before";
    // Two lines ran on top of the earlier two.
    EXPECT_EQ(bus.GadgetState(kGadget1)->inputRequests().size(), 4u);

    // A line longer than a datagram is not kept: said, skipped, and the next line runs.
    run = Run({"send", "--device", kGadget1}, std::string(100000, 'x') + "\n按键：C\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "tavrel-cli: standard input, line 1: longer than 2048 bytes (skipped)\n执行脚本：按键：C\n"
              "1 line run, 1 skipped\n");
    EXPECT_EQ(bus.GadgetState(kGadget1)->inputRequests().size(), 5u);

    // A LINE holding line breaks is its lines.
    run = Run({"send", "--device", kGadget1, "按键：D\r\n按键：E\n"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "执行脚本：按键：D\n执行脚本：按键：E\n2 lines run, 0 skipped\n");
    EXPECT_EQ(bus.GadgetState(kGadget1)->inputRequests().size(), 7u);
}

// Skipped lines are counted, not said one by one: random bytes cannot flood standard error.
TEST_F(GadgetCommandTest, SkippedLinesAreSaidAsACountAtMostOnceASecond) {
    Plug(1);
    std::string input;
    // 3000 skipped lines alternate between invalid UTF-8 and 3000-byte lines. Only the first of
    // each kind is named, each kind then gets one "more lines skipped" line, and the total stays
    // at ten lines or fewer.
    for (int i = 0; i < 3000; ++i)
        input += i % 2 == 0 ? "\xFF\xFE\n" : std::string(3000, 'y') + "\n";
    input += "按键：A\n";
    const CliRun run = Run({"send"}, input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "sim:gadget-1\tok\n");
    const std::string said = run.err;
    EXPECT_THAT(said, HasSubstr("tavrel-cli: standard input, line 1: not valid UTF-8 (skipped)\n"));
    EXPECT_THAT(said, HasSubstr("tavrel-cli: standard input, line 2: longer than 2048 bytes (skipped)\n"));
    EXPECT_THAT(said, HasSubstr("more lines skipped: not valid UTF-8\n"));
    EXPECT_THAT(said, HasSubstr("more lines skipped: longer than 2048 bytes\n"));
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 10) << said;
    EXPECT_THAT(said, ::testing::EndsWith("1 line run, 3000 skipped\n"));
}

TEST_F(GadgetCommandTest, ProgressShowsOnlyOnATerminal) {
    Plug(1);
    // On a terminal the answer count is redrawn with a carriage return (four writes for a clear).
    // Otherwise standard error stays empty.
    EXPECT_THAT(Run({"flash", "clear"}, "", true).err, HasSubstr("\r4/4 answers"));
    EXPECT_THAT(Run({"flash", "clear"}, "", false).err, IsEmpty());
}

TEST_F(GadgetCommandTest, BadArgumentsExitTwoWithTheUsage) {
    Plug(1);
    // Each entry is either an unknown option, a missing or extra operand, a bad timeout, an option
    // combination that is refused, or an option the command does not take.
    const std::vector<std::string> bad[] = {
        {"id", "--frob"},
        {"download"},
        {"download", "a.txt", "b.txt"},
        {"flash"},
        {"flash", "erase"},
        {"flash", "write"},
        {"start", "--timeout", "0"},
        {"start", "--timeout"},
        {"stop", "--all", "--device", kGadget1},
        {"reboot", "--verify"},
        {"flash", "read", "--verify"},
        {"id", "--sim-trace", "x"},
    };
    for (const auto& args : bad) {
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_THAT(run.err, HasSubstr("Usage: tavrel-cli ")) << ::testing::PrintToString(args);
    }
    // No argument error ever reached the bus.
    EXPECT_THAT(bus.ReceivedReports(kGadget1), IsEmpty());
}

// The whole command line with its own simulated gadgets: the trace holds the exact reports.
TEST(GadgetCommands, SimulateWritesTheTrace) {
    const std::string trace = ::testing::TempDir() + "gadget_commands_trace.txt";
    // Removed first, so that a file left over from an earlier run cannot make the test pass.
    std::filesystem::remove(trace);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args = {"stop", "--simulate=2", "--device=sim:gadget-2", "--sim-trace",
                                           trace};
    // --simulate=2 builds two gadgets of its own, and only gadget 2 is chosen.
    EXPECT_EQ(RunCli(args, in, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "sim:gadget-2\tok\n");
    std::ifstream file(trace);
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, SimTraceLine("sim:gadget-2", ReportFor(BuildCommandPacket(CMD_STOP))));
    // The trace holds exactly the one stop report.
    EXPECT_FALSE(std::getline(file, line));
}

}  // namespace
}  // namespace tavrel
