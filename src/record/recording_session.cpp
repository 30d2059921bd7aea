#include "record/recording_session.h"

#include <utility>

namespace tavrel {

namespace {

// The most records a gadget's flash holds after the version record.
constexpr std::uint64_t kGadgetRecords = 42;

}  // namespace

RecordingSession::RecordingSession(RecorderOptions options, std::string stopKeyName,
                                   std::function<void(std::string_view)> write, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_stopKeyName(std::move(stopKeyName)),
      m_write(std::move(write)),
      m_source(MakeInputSource(this)) {
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        // What the desktop sent meanwhile may be the second click that was waited for.
        m_source->CatchUp();
        if (m_recorder) m_recorder->Release();
    });
    connect(m_source.get(), &InputSource::input, this, &RecordingSession::Take);
    // What comes after the stop key is not recorded, though it may already have arrived.
    connect(m_source.get(), &InputSource::stopKeyPressed, this, [this] {
        m_stopKeyPressed = true;
        End({}, false);
    });
    connect(m_source.get(), &InputSource::lost, this, [this](const QString& reason) { End(reason, false); });
}

RecordingSession::~RecordingSession() = default;

std::optional<std::string> RecordingSession::Start() {
    if (m_recording) return std::nullopt;
    m_recorder = std::make_unique<ScriptRecorder>(m_options, m_write);
    m_summary = {};
    m_paused = false;
    m_stopKeyPressed = false;
    m_recording = true;
    if (std::optional<std::string> failure = m_source->Start(m_stopKeyName)) {
        m_recording = false;
        m_recorder.reset();
        return failure;
    }
    return std::nullopt;
}

void RecordingSession::Stop() {
    End({}, true);  // what was done before the stop is recorded
}

std::string RecordingSession::Where() const {
    return m_source->Where();
}

void RecordingSession::SetPaused(bool paused, std::optional<std::uint32_t> since) {
    if (!m_recording || paused == m_paused) return;
    if (paused) {
        m_paused = true;
        m_pausedSince = since;
        m_source->CatchUp();  // what came before `since` is recorded, the rest dropped
        m_recorder->ForgetFrom(since);
        return;
    }
    m_source->CatchUp();  // still paused: what happened in the menu is dropped
    m_paused = false;
    m_pausedSince.reset();
}

void RecordingSession::Take(const InputEvent& event) {
    if (!m_recording || m_stopKeyPressed) return;
    // Done before the pause began, read only now: the server's clock says which (it wraps).
    const bool beforePause = m_pausedSince && *m_pausedSince - event.time - 1 < 0x7FFFFFFFU;
    if (m_paused && !beforePause) {
        // Keys let go still count, so a modifier held into a menu is not held for ever.
        if (event.kind == InputEvent::Kind::KeyRelease) m_recorder->Feed(event);
        return;
    }
    m_recorder->Feed(event);
    if (m_recorder->HoldsBack() && !m_holdTimer.isActive())
        m_holdTimer.start(static_cast<int>(m_recorder->HoldMs()));
}

void RecordingSession::End(const QString& failure, bool catchUp) {
    // Catching up may read the stop key, which ends the recording once more from inside this.
    if (!m_recording || m_ending) return;
    m_ending = true;
    m_holdTimer.stop();
    if (catchUp) m_source->CatchUp();
    m_source->Stop();
    m_recording = false;
    m_ending = false;
    m_summary = m_recorder->Finish();
    m_recorder.reset();
    emit stopped(failure);
}

std::vector<std::string> RecordingNotes(const RecordingSummary& summary, bool live) {
    std::vector<std::string> notes;
    if (!live && summary.records > kGadgetRecords) {
        notes.push_back("the recording holds " + std::to_string(summary.records) +
                        " records; a gadget holds " + std::to_string(kGadgetRecords) +
                        ", so download takes only a script cut to fit");
    }
    if (summary.movedUnwritten) {
        notes.push_back(
            "the mouse moved, and a stored script cannot say how far: the movement is left out "
            "(--live writes it as raw mouse reports, which send and the UDP server play)");
    }
    if (summary.drags > 0) {
        notes.push_back(std::to_string(summary.drags) + (summary.drags == 1 ? " drag was" : " drags were") +
                        " recorded as a click: a script cannot hold a button down while the mouse moves");
    }
    if (summary.wheelTurns > 0) {
        notes.push_back("the wheel was turned " + std::to_string(summary.wheelTurns) +
                        (summary.wheelTurns == 1 ? " time" : " times") +
                        ": a script's wheel line has no direction, so check that it scrolls the right way");
    }
    if (summary.skippedKeys > 0) {
        notes.push_back(std::to_string(summary.skippedKeys) +
                        (summary.skippedKeys == 1 ? " key or button was" : " keys or buttons were") +
                        " skipped: the script language has no line for them");
    }
    return notes;
}

}  // namespace tavrel
