#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "record/script_recorder.h"

namespace tavrel {

// The desktop's keyboard and mouse, every window's, as input events: the platform's backend (X11
// through XInput 2 raw events, which watch without grabbing anything), or none where the platform
// has no such thing. Events come from the event loop.
class InputSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts watching, with the key whose keysym is `stopKeyName` reported as stopKeyPressed
    // instead of as input; the reason it cannot, or none.
    virtual std::optional<std::string> Start(std::string_view stopKeyName) = 0;
    // Stops watching; no more signals.
    virtual void Stop() = 0;
    // Reports every event the desktop had sent by the time of the call.
    virtual void CatchUp() = 0;
    // Where the input is watched ("display :0"), for the messages.
    virtual std::string Where() const = 0;

signals:
    void input(const tavrel::InputEvent& event);
    void stopKeyPressed();
    // The desktop went away while watching; watching has stopped.
    void lost(const QString& reason);
};

// This platform's input source.
std::unique_ptr<InputSource> MakeInputSource(QObject* parent = nullptr);

// Whether `name` names a keysym ("Pause", "F10"), as the stop key must.
bool IsKeysymName(std::string_view name);

}  // namespace tavrel
