#pragma once

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace tavrel::test {

// Does `words` (an xdotool command chain, split at blanks) with xdotool and waits for it to end.
// Its presses, clicks and relative moves go through XTEST into the server's devices, so every X
// client, XInput 2 raw events included, sees them as a keyboard's and a mouse's.
inline void Hands(const QString& words) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), words.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    ASSERT_TRUE(xdotool.waitForFinished(20000)) << words.toStdString();
    ASSERT_EQ(xdotool.exitCode(), 0) << words.toStdString() << ": "
                                     << xdotool.readAllStandardError().toStdString();
}

}  // namespace tavrel::test
