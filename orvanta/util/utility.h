#pragma once
// Shared helpers of the control centre: whole-file reads and writes, JSON,
// the operating-mode XML, folders, outside processes, device-frame bytes and
// request logging. None of them throws; failures are logged and reported by
// a sentinel result.
#include <functional>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <string>

// ---- files, JSON and XML -------------------------------------------------
bool fileExists(const QString &path);
void ensureDirectory(const QString &path);
bool clearDirectory(const QString &path);
void removeFile(const QString &path);
QString readFirstLine(const QString &path);
// 1, 0, or -1 for anything else. A file that cannot be read is logged, or,
// with failure given, said there instead (and left empty when it was read).
int readFlagFile(const QString &path, QString *failure = nullptr);
int readIntFile(const QString &path);
bool writeTextFile(const QString &path, const QString &text);
// Makes path with text only where nothing is at the name yet (a file another
// process puts in place meanwhile wins). False when something was there.
bool createTextFileIfAbsent(const QString &path, const QString &text);
// Replaces path with bytes as they are (pictures and other binary files).
bool writeBinaryFile(const QString &path, const QByteArray &bytes);
void writeIntFile(const QString &path, int value);
bool writeIntFileUtf8(const QString &path, int value);
// What a stored JSON file must hold to be read whole: an object, or an array
// of objects (a lone object counts as one, as readJsonArrayFile reads it).
enum class JsonFileForm { Object, ArrayOfObjects };
// Every data file that is rewritten goes through this first: a file that
// exists, holds something and cannot be read whole as that form (a torn
// write, a hand edit) is copied to "<name>.damaged", or "<name>.damaged.2"
// and so on when an earlier, different copy holds that name, so that
// replacing it loses none of the user's entries. A copy identical to one
// already kept is not kept twice. False only when the file had to be kept and
// could not be: the caller must not replace it then.
bool keepUnreadableFileAside(const QString &path, JsonFileForm form);
// Parses a JSON object; on failure logs the given text (with the parser's reason) and answers false.
bool jsonObjectFromBytes(const QByteArray &bytes, QJsonObject &out, const char *parseFailedLog,
                         const char *notObjectLog);
bool readJsonObjectFile(const QString &path, QVariantMap &out);
// The whole of one of our data files as a text read gives it (carriage
// returns dropped): only a plain file (or a link to one) of at most 16 MiB.
// Otherwise false, with the reason in reason (for the caller's log).
bool readDataFileText(const QString &path, QByteArray &out, QString &reason);
// whole (if given): the file was read as it is on disk and is whole in the
// array-of-objects form (or holds nothing), so nothing of it needs keeping aside.
QList<QVariantMap> readJsonArrayFile(const QString &path, bool *whole = nullptr);
// Both keep an unreadable old file aside first (keepUnreadableFileAside);
// readWholeJustNow skips that for a file the caller has just read whole.
bool writeJsonObjectFile(const QString &path, const QVariantMap &map);
bool writeJsonArrayFile(const QList<QVariantMap> &list, const QString &path, bool readWholeJustNow = false);
QList<QVariantMap> readOperatingModeXml(const QString &path);

// ---- bytes and lists -------------------------------------------------------
void splitUint16(uint32_t value, uint8_t &high, uint8_t &low);
uint8_t *putUint16BigEndian(uint8_t *destination, uint32_t value);
uint16_t joinUint16(uint32_t high, uint32_t low);
uint16_t toUint16OrZero(uint32_t value);
uint8_t toUint8OrZero(uint32_t value);
QVariantList toVariantList(const int32_t *values, int count);
void removeEntriesWithValue(QList<QVariantMap> &list, const QString &key, const QVariant &value);

// ---- logging ---------------------------------------------------------------
// The first `shown` bytes (all when negative) of a 65-byte report.
void printRequestHex(const uint8_t *request65, int shown = -1);
// Whether keystrokes (key codes, composed shortcuts, macro key data) may be
// logged: setting "debug.logKeys", off by default.
bool keyLoggingEnabled();
void debugPrintWString(const std::wstring &text);
// The one writer of console lines beside Qt's log: names of programs, games,
// files and what tools print are texts from outside, so the line is escaped
// as the log is (no control character reaches the terminal), in the
// locale's encoding.
void printConsoleLine(const QString &text, bool toStderr = false);
QString wstringToQString(const std::wstring &text);

// ---- outside programs (program and argument list; never a shell) ---------
// The program runs to its end even when we end first (an installer). onStarted
// is called once it runs, before the wait; startError gets why it could not start.
// The wait is bounded by installerLimitMs(): a program still running then is
// ended with its group, and overran is set.
bool runHiddenAndWait(const QString &program, const QStringList &arguments = QStringList(),
                      const std::function<void()> &onStarted = std::function<void()>(),
                      QString *startError = nullptr, bool *overran = nullptr);
// Setting "update.installerMaxSec" (1800: installers take minutes, not half an
// hour; at most a day).
int installerLimitMs();
int run_Software(const QString &program, const QStringList &arguments = QStringList());
bool removeDirectoryByCmd(const QString &path);
// Unpacks a zip safely: unsafe names, links and archives past the limits
// (settings "unpack.maxMiB", 256, and "unpack.maxEntries", 20000) are refused whole.
bool unzipWithPowerShell(const QString &archivePath, const QString &destinationFolder);
struct UnpackLimits {
    int64_t maxBytes = 0;
    int64_t maxEntries = 0;
};
UnpackLimits unpackLimits();
void openUrlInBrowser(const QString &text);
