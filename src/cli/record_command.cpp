#include "cli/record_command.h"

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include <QEventLoop>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include "cli/cli_input.h"
#include "cli/command_registry.h"
#include "cli/core_application.h"
#include "cli/stop_signals.h"
#include "common/gbk_text.h"
#include "common/text_escape.h"
#include "record/input_source.h"
#include "record/recording_session.h"
#include "textcodec/gbk_codec.h"

namespace tavrel {

namespace {

using namespace cli_options;

constexpr std::uint32_t kMostMinDelay = 3'600'000;  // an hour

struct Options {
    std::string output;
    std::string stopKey = "Pause";
    RecorderOptions recorder;
    Encoding encoding = Encoding::Utf8;
};

Options ParseArguments(std::span<const std::string> args) {
    const CliCommand& command = *FindCliCommand("record");
    Options options;
    ReadArguments(
        command, args,
        [&](const OptionDef& def, const std::optional<std::string>& value) {
            if (&def == &kRecordOutput) {
                options.output = *value;
            } else if (&def == &kStopKey) {
                if (!IsKeysymName(*value))
                    throw UsageError("'" + QuoteText(*value) + "' is no X key name (such as Pause or F10)");
                options.stopKey = *value;
            } else if (&def == &kMinDelay) {
                const std::optional<std::uint32_t> ms = ParseDigits(*value, kMostMinDelay);
                if (!ms)
                    throw UsageError("--min-delay takes milliseconds from 0 to 3600000, not '" +
                                     QuoteText(*value) + "'");
                options.recorder.minDelayMs = *ms;
            } else if (&def == &kNoDelays) {
                options.recorder.delays = false;
            } else if (&def == &kLive) {
                options.recorder.live = true;
            } else if (&def == &kEncoding) {
                options.encoding = ParseEncoding(*value);
            }
        },
        [](const std::string&) {});
    return options;
}

// Where the lines go, a line at a time and at once, so a recording cut short keeps what it had.
class LineOutput {
public:
    LineOutput(const std::string& file, std::ostream& out)
        : m_out(out), m_name(EscapeControlCharacters(file)) {
        if (file.empty()) return;
        m_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw UsageError("cannot write " + m_name + ": " + std::generic_category().message(errno));
    }
    ~LineOutput() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // The reason the line could not be written, or none.
    std::optional<std::string> Write(const std::string& text) {
        if (m_fd < 0) {
            m_out << text << std::flush;
            if (!m_out) return "cannot write standard output";
            return std::nullopt;
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return "cannot write " + m_name + ": " + std::generic_category().message(errno);
            done += static_cast<std::size_t>(written);
        }
        return std::nullopt;
    }

private:
    std::ostream& m_out;
    std::string m_name;
    int m_fd = -1;
};

}  // namespace

int RunRecordCommand(std::span<const std::string> args, const CliStreams& io) {
    const Options options = ParseArguments(args.subspan(1));
    std::optional<QCoreApplication> application;
    EnsureApplication(application);
    LineOutput output(options.output, io.out);

    std::optional<std::string> writeFailure;
    RecordingSession* sessionPointer = nullptr;
    RecordingSession session(options.recorder, options.stopKey, [&](std::string_view gbkLine) {
        if (writeFailure) return;
        std::string text =
            options.encoding == Encoding::Gbk ? std::string(gbkLine) : FromGbk(gbkLine).toStdString();
        text += '\n';
        writeFailure = output.Write(text);
        // Not from inside the recorder's own call: the session stops once it has returned.
        if (writeFailure) QTimer::singleShot(0, sessionPointer, &RecordingSession::Stop);
    });
    sessionPointer = &session;
    if (const std::optional<std::string> failure = session.Start())
        return ReportRunError(io, kExitFailed, "cannot record: " + *failure);

    io.err << "tavrel-cli: recording the keyboard and mouse of " << session.Where()
           << " (every window); press " << QuoteText(options.stopKey) << " or Ctrl+C to stop\n"
           << std::flush;
    QString lost;
    QEventLoop loop;
    QObject::connect(&session, &RecordingSession::stopped, &loop, [&](const QString& failure) {
        lost = failure;
        loop.quit();
    });
    {
        const StopSignals stopSignals([&] { session.Stop(); });
        loop.exec();
    }
    for (const std::string& note : RecordingNotes(session.Summary(), options.recorder.live))
        io.err << "tavrel-cli: " << note << '\n';
    if (writeFailure) return ReportRunError(io, kExitFailed, *writeFailure);
    if (!lost.isEmpty()) return ReportRunError(io, kExitFailed, "recording stopped: " + lost.toStdString());
    io.err << "tavrel-cli: recorded " << session.Summary().lines << " lines\n";
    return kExitOk;
}

}  // namespace tavrel
