#pragma once
// Qt's log lines of a program (qDebug, qWarning, ...) go to standard error
// escaped as PlainText.h does: they name devices, files and games, texts
// from outside that must not move a terminal or forge a line. Header only:
// the Qt programs include it, the core stays free of Qt.
#include "platform/plaintext/PlainText.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace plaintext {

inline void writeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    const std::string shown = escaped(std::string(line.constData(), size_t(line.size())));
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
}

// What ends the program after a fatal message, instead of Qt's abort().
inline void (*&endAfterFatalMessage())(int)
{
    static void (*end)(int) = nullptr;
    return end;
}

inline void writeQtMessageAndEndAfterFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    writeQtMessage(type, context, message);
    if (type == QtFatalMsg)
        endAfterFatalMessage()(1);
}

// Before the first log line; a fatal message still ends the program: by
// Qt's abort(), or, when given, by `endAfterFatal` (1), which must not
// return (a program that must end by its own exit, never by a signal).
inline void installQtMessageHandler(void (*endAfterFatal)(int) = nullptr)
{
    endAfterFatalMessage() = endAfterFatal;
    qInstallMessageHandler(endAfterFatal ? writeQtMessageAndEndAfterFatal : writeQtMessage);
}

} // namespace plaintext
