#include "record/script_recorder.h"

#include <cstdlib>
#include <utility>

#include "common/gbk_literal.h"
#include "record/key_positions.h"
#include "record/recorded_lines.h"

namespace tavrel {

ScriptRecorder::ScriptRecorder(RecorderOptions options, std::function<void(std::string_view)> write)
    : m_options(std::move(options)), m_write(std::move(write)) {}

std::uint8_t ScriptRecorder::Modifiers() const {
    std::uint8_t flags = 0;
    for (const auto& [keycode, usage] : m_keysDown)
        flags |= ModifierFlagOfUsage(usage);
    return flags;
}

void ScriptRecorder::Feed(const InputEvent& event) {
    switch (event.kind) {
        case InputEvent::Kind::KeyPress: {
            // A key already down is the desktop repeating it, not a new press.
            if (!m_keysDown.emplace(event.code, event.usage.value_or(0)).second) return;
            if (event.usage && ModifierFlagOfUsage(*event.usage) != 0) return;
            const std::uint8_t flags = Modifiers();
            if (event.usage && flags == 0 && m_options.reservedKeys.count(*event.usage) > 0) return;
            const std::optional<std::string> line =
                event.usage ? KeyboardLine(*event.usage, flags) : std::nullopt;
            if (!line) {
                ++m_summary.skippedKeys;
                return;
            }
            WriteHeldClick();
            WriteMovement();
            Write(*line, event.time, event.time);
            return;
        }
        case InputEvent::Kind::KeyRelease: m_keysDown.erase(event.code); return;
        case InputEvent::Kind::ButtonPress:
            if (event.code >= 4 && event.code <= 7) {
                WriteHeldClick();
                WriteMovement();
                ++m_summary.wheelTurns;
                Write(std::string("鼠标：滚轮"_gbk), event.time, event.time);
            } else if (event.code >= 1 && event.code <= 3) {
                m_buttonsDown[event.code] = HeldButton{event.time, 0};
            } else {
                ++m_summary.skippedKeys;  // back, forward and other buttons have no line
            }
            return;
        case InputEvent::Kind::ButtonRelease: {
            const auto held = m_buttonsDown.find(event.code);
            if (held == m_buttonsDown.end()) return;  // pressed before the recording began
            if (held->second.moved > kDragDistance) ++m_summary.drags;
            const std::uint32_t pressTime = held->second.pressTime;
            m_buttonsDown.erase(held);
            if (event.code == 1 && m_heldClick && m_heldClick->button == 1 &&
                event.time - m_heldClick->releaseTime <= kDoubleClickMs) {
                const std::uint32_t first = m_heldClick->releaseTime;
                m_heldClick.reset();
                WriteMovement();
                Write(std::string("鼠标：双击"_gbk), first, event.time);
                return;
            }
            WriteHeldClick();
            WriteMovement();
            m_heldClick = HeldClick{event.code, pressTime, event.time};
            return;
        }
        case InputEvent::Kind::Motion:
            for (auto& [button, held] : m_buttonsDown)
                held.moved += std::llabs(event.dx) + std::llabs(event.dy);
            if (event.dx == 0 && event.dy == 0) return;
            if (!m_options.live) {
                m_summary.movedUnwritten = true;
                return;
            }
            // A click held back goes first: the movement came after it.
            WriteHeldClick();
            if (m_moveStart && event.time - *m_moveStart >= kMovementBatchMs) WriteMovement();
            if (!m_moveStart) m_moveStart = event.time;
            m_moveEnd = event.time;
            m_moveX += event.dx;
            m_moveY += event.dy;
            return;
    }
}

bool ScriptRecorder::HoldsBack() const {
    return m_heldClick.has_value() || m_moveStart.has_value();
}

std::uint32_t ScriptRecorder::HoldMs() const {
    if (!m_heldClick) return 2 * kMovementBatchMs;
    return m_heldClick->button == 1 ? kDoubleClickMs : kClickHoldMs;
}

void ScriptRecorder::ForgetFrom(std::optional<std::uint32_t> since) {
    m_buttonsDown.clear();
    // Pressed before `since` on the server's clock, which wraps.
    if (since && m_heldClick && *since - m_heldClick->pressTime - 1 >= 0x7FFFFFFFU) m_heldClick.reset();
}

void ScriptRecorder::Release() {
    WriteHeldClick();
    WriteMovement();
}

RecordingSummary ScriptRecorder::Finish() {
    Release();
    return m_summary;
}

void ScriptRecorder::WriteHeldClick() {
    if (!m_heldClick) return;
    const HeldClick click = *m_heldClick;
    m_heldClick.reset();
    const std::string_view line = click.button == 1   ? "鼠标：单击"_gbk
                                  : click.button == 3 ? "鼠标：右击"_gbk
                                                      : "鼠标：中击"_gbk;
    Write(std::string(line), click.releaseTime, click.releaseTime);
}

void ScriptRecorder::WriteMovement() {
    if (!m_moveStart) return;
    const std::uint32_t start = *m_moveStart;
    m_moveStart.reset();
    const std::vector<std::string> lines = MovementLines(m_moveX, m_moveY);
    m_moveX = m_moveY = 0;
    for (const std::string& line : lines)
        Write(line, start, m_moveEnd, false);
}

void ScriptRecorder::Write(const std::string& line, std::uint32_t start, std::uint32_t end, bool isRecord) {
    if (m_lastLineEnd && m_options.delays) {
        const std::uint32_t gap = start - *m_lastLineEnd;
        // A clock that went back (it cannot here, but events may come a little out of order
        // between devices) gives no pause rather than one of 49 days.
        if (gap >= m_options.minDelayMs && gap < 0x80000000U) {
            for (const std::string& pause : PauseLines(gap)) {
                m_write(pause);
                ++m_summary.lines;
                ++m_summary.records;
            }
        }
    }
    m_write(line);
    ++m_summary.lines;
    if (isRecord) ++m_summary.records;
    m_lastLineEnd = end;
}

}  // namespace tavrel
