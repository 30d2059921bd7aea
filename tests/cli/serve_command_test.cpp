/*
 * Tests the serve command end to end. RunServeCommand runs on the test's thread over a
 * SimulatedHidBus platform and listens on a loopback UDP port, while a helper thread sends
 * datagrams from real sockets. The helper then checks the reports each simulated gadget receives
 * and the text serve writes to its error stream. ServeTest::Serve ties these together, Driver
 * gives the helper thread the shared log buffer and the bus, and a QTimer on serve's event loop
 * raises the stop signal once the helper's steps are done. Expected reports come from compiling
 * the same script line into a ReportCollector, and SenderAllowList and NoticeTally are also tested
 * on their own.
 */
#include "cli/serve_command.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <QTimer>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "commands/command_packet.h"
#include "common/log_sink.h"
#include "remote/notice_tally.h"
#include "remote/sender_allow_list.h"
#include "script/line_compiler.h"
#include "sim/simulated_hid_bus.h"
#include "support/log_collector.h"
#include "support/shared_text_buffer.h"

namespace tavrel {
namespace {

using test::Utf8ToGbk;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Report = std::vector<std::uint8_t>;
constexpr const char* kGadget1 = "sim:gadget-1";
constexpr const char* kGadget2 = "sim:gadget-2";
// Upper bound for every WaitUntil and for the readiness poll, so a missed event fails an
// expectation instead of hanging the run.
constexpr auto kDeadline = std::chrono::seconds(10);

// The reports a gadget gets for one script line, as the line compiler makes them.
class ReportCollector : public PacketSink {
public:
    // Lays each packet out as a 65-byte report with a zero first byte and the packet's bytes from
    // index 1, so collected reports compare equal with what the simulated bus records.
    void SendPacket(const CommandPacket& packet) override {
        Report report(65, 0);
        std::copy(packet.bytes().begin(), packet.bytes().end(), report.begin() + 1);
        reports.push_back(std::move(report));
    }
    std::vector<Report> reports;
};

// The line is converted to GBK first, as Driver::Send does before sending, so both sides compile
// the same bytes; compile messages go to a SilentLogSink.
std::vector<Report> ReportsOf(const std::string& utf8Line) {
    ReportCollector collector;
    SilentLogSink silent;
    CompileScriptLine(Utf8ToGbk(utf8Line), collector, silent);
    return collector.reports;
}

using test::SharedTextBuffer;

// Counts matches that don't overlap, because each search resumes past the end of the last match:
// "aaa" holds "aa" once.
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The condition is checked before the clock, so it runs at least once, and a condition that holds
// on the last check still counts as seen; between checks it sleeps 1 ms.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One datagram from `from` (a loopback address) to 127.0.0.1:port.
void SendDatagram(int port, const std::string& bytes, const char* from = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0) << strerror(errno);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    // EXPECT rather than ASSERT, so the socket is still closed when a send comes up short.
    EXPECT_EQ(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target),
        static_cast<ssize_t>(bytes.size()))
        << strerror(errno);
    close(fd);
}

// serve over a simulated bus the test plugs and unplugs, on real loopback sockets. serve runs on
// the test's thread; the test's steps run on a helper thread meanwhile, and serve is stopped by a
// signal once they are done.
class ServeTest : public ::testing::Test {
protected:
    // What one serve run leaves behind: its exit status and all text written to its error stream.
    struct Run {
        int status;
        std::string err;
    };

    // What the helper thread sees of the running server.
    class Driver {
    public:
        Driver(ServeTest& test) : m_test(test) {}
        // Reads the whole error text so far from the shared buffer, which serve writes on the
        // test's thread while the helper reads it.
        std::string Log() const { return m_test.m_errBuffer.Text(); }
        // Returns false after kDeadline, with the full log in the failure message; callers stop
        // their steps on false so later steps don't run against a server in an unexpected state.
        bool WaitForLog(const std::string& what, std::size_t times = 1) {
            const bool seen = WaitUntil([&] { return Occurrences(Log(), what) >= times; });
            EXPECT_TRUE(seen) << "never logged " << times << " times: " << what << "\nlog:\n" << Log();
            return seen;
        }
        // The port from the "listening on" line.
        int Port() {
            if (m_port == 0 && WaitForLog("listening on 127.0.0.1:")) {
                const std::string log = Log();
                m_port = std::stoi(log.substr(log.find("listening on 127.0.0.1:") + 23));
            }
            return m_port;
        }
        void Send(const std::string& utf8, const char* from = "127.0.0.1") {
            SendDatagram(Port(), Utf8ToGbk(utf8), from);
        }
        // Sends the bytes untranslated, for the tests of lengths and embedded zeros.
        void SendBytes(const std::string& bytes) { SendDatagram(Port(), bytes); }
        // Waits until the gadget's reports since `since` are `expected`.
        bool WaitForReports(const std::string& path, std::size_t since, const std::vector<Report>& expected) {
            std::vector<Report> got;
            const bool seen = WaitUntil([&] {
                const std::vector<Report> all = m_test.bus.ReceivedReports(path);
                got.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())), all.end());
                return got.size() >= expected.size();
            });
            EXPECT_TRUE(seen) << path << " got " << got.size() << " of " << expected.size() << " reports";
            EXPECT_EQ(got, expected) << path;
            return seen && got == expected;
        }
        std::size_t ReportCount(const std::string& path) { return m_test.bus.ReceivedReports(path).size(); }

    private:
        ServeTest& m_test;
        int m_port = 0;
    };

    void Plug(const char* path) { bus.Plug(SimulatedGadget(path)); }

    // Runs serve with `args` while `steps` drive it from a helper thread; serve is then stopped
    // with `stopSignal`.
    Run Serve(std::vector<std::string> args, const std::function<void(Driver&)>& steps,
              int stopSignal = SIGTERM) {
        // The platform, the driver and `done` are all captured by the helper or used by serve, so
        // they live until after the join.
        const std::unique_ptr<HidPlatform> platform = bus.CreatePlatform();
        // Set by the helper when its steps end; exchange(false) in the timer raises the signal
        // once, though the timer keeps firing every 2 ms until serve returns.
        std::atomic<bool> done = false;
        Driver driver(*this);
        std::thread helper([&] {
            steps(driver);
            done = true;
        });
        // Raised from serve's own event loop, so never once it has returned and the signal would
        // end the test run.
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (done.exchange(false)) raise(stopSignal);
        });
        // Fires every 2 ms on serve's event loop, so the stop comes a few milliseconds after the
        // steps finish.
        stopper.start(2);
        std::istringstream in;
        std::ostringstream out;
        // Blocks until serve handles the stop signal and returns; m_err writes into m_errBuffer,
        // which Driver reads from the other thread meanwhile.
        const int status = RunServeCommand(*platform, args, CliStreams{in, out, m_err, false});
        stopper.stop();
        // Serve only returns after the signal, which only goes up once done is set, so the join
        // waits just for the helper thread to finish.
        helper.join();
        return {status, m_errBuffer.Text()};
    }

    SimulatedHidBus bus;
    SharedTextBuffer m_errBuffer;
    // Declared after m_errBuffer because it is built on it, and members are initialized in
    // declaration order.
    std::ostream m_err{&m_errBuffer};
};

// Port 0 lets the system choose a free port, which tests read back from the listening line through
// Driver::Port.
const std::vector<std::string> kLoopback = {"--udp-bind", "127.0.0.1", "--port", "0"};

std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = kLoopback;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Both gadgets are plugged before serve starts, so each gets its own serving line and the full
// reports of the one line sent.
TEST_F(ServeTest, EveryGadgetGetsEachLinesReports) {
    Plug(kGadget1);
    Plug(kGadget2);
    const Run run = Serve(kLoopback, [](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1") || !driver.WaitForLog("serving sim:gadget-2")) return;
        const std::size_t since1 = driver.ReportCount(kGadget1);
        const std::size_t since2 = driver.ReportCount(kGadget2);
        driver.Send("按键：A");
        driver.WaitForReports(kGadget1, since1, ReportsOf("按键：A"));
        driver.WaitForReports(kGadget2, since2, ReportsOf("按键：A"));
    });
    EXPECT_EQ(run.status, 0);
    // The listening line is the first thing serve writes; serving lines come after it.
    EXPECT_THAT(run.err, StartsWith("listening on 127.0.0.1:"));
    // Lines run are said only with --verbose.
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("按键")));
}

// serve only sends: it reads no answers (a reader per gadget would wake for each), and the system
// keeps 64 of them for each gadget and drops the rest, with no effect on the lines.
TEST_F(ServeTest, AnswersAreLeftUnreadAndLinesRunPastTheSystemsQueue) {
    Plug(kGadget1);
    const Run run = Serve(kLoopback, [this](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        const std::size_t since = driver.ReportCount(kGadget1);
        std::vector<Report> expected;
        // 70 lines, more answers than the 64 the bus keeps, yet all 70 lines' reports must arrive
        // in order.
        for (int i = 0; i < 70; ++i) {
            driver.Send("按键：A");
            for (const Report& report : ReportsOf("按键：A"))
                expected.push_back(report);
        }
        driver.WaitForReports(kGadget1, since, expected);
        EXPECT_EQ(bus.QueuedInputReportCount(kGadget1), 64u);
    });
    EXPECT_EQ(run.status, 0);
}

TEST_F(ServeTest, GadgetPulledOutAndBackIsServedAgain) {
    Plug(kGadget1);
    // --verbose makes serve log each line it runs as 执行脚本：followed by the line, which the steps
    // wait on.
    const Run run = Serve(Args({"--verbose"}), [this](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        bus.Unplug(kGadget1);
        if (!driver.WaitForLog("sim:gadget-1 is gone")) return;
        driver.Send("按键：A");  // nowhere to go
        // This line shows serve took and ran the line while no gadget was present.
        if (!driver.WaitForLog("执行脚本：按键：A")) return;
        // Counted before replugging, so only reports sent after the gadget returns are compared.
        const std::size_t since = driver.ReportCount(kGadget1);
        bus.Replug(kGadget1);
        if (!driver.WaitForLog("serving sim:gadget-1", 2)) return;
        driver.Send("按键：B");
        driver.WaitForReports(kGadget1, since, ReportsOf("按键：B"));
    });
    EXPECT_EQ(run.status, 0);
    // The removal line must directly follow the first serving line and appear once, so replugging
    // gives a second serving line and no second removal.
    EXPECT_THAT(run.err, HasSubstr("serving sim:gadget-1\nsim:gadget-1 is gone\n"));
    EXPECT_EQ(Occurrences(run.err, "is gone"), 1u) << run.err;
}

TEST_F(ServeTest, DeviceAbsentAtStartIsServedOncePlugged) {
    const Run run = Serve(Args({"--device", kGadget2}), [this](Driver& driver) {
        // Waits only for the port, because the named gadget is absent when serve starts and no
        // serving line can appear yet.
        if (driver.Port() == 0) return;
        Plug(kGadget1);
        Plug(kGadget2);
        if (!driver.WaitForLog("serving sim:gadget-2")) return;
        const std::size_t since1 = driver.ReportCount(kGadget1);
        const std::size_t since2 = driver.ReportCount(kGadget2);
        driver.Send("按键：A");
        driver.WaitForReports(kGadget2, since2, ReportsOf("按键：A"));
        // gadget-1 is plugged too but not named by --device, so it gets neither reports nor a
        // serving line.
        EXPECT_EQ(driver.ReportCount(kGadget1), since1);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("serving sim:gadget-1")));
}

TEST_F(ServeTest, SendersOutsideTheAllowedNetworksAreRefusedAndCounted) {
    Plug(kGadget1);
    const Run run = Serve(Args({"--allow", "127.0.0.2/32"}), [](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        const std::size_t since = driver.ReportCount(kGadget1);
        driver.Send("按键：A", "127.0.0.1");
        if (!driver.WaitForLog("refused 1 datagram from 127.0.0.1\n")) return;
        driver.Send("按键：B", "127.0.0.2");
        driver.WaitForReports(kGadget1, since, ReportsOf("按键：B"));
    });
    EXPECT_EQ(run.status, 0);
}

TEST_F(ServeTest, DatagramsAreCutAtTheirFirstZeroAndTooLongOnesDropped) {
    Plug(kGadget1);
    const Run run = Serve(kLoopback, [](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        const std::size_t since = driver.ReportCount(kGadget1);
        // Exactly 2048 bytes, A padded with zeros, is the longest datagram kept and runs as just
        // A; 2049 bytes is dropped with a notice, and B, a zero, then C runs B alone.
        std::string longest = Utf8ToGbk("按键：A");
        longest.resize(2048, '\0');
        driver.SendBytes(longest);
        driver.SendBytes(std::string(2049, 'x'));
        driver.SendBytes(Utf8ToGbk("按键：B") + std::string(1, '\0') + Utf8ToGbk("按键：C"));
        // A then B in that order, with nothing from C or from the over-long datagram.
        std::vector<Report> expected = ReportsOf("按键：A");
        for (Report& report : ReportsOf("按键：B"))
            expected.push_back(std::move(report));
        driver.WaitForReports(kGadget1, since, expected);
        driver.WaitForLog("dropped 1 datagram longer than 2048 bytes from 127.0.0.1\n");
    });
    EXPECT_EQ(run.status, 0);
}

// The sum of the counts of the log's lines that begin with `prefix` and end with `suffix`
// ("dropped 3 datagrams longer than ... from X": prefix "dropped ", suffix the rest after the count).
std::size_t CountSum(const std::string& log, const std::string& prefix, const std::string& suffix,
                     std::size_t* lines = nullptr) {
    std::size_t sum = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(prefix) || !line.ends_with(suffix)) continue;
        sum += std::stoul(line.substr(prefix.size()));
        if (lines != nullptr) ++*lines;
    }
    return sum;
}

// Repeated notices are counts, said at most once a second per kind and sender, however many
// ordinary lines come between them; the sender is judged before the size.
TEST_F(ServeTest, RepeatedNoticesAreCountsAtMostOnceASecondWhateverElseArrives) {
    Plug(kGadget1);
    const std::string tooLong = " longer than 2048 bytes from 127.0.0.1";
    const Run run = Serve(Args({"--allow", "127.0.0.1/32"}), [&](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        for (int i = 0; i < 50; ++i) {
            driver.SendBytes(std::string(3000, 'x'));
            driver.Send("按键：A");  // taken between them: no reason to say the next at once
            driver.Send("按键：B", "127.0.0.2");
            SendDatagram(driver.Port(), std::string(3000, 'y'), "127.0.0.2");
        }
        // Waits on the sums rather than on line counts, because held-back counts arrive in later
        // notices.
        EXPECT_TRUE(WaitUntil([&] {
            const std::string log = driver.Log();
            return CountSum(log, "dropped ", tooLong) == 50 &&
                   CountSum(log, "refused ", " from 127.0.0.2") == 100;
        })) << driver.Log();
    });
    EXPECT_EQ(run.status, 0);
    std::size_t tooLongLines = 0;
    std::size_t refusedLines = 0;
    EXPECT_EQ(CountSum(run.err, "dropped ", tooLong, &tooLongLines), 50u);
    EXPECT_EQ(CountSum(run.err, "refused ", " from 127.0.0.2", &refusedLines), 100u) << "long ones too";
    // The first at once, the rest a second later: more only on a machine so slow that sending took
    // seconds.
    EXPECT_LE(tooLongLines, 3u) << run.err;
    EXPECT_LE(refusedLines, 3u) << run.err;
    // The first of each kind is said at once, with a count of 1.
    EXPECT_THAT(run.err, HasSubstr("dropped 1 datagram" + tooLong + "\n"));
    EXPECT_THAT(run.err, HasSubstr("refused 1 datagram from 127.0.0.2\n"));
}

TEST_F(ServeTest, WriteFailureIsSaidOnceUntilAWriteWorksAgain) {
    Plug(kGadget1);
    const std::string failed = "sim:gadget-1: write failed: Input/output error\n";
    const Run run = Serve(Args({"--verbose"}), [&](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        // With the fault set, both A and B fail to write, yet the failure must be logged once,
        // before both run lines.
        bus.SetWriteFault(kGadget1, EIO);
        driver.Send("按键：A");
        driver.Send("按键：B");
        if (!driver.WaitForLog("执行脚本：按键：B")) return;
        bus.SetWriteFault(kGadget1, std::nullopt);
        const std::size_t since = driver.ReportCount(kGadget1);
        driver.Send("按键：C");
        if (!driver.WaitForReports(kGadget1, since, ReportsOf("按键：C"))) return;
        // After C was written cleanly, a new fault on D is logged again, which makes exactly two
        // failure lines.
        bus.SetWriteFault(kGadget1, EIO);
        driver.Send("按键：D");
        driver.WaitForLog(failed, 2);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Occurrences(run.err, failed), 2u) << run.err;
    EXPECT_THAT(run.err, HasSubstr(failed + "执行脚本：按键：A\n执行脚本：按键：B\n"));
}

TEST_F(ServeTest, SignalEndsItAndTheEarlierDispositionIsBack) {
    // One run per signal; each must exit 0 and leave the signal's sa_handler as it was before
    // serve started.
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        const Run run = Serve(
            kLoopback, [](Driver& driver) { driver.Port(); }, signal);
        EXPECT_EQ(run.status, 0) << signal;
        struct sigaction after {};
        sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << signal;
    }
}

// A hang-up is said and ignored; a stop says how many queued lines it leaves unrun.
TEST_F(ServeTest, HangUpIsIgnoredAndAStopSaysWhatIsLeftInTheQueue) {
    Plug(kGadget1);
    struct sigaction before {};
    sigaction(SIGHUP, nullptr, &before);
    const Run run = Serve(Args({"--verbose"}), [](Driver& driver) {
        if (!driver.WaitForLog("serving sim:gadget-1")) return;
        raise(SIGHUP);
        if (!driver.WaitForLog("ignoring SIGHUP")) return;
        // The 5-second delay line keeps serve busy, so the four lines sent next stay queued and
        // unrun when SIGTERM arrives.
        driver.Send("延时：5秒");
        if (!driver.WaitForLog("执行脚本：延时：5秒")) return;
        for (const char* line : {"按键：A", "按键：B", "按键：C", "按键：D"})
            driver.Send(line);
        // One socket reads in order: once this one is said, the lines before it are queued.
        driver.SendBytes(std::string(3000, 'x'));
        driver.WaitForLog("dropped 1 datagram longer than 2048 bytes");
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("ignoring SIGHUP: serve has nothing to reload (SIGTERM stops it)\n"));
    // EndsWith because the stop line is the last thing serve writes.
    EXPECT_THAT(run.err, ::testing::EndsWith("stopped with 4 queued lines not run\n"));
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(ServeTest, TakenPortIsAFailureWithTheReason) {
    // Bound to port 0, this socket takes a free loopback port; getsockname reads which one, and
    // serve is then asked to bind that same port.
    const int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const std::unique_ptr<HidPlatform> platform = bus.CreatePlatform();
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunServeCommand(*platform, {{"--udp-bind", "127.0.0.1", "--port", port}},
                                       CliStreams{in, out, err, false});
    // Closed only after serve returned, so the port is taken for the whole attempt.
    close(blocker);
    EXPECT_EQ(status, 1);
    const std::string prefix = "tavrel-cli: cannot listen on 127.0.0.1:" + port + ": ";
    EXPECT_THAT(err.str(), StartsWith(prefix));
    // The +1 requires at least one character after the prefix, the reason text.
    EXPECT_GT(err.str().size(), prefix.size() + 1) << "no reason given";
    EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("listening on")));
}

TEST_F(ServeTest, ReadyIsToldOnceThePortIsBound) {
    const std::filesystem::path socketPath =
        std::filesystem::temp_directory_path() / ("tavrel-serve-notify-" + std::to_string(getpid()));
    std::filesystem::remove(socketPath);
    const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path, so the zeroed struct keeps a terminating zero.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(notify, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    std::string told;
    std::string logWhenTold;
    const Run run = Serve(kLoopback, [&](Driver& driver) {
        pollfd readable{notify, POLLIN, 0};
        // ASSERT here returns from the lambda only; the helper still sets done afterwards, so
        // serve is still stopped.
        ASSERT_EQ(poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())), 1);
        // Read when the readiness datagram arrives, so the listening line must already be in the
        // log; readiness therefore follows the bind.
        logWhenTold = driver.Log();
        char message[256];
        const ssize_t size = recv(notify, message, sizeof message, 0);
        // A negative recv result is clamped to 0, which leaves `told` empty.
        told.assign(message, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    });
    unsetenv("NOTIFY_SOCKET");
    close(notify);
    std::filesystem::remove(socketPath);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(told, "READY=1");
    EXPECT_THAT(logWhenTold, StartsWith("listening on 127.0.0.1:"));
}

struct BadArguments {
    std::vector<std::string> args;
    std::string said;
};

// Each case must exit 2 and start its error with the message, then the usage line. The port and
// --allow cases show that signs and spaces are refused, not just values out of range.
TEST_F(ServeTest, BadArgumentsAreUsageErrors) {
    const BadArguments cases[] = {
        {{"--port", "65536"}, "bad port '65536' (0 to 65535)"},
        {{"--port", "-1"}, "bad port '-1' (0 to 65535)"},
        {{"--port", "-0"}, "bad port '-0' (0 to 65535)"},
        {{"--port", "+80"}, "bad port '+80' (0 to 65535)"},
        {{"--port", " 80"}, "bad port ' 80' (0 to 65535)"},
        {{"--port"}, "--port needs a value"},
        {{"--udp-bind", "::1"}, "bad address '::1' (a unicast IPv4 address)"},
        {{"--udp-bind", "127.1"}, "bad address '127.1' (a unicast IPv4 address)"},
        {{"--udp-bind", "255.255.255.255"}, "bad address '255.255.255.255' (a unicast IPv4 address)"},
        {{"--udp-bind", "224.0.0.1"}, "bad address '224.0.0.1' (a unicast IPv4 address)"},
        {{"--allow", "10.0.0.0/33"}, "bad --allow '10.0.0.0/33' (an IPv4 ADDRESS or ADDRESS/BITS)"},
        {{"--allow", "10.0.0.0/"}, "bad --allow '10.0.0.0/' (an IPv4 ADDRESS or ADDRESS/BITS)"},
        {{"--allow", "10.0.0"}, "bad --allow '10.0.0' (an IPv4 ADDRESS or ADDRESS/BITS)"},
        {{"--allow", "10.0.0.1/-0"}, "bad --allow '10.0.0.1/-0' (an IPv4 ADDRESS or ADDRESS/BITS)"},
        {{"--allow", "10.0.0.1/+8"}, "bad --allow '10.0.0.1/+8' (an IPv4 ADDRESS or ADDRESS/BITS)"},
        {{"--simulate"}, "--simulate and --sim-trace cannot be used here"},
        {{"--sim-trace", "x"}, "--simulate and --sim-trace cannot be used here"},
        {{"extra"}, "unknown argument 'extra'"},
    };
    for (const BadArguments& bad : cases) {
        // A fresh platform for each case, as in Serve.
        const std::unique_ptr<HidPlatform> platform = bus.CreatePlatform();
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunServeCommand(*platform, bad.args, CliStreams{in, out, err, false}), 2) << bad.said;
        EXPECT_THAT(err.str(), StartsWith("tavrel-cli: " + bad.said + "\nUsage: tavrel-cli serve "))
            << bad.said;
    }
}

TEST(SenderAllowList, MatchesTheGivenNetworks) {
    SenderAllowList list;
    // Checked before any Add: an empty list allows every sender.
    EXPECT_TRUE(list.Allows("203.0.113.9")) << "an empty list allows every sender";
    ASSERT_TRUE(list.Add("192.168.1.0/24"));
    ASSERT_TRUE(list.Add("10.0.0.7"));
    ASSERT_TRUE(list.Add("172.16.0.0/0"));
    SenderAllowList narrow;
    ASSERT_TRUE(narrow.Add("192.168.1.0/24"));
    ASSERT_TRUE(narrow.Add("10.0.0.7"));
    // The /0 entry makes `list` allow any address, so the matching itself is checked on `narrow`,
    // which lacks it.
    EXPECT_TRUE(list.Allows("8.8.8.8")) << "/0 is every address";
    EXPECT_TRUE(narrow.Allows("192.168.1.255"));
    // An IPv4-mapped IPv6 form matches its IPv4 address, while ::1 matches no entry.
    EXPECT_TRUE(narrow.Allows("::ffff:10.0.0.7"));
    EXPECT_FALSE(narrow.Allows("192.168.2.1"));
    EXPECT_FALSE(narrow.Allows("10.0.0.8"));
    EXPECT_FALSE(narrow.Allows("::1"));
}

TEST(NoticeTally, SaysEachKindAndSenderAtMostOnceASecondAndSumsTheRest) {
    using namespace std::chrono_literals;
    using Notice = NoticeTally::Notice;
    NoticeTally tally;
    const NoticeTally::TimePoint start{};
    EXPECT_EQ(tally.Count(0, "10.0.0.1", start), (Notice{0, "10.0.0.1", 1, {}}));
    EXPECT_EQ(tally.Count(1, "10.0.0.1", start), (Notice{1, "10.0.0.1", 1, {}})) << "another kind";
    // Counts for the same kind and sender within a second of the first notice return nothing and
    // are held.
    EXPECT_EQ(tally.Count(0, "10.0.0.1", start + 100ms), std::nullopt);
    EXPECT_EQ(tally.Count(0, "10.0.0.1", start + 200ms), std::nullopt);
    // The held counts fall due one second after the notice that was said.
    EXPECT_EQ(tally.NextDue(), start + 1s);
    EXPECT_TRUE(tally.TakeDue(start + 999ms).empty());
    // At exactly start+1s the two held counts come out as one notice with count 2.
    EXPECT_THAT(tally.TakeDue(start + 1s), ::testing::ElementsAre(Notice{0, "10.0.0.1", 2, {}}));
    EXPECT_EQ(tally.NextDue(), std::nullopt);

    for (int i = 2; i <= 64; ++i)
        tally.Count(0, "10.0.1." + std::to_string(i), start + 1s);
    // 64 named now; the 65th and later are summed while every named one has counts held back.
    EXPECT_EQ(tally.Count(0, "10.0.1.2", start + 1s), std::nullopt);
    // A sender past the named limit is reported as kOtherSenders, and that pooled entry is said at
    // once the first time.
    EXPECT_EQ(tally.Count(0, "10.0.2.1", start + 1s), (Notice{0, NoticeTally::kOtherSenders, 1, {}}));
    EXPECT_EQ(tally.Count(0, "10.0.2.2", start + 1500ms), std::nullopt);
    // Only these two held notices are required among those due; the others and the order are not
    // checked.
    EXPECT_THAT(tally.TakeDue(start + 2s),
                ::testing::IsSupersetOf(
                    {Notice{0, "10.0.1.2", 1, {}}, Notice{0, NoticeTally::kOtherSenders, 1, {}}}));
    tally.Count(0, "10.0.3.1", start + 2100ms);
    EXPECT_EQ(tally.Count(0, "10.0.3.1", start + 2200ms), std::nullopt);
    // TakeAll returns held counts whether they are due or not.
    EXPECT_THAT(tally.TakeAll(), ::testing::ElementsAre(Notice{0, "10.0.3.1", 1, {}}))
        << "at the end, due or not";
}

}  // namespace
}  // namespace tavrel
