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

// Before the first log line; a fatal message still ends the program (Qt does).
inline void installQtMessageHandler()
{
    qInstallMessageHandler(writeQtMessage);
}

} // namespace plaintext
