#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QTimer>

#include "record/input_source.h"
#include "record/script_recorder.h"

namespace tavrel {

// One recording: the desktop's input source feeding a ScriptRecorder, the lines going to `write`
// as they come, until the stop key, Stop() or the desktop going away.
class RecordingSession : public QObject {
    Q_OBJECT

public:
    RecordingSession(RecorderOptions options, std::string stopKeyName,
                     std::function<void(std::string_view gbkLine)> write, QObject* parent = nullptr);
    ~RecordingSession() override;

    // Starts recording; the reason it cannot, or none.
    std::optional<std::string> Start();
    // Writes what is held back and stops; `stopped` follows. Nothing when not recording.
    void Stop();
    bool Recording() const { return m_recording; }
    // Where the input is recorded ("display :0").
    std::string Where() const;
    const RecordingSummary& Summary() const { return m_summary; }

    // While paused nothing done is recorded, and buttons held when it began are forgotten: for the
    // recording program's own menus. `since` is the server time the pause began at (the press
    // that opened the menu): what was done before it is still recorded, whenever it is read;
    // none: from what is read next. Resuming first takes in, and drops, every event the desktop
    // made until then.
    void SetPaused(bool paused, std::optional<std::uint32_t> since = std::nullopt);

signals:
    // The recording ended: by the stop key, Stop(), or with `failure` when the desktop went away.
    void stopped(const QString& failure);

private:
    void Take(const InputEvent& event);
    void End(const QString& failure, bool catchUp);

    RecorderOptions m_options;
    std::string m_stopKeyName;
    std::function<void(std::string_view)> m_write;
    std::unique_ptr<InputSource> m_source;
    std::unique_ptr<ScriptRecorder> m_recorder;
    QTimer m_holdTimer;
    RecordingSummary m_summary;
    bool m_recording = false;
    bool m_paused = false;
    bool m_ending = false;
    bool m_stopKeyPressed = false;  // nothing after it is recorded
    std::optional<std::uint32_t> m_pausedSince;
};

// What a recording could not write as it was done, one sentence each, for the end of it.
std::vector<std::string> RecordingNotes(const RecordingSummary& summary, bool live);

}  // namespace tavrel
