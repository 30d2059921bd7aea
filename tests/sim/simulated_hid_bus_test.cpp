/*
 * Tests the simulated HID bus by plugging simulated interfaces into it and reaching them only
 * through the HidPlatform it creates. The tests check listing, open modes, writes, the overlapped
 * read cycle, hotplug notices posted to the Qt event loop, and the state of the gadget's firmware.
 * ReadOne runs one whole QueueRead, WaitRead and TakeReadResult cycle. BlockedRead keeps such a
 * cycle waiting in another thread until unplugging or Close ends it. The bus's inspection calls
 * let the tests see what each interface received, how many answers are queued and how many handles
 * are open, without going through a handle.
 */
#include "sim/simulated_hid_bus.h"

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_codes.h"
#include "commands/flash_block.h"
#include "commands/reply_decoder.h"
#include "sim/command_reports.h"
#include "support/log_collector.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using test::CommandReport;
using test::GbkToUtf8;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;

// Long enough never to run out while things work; it only bounds how long a broken wake-up
// keeps a test waiting.
constexpr auto kLongWait = 30s;

// PlugAll plugs these three interfaces in this order, and enumeration is expected to list them in
// that same order.
const std::string kGadget = "sim:gadget-1";
const std::string kMouse = "sim:mouse-1";
const std::string kVendor = "sim:vendor-1";

// The defaults here are what ReadOne returns when QueueRead is refused: a timed-out wait, no bytes
// and no error.
struct ReadOutcome {
    HidHandle::WaitResult wait = HidHandle::WaitResult::TimedOut;
    std::vector<std::uint8_t> report;
    std::uint32_t error = kHidErrorNone;
};

// One read as the reader thread does it: queue, wait, take.
ReadOutcome ReadOne(HidHandle& handle, std::size_t length = 65, std::chrono::milliseconds slice = kLongWait) {
    ReadOutcome outcome;
    // When the read cannot be queued, the failure is recorded and nothing is waited for, so a
    // refused read cannot hang the test.
    if (!handle.QueueRead(length)) {
        ADD_FAILURE() << "QueueRead failed with " << handle.LastError();
        return outcome;
    }
    outcome.wait = handle.WaitRead(slice);
    // At 128 bytes the buffer is larger than any report these interfaces produce (65 at most).
    // TakeReadResult returns how many bytes it copied, and the report is cut to that count.
    std::array<std::uint8_t, 128> buffer{};
    const std::size_t count = handle.TakeReadResult(buffer);
    outcome.report.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    // LastError is read after TakeReadResult, so it gives the outcome of the whole cycle,
    // including a wake-up caused by unplugging or closing.
    outcome.error = handle.LastError();
    return outcome;
}

// A read blocked in another thread, with a slice longer than any run, so that only a wake-up
// (unplugging, Close) can end it. A read not woken within kLongWait fails the test and is then
// released, so that the thread can be joined.
class BlockedRead {
public:
    // m_thread is declared last, so m_promise and m_outcome already exist when the thread's lambda
    // runs. The loop returns only once the bus counts a reader waiting on the path, so the wake-up
    // that a test sends next cannot come before the read is waiting.
    BlockedRead(SimulatedHidBus& bus, std::string path, HidHandle& handle)
        : m_bus(bus),
          m_path(std::move(path)),
          m_handle(handle),
          m_thread([this] { m_promise.set_value(ReadOne(m_handle, 65, std::chrono::hours(24))); }) {
        while (m_bus.WaitingReaderCount(m_path) == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    // Outcome joins the thread on success. Any other path ends here, where Release wakes and joins
    // the thread so that no joinable std::thread is destroyed, which would call std::terminate.
    ~BlockedRead() {
        if (m_thread.joinable()) {
            Release();
        }
    }

    // If the read has not ended after kLongWait, the failure is recorded, the thread is released,
    // and a default ReadOutcome is returned in place of the real one.
    ReadOutcome Outcome() {
        if (m_outcome.wait_for(kLongWait) != std::future_status::ready) {
            ADD_FAILURE() << "the blocked read was not woken";
            Release();
            return {};
        }
        m_thread.join();
        return m_outcome.get();
    }

private:
    // Close wakes a waiting read, as CloseEndsAWaitReadBlockedInAnotherThread shows. If the path
    // is still plugged in, an injected one-byte report gives a second way to wake it. join comes
    // last because it would block forever while the read still waits.
    void Release() {
        m_handle.Close();
        if (m_bus.IsPluggedIn(m_path)) {
            m_bus.InjectInputReport(m_path, {0x00});
        }
        m_thread.join();
    }

    SimulatedHidBus& m_bus;
    const std::string m_path;
    HidHandle& m_handle;
    std::promise<ReadOutcome> m_promise;
    std::future<ReadOutcome> m_outcome = m_promise.get_future();
    std::thread m_thread;
};

// The first byte of the report is dropped before decoding. Each decoded log line is then converted
// from GBK to UTF-8 so that it can be compared with the UTF-8 literals in the tests.
std::vector<std::string> DecodedLines(const std::vector<std::uint8_t>& report) {
    std::vector<std::string> lines;
    for (const std::string& line : DecodeReplyEffects(std::span(report).subspan(1)).logLines) {
        lines.push_back(GbkToUtf8(line));
    }
    return lines;
}

class SimulatedHidBusTest : public ::testing::Test {
protected:
    void PlugAll() {
        bus.Plug(SimulatedGadget());
        bus.Plug(SimulatedMouse());
        bus.Plug(SimulatedVendorInterface());
    }

    // A failed open returns null and records a non-fatal failure. Callers that dereference the
    // handle assert on it first.
    std::unique_ptr<HidHandle> Open(const std::string& path, HidOpenMode mode) {
        std::unique_ptr<HidHandle> handle = platform->Open(path, mode).handle;
        EXPECT_TRUE(handle) << path;
        return handle;
    }

    // bus is declared before platform, so the platform is created from a bus that is already
    // constructed and is destroyed before the bus.
    SimulatedHidBus bus;
    std::unique_ptr<HidPlatform> platform = bus.CreatePlatform();
};

TEST_F(SimulatedHidBusTest, ListsWhatIsPluggedInWithItsIdentity) {
    PlugAll();
    EXPECT_TRUE(platform->Available());
    const std::vector<HidInterface> present = platform->EnumerateInterfaces();
    ASSERT_THAT(present, ElementsAre(Field(&HidInterface::path, kGadget), Field(&HidInterface::path, kMouse),
                                     Field(&HidInterface::path, kVendor)));
    // Each interface gets its own device id; consecutive ids are compared.
    EXPECT_NE(present[0].deviceId, present[1].deviceId);
    EXPECT_NE(present[1].deviceId, present[2].deviceId);

    struct Case {
        std::string path;
        std::uint16_t vendorId, inputLength, outputLength;
        std::u16string product;
    };
    const Case cases[] = {
        {kGadget, kGadgetVendorId, 65, 65, u"Tavrel USB Gadget"},
        {kMouse, 0x1209, 5, 0, u"USB Optical Mouse"},
        {kVendor, kGadgetVendorId, 63, 63, u"Tavrel USB Vendor Interface"},
    };
    // Every case opens QueryOnly, which is enough for attributes, caps and strings. The mouse's
    // output length of 0 is what makes writes to it fail in OpenModesDecideWhatAHandleMayDo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto handle = Open(c.path, HidOpenMode::QueryOnly);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->GetAttributes()->vendorId, c.vendorId);
        EXPECT_EQ(handle->GetCaps()->inputReportByteLength, c.inputLength);
        EXPECT_EQ(handle->GetCaps()->outputReportByteLength, c.outputLength);
        EXPECT_EQ(handle->GetProductString(), c.product);
        EXPECT_TRUE(handle->GetManufacturerString());
        EXPECT_EQ(handle->LastError(), kHidErrorNone);
    }

    // Unplugged interfaces leave the list; plugged in again, one comes last under a new device id.
    EXPECT_TRUE(bus.Unplug(kMouse));
    // A second Unplug of the same path returns false instead of throwing. Only a path the bus
    // never knew throws, as shown below.
    EXPECT_FALSE(bus.Unplug(kMouse));
    EXPECT_THAT(platform->EnumerateInterfaces(),
                ElementsAre(Field(&HidInterface::path, kGadget), Field(&HidInterface::path, kVendor)));
    EXPECT_EQ(platform->Open(kMouse, HidOpenMode::QueryOnly).handle, nullptr);
    EXPECT_TRUE(bus.Replug(kMouse));
    // Replug of an interface that is already plugged in returns false.
    EXPECT_FALSE(bus.Replug(kMouse));
    const std::vector<HidInterface> after = platform->EnumerateInterfaces();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].path, kMouse);
    // The replugged mouse gets a new device id, while the gadget, which was never unplugged, keeps
    // its old one.
    EXPECT_NE(after[2].deviceId, present[1].deviceId);
    EXPECT_EQ(after[0].deviceId, present[0].deviceId);

    // Plugging a second interface under a path that is already plugged in throws invalid_argument.
    // Plug after Unplug is allowed, as GadgetUnpluggedDuringAnExchange shows.
    EXPECT_THROW(bus.Plug(SimulatedGadget()), std::invalid_argument);
    EXPECT_THROW(bus.Unplug("sim:nothing"), std::out_of_range);
    EXPECT_EQ(platform->Open("sim:nothing", HidOpenMode::QueryOnly).handle, nullptr);
}

TEST_F(SimulatedHidBusTest, WithoutHidAccessNothingIsListedOrOpened) {
    PlugAll();
    // With access turned off, interfaces that are plugged in are neither listed nor openable.
    bus.SetAvailable(false);
    EXPECT_FALSE(platform->Available());
    EXPECT_TRUE(platform->EnumerateInterfaces().empty());
    EXPECT_EQ(platform->Open(kGadget, HidOpenMode::QueryOnly).handle, nullptr);
}

TEST_F(SimulatedHidBusTest, EveryPlugAndUnplugPostsOneNoticeToTheMonitoringLoop) {
    bus.Plug(SimulatedGadget());  // before monitoring: no notice
    std::vector<bool> onEventThread;
    platform->StartMonitoring(
        [&] { onEventThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread()); });
    // Events are flushed once, and the list staying empty proves that the Plug before
    // StartMonitoring posted no notice.
    QCoreApplication::processEvents();
    EXPECT_TRUE(onEventThread.empty());

    bus.Plug(SimulatedMouse());
    bus.Unplug(kGadget);
    bus.Replug(kGadget);
    // Plug, Unplug and Replug each post a notice rather than calling the callback, so it runs only
    // when the event loop processes events: three changes give three calls.
    EXPECT_TRUE(onEventThread.empty()) << "notices are queued, not called";
    QCoreApplication::processEvents();
    EXPECT_EQ(onEventThread.size(), 3u);

    // The changes made from another thread still have their callbacks run on the application's
    // main thread, so every entry records true.
    std::thread([&] {
        bus.Unplug(kMouse);
        bus.Plug(SimulatedVendorInterface());
    }).join();
    QCoreApplication::processEvents();
    EXPECT_THAT(onEventThread, ElementsAre(true, true, true, true, true));

    // Notices still queued when the platform goes are dropped with it.
    bus.Unplug(kVendor);
    // The Unplug's notice is still queued when the platform is destroyed, so the count stays at 5
    // after processing events.
    platform.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(onEventThread.size(), 5u);
}

TEST_F(SimulatedHidBusTest, GadgetAnswersWhatIsWrittenToIt) {
    PlugAll();
    const auto writer = Open(kGadget, HidOpenMode::ReadWrite);
    const auto reader = Open(kGadget, HidOpenMode::OverlappedRead);
    ASSERT_TRUE(writer && reader);

    // The gadget answers CMD_READ_ID with one full 65-byte input report.
    ASSERT_TRUE(writer->Write(CommandReport(CMD_READ_ID)));
    const ReadOutcome id = ReadOne(*reader);
    EXPECT_EQ(id.wait, HidHandle::WaitResult::Completed);
    EXPECT_EQ(id.report.size(), 65u);
    EXPECT_THAT(DecodedLines(id.report), ElementsAre("已回复64", "DEVID: 305419896"));

    // One flash chunk filled with 0x5A is written at address 0x40, and flash()[0x40] reads it back
    // further down.
    std::array<std::uint8_t, kFlashChunkSize> bytes{};
    bytes.fill(0x5A);
    ASSERT_TRUE(writer->Write(CommandReport(CMD_FLASH, BuildFlashBlock(FlashOperation::Write, 0x40, bytes))));
    ASSERT_TRUE(writer->Write(CommandReport(CMD_START)));
    // Each packet leaves exactly one answer queued until it is read, in packet order.
    EXPECT_EQ(bus.QueuedInputReportCount(kGadget), 2u);
    EXPECT_THAT(DecodedLines(ReadOne(*reader).report), ElementsAre("已回复64"));
    EXPECT_THAT(DecodedLines(ReadOne(*reader).report), ElementsAre("已回复64", "已发送开启命令"));

    const std::optional<GadgetFirmware> gadget = bus.GadgetState(kGadget);
    ASSERT_TRUE(gadget);
    EXPECT_EQ(gadget->flash()[0x40], 0x5A);
    EXPECT_EQ(gadget->playback(), PlaybackState::Started);
    // GadgetState is empty for an interface that is not a gadget.
    EXPECT_FALSE(bus.GadgetState(kMouse));

    // What each interface received, and the order across interfaces.
    const auto vendorWriter = Open(kVendor, HidOpenMode::ReadWrite);
    const std::vector<std::uint8_t> vendorReport(63, 0x01);
    ASSERT_TRUE(vendorWriter->Write(vendorReport));
    ASSERT_TRUE(writer->Write(CommandReport(CMD_STOP)));
    EXPECT_EQ(bus.QueuedInputReportCount(kVendor), 0u) << "a passive device answers nothing";
    EXPECT_THAT(bus.ReceivedReports(kVendor), ElementsAre(vendorReport));
    // The gadget received four packets: READ_ID, FLASH, START and STOP. The vendor write comes
    // fourth overall, between START and STOP.
    EXPECT_EQ(bus.ReceivedReports(kGadget).size(), 4u);
    std::vector<std::string> order;
    for (const ReceivedReport& received : bus.AllReceivedReports()) {
        order.push_back(received.path);
    }
    EXPECT_THAT(order, ElementsAre(kGadget, kGadget, kGadget, kVendor, kGadget));
}

// A gadget nobody reads from (serve reads no answers) keeps 64 answers waiting, as hidraw does,
// and drops the newer ones; reading makes room again.
TEST_F(SimulatedHidBusTest, UnreadAnswersAreBoundedAsTheKernelBoundsThem) {
    // 100 START packets would give 100 answers, but only 64 stay queued. All 100 packets are still
    // recorded as received.
    PlugAll();
    const auto writer = Open(kGadget, HidOpenMode::ReadWrite);
    const auto reader = Open(kGadget, HidOpenMode::OverlappedRead);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(writer->Write(CommandReport(CMD_START)));
    EXPECT_EQ(bus.QueuedInputReportCount(kGadget), 64u);
    EXPECT_EQ(bus.ReceivedReports(kGadget).size(), 100u) << "every packet still reaches the gadget";
    // Reading one answer frees one place, and the STOP packet's answer fills it, bringing the
    // count back to 64.
    EXPECT_EQ(ReadOne(*reader).wait, HidHandle::WaitResult::Completed);
    ASSERT_TRUE(writer->Write(CommandReport(CMD_STOP)));
    EXPECT_EQ(bus.QueuedInputReportCount(kGadget), 64u);
}

// With an answer delay each answer leaves that long after its packet, or after the answer before
// it; a slice that ends first times out, and the answer is still there for the next read.
TEST_F(SimulatedHidBusTest, AGadgetWithAnAnswerDelayAnswersOneAfterAnother) {
    PlugAll();
    const auto writer = Open(kGadget, HidOpenMode::ReadWrite);
    const auto reader = Open(kGadget, HidOpenMode::OverlappedRead);
    ASSERT_TRUE(writer && reader);
    // An answer delay can only be set on a gadget; the mouse throws invalid_argument.
    EXPECT_THROW(bus.SetAnswerDelay(kMouse, 1ms), std::invalid_argument);
    bus.SetAnswerDelay(kGadget, 40ms);

    // The time is taken before the first write, so both delays are measured from the moment the
    // packets left.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer->Write(CommandReport(CMD_READ_ID)));
    ASSERT_TRUE(writer->Write(CommandReport(CMD_START)));
    ASSERT_TRUE(reader->QueueRead(65));
    const HidHandle::WaitResult early = reader->WaitRead(5ms);
    // A timeout is required only if less than 35ms have actually passed. On a slow machine the 5ms
    // slice may end after the 40ms delay, and the read may legitimately complete.
    if (std::chrono::steady_clock::now() - sent < 35ms) {
        EXPECT_EQ(early, HidHandle::WaitResult::TimedOut);
    }
    // A slice that times out leaves the read pending, so a second WaitRead on the same read gets
    // the answer.
    if (early == HidHandle::WaitResult::TimedOut) {
        ASSERT_EQ(reader->WaitRead(kLongWait), HidHandle::WaitResult::Completed);
    }
    const auto first = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 65> buffer{};
    ASSERT_EQ(reader->TakeReadResult(buffer), 65u);
    EXPECT_EQ(buffer[1], CMD_READ_ID);
    EXPECT_EQ(ReadOne(*reader).report[1], CMD_START);
    const auto second = std::chrono::steady_clock::now();
    // Delays chain: the READ_ID answer comes at least 40ms after sending, and the START answer
    // 40ms after that, so at least 80ms in total.
    EXPECT_GE(first - sent, 40ms);
    EXPECT_GE(second - sent, 80ms);

    // Reports the device sends of its own accord are not held back.
    bus.InjectInputReport(kGadget, GadgetInputReport(CMD_SERIAL));
    // An injected report bypasses the delay queue, so even a 1ms slice completes.
    EXPECT_EQ(ReadOne(*reader, 65, 1ms).wait, HidHandle::WaitResult::Completed);
}

TEST_F(SimulatedHidBusTest, HandlesOfAnUnpluggedInterfaceFail) {
    PlugAll();
    auto writer = Open(kGadget, HidOpenMode::ReadWrite);
    auto query = Open(kGadget, HidOpenMode::QueryOnly);
    auto reader = Open(kGadget, HidOpenMode::OverlappedRead);
    // The read is waiting before the unplug, so the test checks that unplugging wakes a waiter
    // rather than refusing a new read.
    BlockedRead read(bus, kGadget, *reader);

    bus.Unplug(kGadget);
    const ReadOutcome blocked = read.Outcome();
    // A read woken by unplugging completes with no bytes and kHidErrorDeviceGone, not with a
    // timeout.
    EXPECT_EQ(blocked.wait, HidHandle::WaitResult::Completed);
    EXPECT_TRUE(blocked.report.empty());
    EXPECT_EQ(blocked.error, kHidErrorDeviceGone);

    // Plugging the gadget back in does not revive handles opened before.
    bus.Replug(kGadget);
    EXPECT_FALSE(writer->Write(CommandReport(CMD_START)));
    EXPECT_EQ(writer->LastError(), kHidErrorDeviceGone);
    EXPECT_FALSE(reader->QueueRead(65));
    EXPECT_EQ(reader->LastError(), kHidErrorDeviceGone);
    EXPECT_FALSE(query->GetAttributes());
    EXPECT_FALSE(query->GetProductString());
    EXPECT_EQ(query->LastError(), kHidErrorDeviceGone);
    // After Replug the gadget's packet log is empty, so the failed write through the old handle
    // never reached it.
    EXPECT_EQ(bus.GadgetState(kGadget)->packets().size(), 0u);

    // Handles of an interface that went away still count as open until they are destroyed or
    // closed. The reader is left open, so one remains.
    EXPECT_EQ(bus.OpenHandleCount(kGadget), 3u);
    writer.reset();
    query->Close();
    EXPECT_EQ(bus.OpenHandleCount(kGadget), 1u);

    const auto fresh = Open(kGadget, HidOpenMode::ReadWrite);
    EXPECT_TRUE(fresh->Write(CommandReport(CMD_START)));
}

TEST_F(SimulatedHidBusTest, CloseEndsAWaitReadBlockedInAnotherThread) {
    bus.Plug(SimulatedGadget());
    const auto reader = Open(kGadget, HidOpenMode::OverlappedRead);
    BlockedRead read(bus, kGadget, *reader);

    reader->Close();
    const ReadOutcome blocked = read.Outcome();
    EXPECT_EQ(blocked.wait, HidHandle::WaitResult::Completed);
    EXPECT_TRUE(blocked.report.empty());
    EXPECT_EQ(blocked.error, kHidErrorClosed);
    // Close removes the handle from the bus's count straight away, without the handle having to be
    // destroyed.
    EXPECT_EQ(bus.OpenHandleCount(kGadget), 0u);

    // Every later call fails.
    EXPECT_FALSE(reader->QueueRead(65));
    EXPECT_FALSE(reader->GetCaps());
    EXPECT_FALSE(reader->CancelRead());
    // WaitRead on a closed handle returns Completed at once instead of blocking for the whole
    // slice.
    EXPECT_EQ(reader->WaitRead(kLongWait), HidHandle::WaitResult::Completed);
    EXPECT_EQ(reader->LastError(), kHidErrorClosed);
    // A second Close on a handle that is already closed is allowed.
    reader->Close();
}

TEST_F(SimulatedHidBusTest, OpenModesDecideWhatAHandleMayDo) {
    PlugAll();
    // A refused open returns no handle together with an error text. QueryOnly opens cannot be
    // refused; trying to set that throws.
    bus.SetOpenRefused(kGadget, HidOpenMode::ReadWrite, true);
    const HidOpenResult refused = platform->Open(kGadget, HidOpenMode::ReadWrite);
    EXPECT_EQ(refused.handle, nullptr);
    EXPECT_EQ(refused.error, "Permission denied");
    const auto query = Open(kGadget, HidOpenMode::QueryOnly);
    EXPECT_THROW(bus.SetOpenRefused(kGadget, HidOpenMode::QueryOnly, true), std::invalid_argument);
    bus.SetOpenRefused(kGadget, HidOpenMode::ReadWrite, false);
    const auto writer = Open(kGadget, HidOpenMode::ReadWrite);
    const auto mouse = Open(kMouse, HidOpenMode::ReadWrite);
    const auto vendor = Open(kVendor, HidOpenMode::ReadWrite);

    const std::vector<std::uint8_t> command = CommandReport(CMD_START);
    struct Case {
        const char* what;
        HidHandle* handle;
        std::vector<std::uint8_t> report;
        std::uint32_t error;  // kHidErrorNone: the write is taken
    };
    // The gadget's output report is 65 bytes, so a 66-byte write fails with kHidErrorIo. The
    // vendor's is 63, which the case names count as the first byte plus 62 data bytes, so 64 bytes
    // fail. The mouse has no output report, so any write to it fails.
    const Case writes[] = {
        {"query-only handle", query.get(), command, kHidErrorNotPermitted},
        {"read-write handle", writer.get(), command, kHidErrorNone},
        {"longer than the output report", writer.get(), std::vector<std::uint8_t>(66), kHidErrorIo},
        {"no bytes", writer.get(), {}, kHidErrorIo},
        {"device without output reports", mouse.get(), {0x00, 0x01}, kHidErrorIo},
        {"62 data bytes", vendor.get(), std::vector<std::uint8_t>(63), kHidErrorNone},
        {"63 data bytes", vendor.get(), std::vector<std::uint8_t>(64), kHidErrorIo},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.handle->Write(c.report), c.error == kHidErrorNone);
        EXPECT_EQ(c.handle->LastError(), c.error);
    }
    // A ReadWrite handle may write but may not queue reads.
    EXPECT_FALSE(writer->QueueRead(65));
    EXPECT_EQ(writer->LastError(), kHidErrorNotPermitted);
    // Only one write reached the gadget: the accepted one through the read-write handle. Refused
    // writes are never recorded as received.
    EXPECT_EQ(bus.ReceivedReports(kGadget).size(), 1u);
}

TEST_F(SimulatedHidBusTest, ReadSideRules) {
    bus.Plug(SimulatedMouse());
    const auto reader = Open(kMouse, HidOpenMode::OverlappedRead);
    std::array<std::uint8_t, 8> buffer{};

    // No read started: nothing to wait for or take.
    EXPECT_EQ(reader->WaitRead(kLongWait), HidHandle::WaitResult::Completed);
    EXPECT_EQ(reader->LastError(), kHidErrorIo);
    EXPECT_EQ(reader->TakeReadResult(buffer), 0u);
    EXPECT_FALSE(reader->CancelRead());
    // A zero-length read is refused.
    EXPECT_FALSE(reader->QueueRead(0));

    // A pending read times out, cannot be queued twice, and cancelling it loses no report.
    ASSERT_TRUE(reader->QueueRead(5));
    EXPECT_EQ(reader->WaitRead(1ms), HidHandle::WaitResult::TimedOut);
    // A second QueueRead while one is pending fails with kHidErrorIo.
    EXPECT_FALSE(reader->QueueRead(5));
    EXPECT_EQ(reader->LastError(), kHidErrorIo);
    bus.InjectInputReport(kMouse, {0x00, 0x01, 0x02, 0x03, 0x04});
    // The report injected while the read was pending stays queued after CancelRead, so the next
    // read still gets it.
    EXPECT_TRUE(reader->CancelRead());
    EXPECT_EQ(bus.QueuedInputReportCount(kMouse), 1u);

    // A read shorter than the report gets its beginning; a smaller buffer gets what fits.
    EXPECT_THAT(ReadOne(*reader, 3).report, ElementsAre(0x00, 0x01, 0x02));
    bus.InjectInputReport(kMouse, {0x00, 0x0A, 0x0B, 0x0C, 0x0D});
    ASSERT_TRUE(reader->QueueRead(5));
    ASSERT_EQ(reader->WaitRead(kLongWait), HidHandle::WaitResult::Completed);
    std::array<std::uint8_t, 2> small{};
    // TakeReadResult copies no more than the buffer holds: 2 bytes of the 5.
    EXPECT_EQ(reader->TakeReadResult(small), 2u);
    EXPECT_THAT(small, ElementsAre(0x00, 0x0A));

    // Injecting an empty report throws invalid_argument. Injecting into an unplugged interface
    // returns false.
    EXPECT_THROW(bus.InjectInputReport(kMouse, {}), std::invalid_argument);
    bus.Unplug(kMouse);
    EXPECT_FALSE(bus.InjectInputReport(kMouse, {0x00}));
}

TEST_F(SimulatedHidBusTest, GadgetUnpluggedDuringAnExchange) {
    bus.Plug(SimulatedGadget());
    int notices = 0;
    platform->StartMonitoring([&] { ++notices; });
    const auto writer = Open(kGadget, HidOpenMode::ReadWrite);
    const auto reader = Open(kGadget, HidOpenMode::OverlappedRead);
    // With this fault the gadget accepts the next packet and then unplugs itself. The blocked
    // read, the next write and the monitoring callback each show the unplug.
    bus.SetGadgetFault(kGadget, GadgetFault::UnplugDuringExchange);
    BlockedRead read(bus, kGadget, *reader);

    EXPECT_TRUE(writer->Write(CommandReport(CMD_START))) << "the packet is taken";
    const ReadOutcome blocked = read.Outcome();
    EXPECT_EQ(blocked.error, kHidErrorDeviceGone);
    EXPECT_FALSE(bus.IsPluggedIn(kGadget));
    EXPECT_EQ(bus.ReceivedReports(kGadget).size(), 1u);
    EXPECT_FALSE(writer->Write(CommandReport(CMD_STOP)));
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, 1);

    // Plugged back in, the gadget has kept its flash but not its playback, and answers again.
    bus.UpdateGadget(kGadget, [](GadgetFirmware& firmware) {
        const std::uint8_t bytes[] = {0x42};
        firmware.WriteFlash(0, bytes);
    });
    bus.Replug(kGadget);
    EXPECT_EQ(bus.GadgetState(kGadget)->playback(), PlaybackState::Stopped);
    const auto newWriter = Open(kGadget, HidOpenMode::ReadWrite);
    const auto newReader = Open(kGadget, HidOpenMode::OverlappedRead);
    ASSERT_TRUE(newWriter->Write(CommandReport(CMD_FLASH, BuildFlashReadBlock(0))));
    const ReadOutcome flash = ReadOne(*newReader);
    ASSERT_EQ(flash.report.size(), 65u);
    // The answer to a flash read of address 0 is expected to carry flash byte 0 at report index 9.
    EXPECT_EQ(flash.report[9], 0x42);

    // A gadget plugged in anew under the same path starts with erased flash.
    bus.Unplug(kGadget);
    // A Plug under the same path after Unplug brings a new gadget, whose flash reads 0xFF, the
    // erased value.
    bus.Plug(SimulatedGadget());
    EXPECT_EQ(bus.GadgetState(kGadget)->flash()[0], 0xFF);
    EXPECT_THROW(bus.SetGadgetFault("sim:nothing", GadgetFault::NoAnswer), std::out_of_range);
}

TEST_F(SimulatedHidBusTest, ManyInjectedReportsArriveInOrder) {
    constexpr std::uint32_t kReports = 100'000;
    bus.Plug(SimulatedVendorInterface());
    const auto reader = Open(kVendor, HidOpenMode::OverlappedRead);
    // Byte 0 is the report's first byte, and n follows as 24 bits, low byte first. For example
    // 70000 = 0x011170 gives 0x70, 0x11, 0x01. Every n below 100000 fits in the 16,777,216 values
    // that 24 bits allow.
    auto numbered = [](std::uint32_t n) {
        return std::vector<std::uint8_t>{0x00, static_cast<std::uint8_t>(n),
                                         static_cast<std::uint8_t>(n >> 8),
                                         static_cast<std::uint8_t>(n >> 16)};
    };
    // Half one at a time from another thread while the reader reads, half in one batch.
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < kReports / 2; ++n) {
            bus.InjectInputReport(kVendor, numbered(n));
        }
        std::vector<std::vector<std::uint8_t>> batch;
        for (std::uint32_t n = kReports / 2; n < kReports; ++n) {
            batch.push_back(numbered(n));
        }
        // The second half arrives in a single InjectInputReports call, so the test checks ordering
        // for both single and batched injections. None of the reports may be dropped.
        bus.InjectInputReports(kVendor, std::move(batch));
    });
    std::uint32_t outOfOrder = 0;
    std::array<std::uint8_t, 64> buffer{};
    for (std::uint32_t n = 0; n < kReports; ++n) {
        ASSERT_TRUE(reader->QueueRead(buffer.size()));
        ASSERT_EQ(reader->WaitRead(kLongWait), HidHandle::WaitResult::Completed);
        // Each read returns 4 bytes, the injected length, even though the buffer has room for 64.
        ASSERT_EQ(reader->TakeReadResult(buffer), 4u);
        const std::uint32_t got = buffer[1] | buffer[2] << 8 | buffer[3] << 16;
        // Mismatches are counted instead of asserted one by one, so a broken order gives a single
        // failure and not up to 100000.
        outOfOrder += got != n;
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(bus.QueuedInputReportCount(kVendor), 0u);
}

}  // namespace
}  // namespace tavrel
