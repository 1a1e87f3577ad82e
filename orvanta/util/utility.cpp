#include "utility.h"

#include "OperatingModeXml.h"

#include "platform/libload/LibraryFunctions.h"
#include "platform/plaintext/PlainText.h"

#include "platform/process/ProcessRunner.h"
#include "platform/readfile/RegularFile.h"
#include "platform/savefile/StaleSaveFiles.h"
#include "platform/settings/Settings.h"
#include "platform/urlopen/UrlOpener.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

// Text files are UTF-8 whatever the locale. Writers open in the platform's
// text mode (LF on Linux); readers accept CR LF as well as LF.
//
// Every whole-file writer goes through QSaveFile: the new content lands in a
// temporary file that replaces the old one only once it is complete, so a
// failed write never leaves a truncated or half-written file behind.

namespace {

bool openSaveFile(QSaveFile &file, QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text)
{
    platform::removeStaleSaveFileLeftoversWhenDue(file.fileName());
    return file.open(mode);
}

// QSaveFile::commit() does not notice a write that fails while the buffer
// is flushed on close (a full disk, a size limit) and would put a
// truncated file in place; flushing first catches it.
bool commitSaveFile(QSaveFile &file, const QString &path)
{
    errno = 0;
    if (file.flush() && file.commit())
        return true;
    // A short write leaves Qt without an error text; the system has one.
    const int systemError = errno;
    QString reason = file.errorString();
    if (systemError != 0)
        reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    qWarning() << "Failed to save file:" << path << "| Error:" << reason;
    file.cancelWriting();
    return false;
}

// Writes text as UTF-8 without a byte-order mark.
bool writeUtf8(QSaveFile &file, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size();
}

// Line ends are found by the readers themselves. Only plain files: a pipe
// at the name would hold the worker for ever.
bool openSmallTextFile(QFile &file, QString &reason)
{
    return platform::openRegularFileForReading(file, reason) == platform::OpenRegular::Opened;
}

// The settings, profiles, macros and lists the control centre keeps hold a
// few KiB up to some hundred KiB; a file past this is not read, so a damaged
// or foreign file neither fills memory nor holds the worker's turn.
constexpr qint64 kMaxDataFileBytes = 16 * 1024 * 1024;

enum class DataRead { Ok, Missing, Unreadable };

// The whole of a data file as it is on disk; reason says why it was not read.
DataRead readDataFile(const QString &path, QByteArray &bytes, QString &reason)
{
    switch (platform::readRegularFile(path, kMaxDataFileBytes, bytes, reason)) {
    case platform::ReadRegular::Read:
        return DataRead::Ok;
    case platform::ReadRegular::Missing:
        return DataRead::Missing;
    default:
        return DataRead::Unreadable;
    }
}

// As a text-mode read gives it: carriage returns dropped.
QByteArray withoutCarriageReturns(QByteArray bytes)
{
    bytes.replace("\r", "");
    return bytes;
}

// Both plain files with the same bytes; compared piece by piece, so that a
// large file is never held whole.
bool sameFileContent(const QString &a, const QString &b)
{
    QFile fa(a);
    QFile fb(b);
    QString reason;
    if (platform::openRegularFileForReading(fa, reason) != platform::OpenRegular::Opened
        || platform::openRegularFileForReading(fb, reason) != platform::OpenRegular::Opened
        || fa.size() != fb.size())
        return false;
    for (;;) {
        const QByteArray x = fa.read(64 * 1024);
        const QByteArray y = fb.read(64 * 1024);
        if (x != y)
            return false;
        if (x.isEmpty())
            return fa.error() == QFileDevice::NoError && fb.error() == QFileDevice::NoError;
    }
}

// Flags, numbers and a version line are a few bytes: reading stops here, so
// a damaged or foreign file of gigabytes fills neither memory nor the
// worker's turn.
constexpr qint64 kMaxSmallTextBytes = 64 * 1024;

// The start of a small text file, without a UTF-8 byte-order mark; tooLong
// when more follows than is read.
QByteArray readSmallText(QFile &file, bool &tooLong)
{
    QByteArray bytes = file.read(kMaxSmallTextBytes + 1);
    tooLong = bytes.size() > kMaxSmallTextBytes;
    if (tooLong)
        bytes.truncate(kMaxSmallTextBytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

// The first line without its LF or CR LF; false when it does not end
// within what was read.
bool firstLineOf(QFile &file, QString &line)
{
    bool tooLong = false;
    QByteArray bytes = readSmallText(file, tooLong);
    const int end = bytes.indexOf('\n');
    if (end < 0 && tooLong)
        return false;
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    line = QString::fromUtf8(bytes);
    return true;
}

void logTooLong(const QString &path)
{
    qWarning() << "File is too long to be read:" << path << "(more than" << kMaxSmallTextBytes << "bytes)";
}

// Removes a file, a link or a folder with its contents. Links are removed
// themselves; what they point to is never touched.
bool removeTree(const QString &name)
{
    // "link/" or "link/." would make the system look through the link.
    const QString path = QDir::cleanPath(name);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    bool ok = true;
    for (const QFileInfo &entry : entries)
        ok = removeTree(entry.absoluteFilePath()) && ok;
    return QDir().rmdir(path) && ok;
}

} // namespace

// ---- files, JSON and XML -------------------------------------------------

bool fileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

void ensureDirectory(const QString &path)
{
    if (!path.isEmpty() && QDir(path).exists())
        return;
    if (path.isEmpty() || !QDir().mkpath(path))
        qDebug() << "Failed to create directory: " << path;
}

bool clearDirectory(const QString &path)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists()) {
        qDebug() << "Directory does not exist:" << path;
        return false;
    }
    // Links count as files: they are removed, never followed.
    const QStringList files = dir.entryList(QDir::Files | QDir::System, QDir::Unsorted);
    for (const QString &name : files) {
        if (!dir.remove(name)) {
            qDebug() << "Failed to remove file:" << name;
            return false;
        }
    }
    const QStringList folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : folders) {
        if (!removeTree(dir.filePath(name))) {
            qDebug() << "Failed to remove directory:" << name;
            return false;
        }
    }
    return true;
}

void removeFile(const QString &path)
{
    QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        qDebug() << "File does not exist: " << path;
        return;
    }
    QFile file(path);
    if (file.remove()) {
        qDebug() << "File removed successfully: " << path;
    } else {
        qDebug() << "Failed to remove file: " << path;
        qDebug() << "Error: " << file.errorString();
    }
}

QString readFirstLine(const QString &path)
{
    QFile file(path);
    QString reason;
    if (!openSmallTextFile(file, reason)) {
        qDebug() << "Failed to read file:" << path << reason;
        return QString();
    }
    QString line;
    if (!firstLineOf(file, line)) {
        logTooLong(path);
        return QString();
    }
    return line;
}

int readFlagFile(const QString &path, QString *failure)
{
    QFile file(path);
    QString reason;
    if (!openSmallTextFile(file, reason)) {
        if (failure)
            *failure = reason.isEmpty() ? QStringLiteral("cannot be opened") : reason;
        else
            qWarning() << "errorString：" << path << reason;
        return -1;
    }
    QString line;
    if (!firstLineOf(file, line)) {
        if (failure)
            *failure = QStringLiteral("too long to be read (more than %1 bytes)").arg(kMaxSmallTextBytes);
        else
            logTooLong(path);
        return -1;
    }
    line = line.trimmed();
    if (line == QLatin1String("0"))
        return 0;
    if (line == QLatin1String("1"))
        return 1;
    return -1;
}

int readIntFile(const QString &path)
{
    QFile file(path);
    QString reason;
    if (!openSmallTextFile(file, reason)) {
        // A missing file is normal for the callers; an unreadable one is not.
        if (QFileInfo::exists(path))
            qWarning() << "Failed to open file for reading:" << path << reason;
        return -1;
    }
    bool tooLong = false;
    const QString text = QString::fromUtf8(readSmallText(file, tooLong)).trimmed();
    if (tooLong) {
        logTooLong(path);
        return -1;
    }
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    int value = -1;
    if (integer.match(text).hasMatch())
        value = text.toInt(&ok, 10);
    if (!ok) {
        qWarning() << "File content is not an integer:" << text;
        return -1;
    }
    return value;
}

bool writeTextFile(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!openSaveFile(file)) {
        qWarning() << "errorString：" << file.errorString();
        return false;
    }
    if (!writeUtf8(file, text)) {
        qWarning() << "errorString：" << file.errorString();
        file.cancelWriting();
        return false;
    }
    return commitSaveFile(file, path);
}

bool createTextFileIfAbsent(const QString &path, const QString &text)
{
    // O_EXCL: never through a link or onto a file that is there.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        qWarning() << "Cannot write file:" << path << "| Error:" << file.errorString();
        return false;
    }
    return true;
}

bool writeBinaryFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!openSaveFile(file, QIODevice::WriteOnly)) {
        qWarning() << "Cannot open file for write:" << path << "| Error:" << file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        qWarning() << "Cannot write file:" << path << "| Error:" << file.errorString();
        file.cancelWriting();
        return false;
    }
    return commitSaveFile(file, path);
}

void writeIntFile(const QString &path, int value)
{
    if (QFileInfo::exists(path))
        qDebug() << "檔案已存在，準備覆寫：" << path;
    else
        qDebug() << "檔案不存在，準備建立：" << path;
    QSaveFile file(path);
    if (!openSaveFile(file)) {
        qWarning() << "無法打開/建立檔案：" << file.errorString();
        return;
    }
    if (!writeUtf8(file, QString::number(value)) || !file.flush() || !file.commit()) {
        qWarning() << "無法打開/建立檔案：" << file.errorString();
        file.cancelWriting();
        return;
    }
    qDebug() << "寫入成功，內容為：" << value;
}

bool writeIntFileUtf8(const QString &path, int value)
{
    QSaveFile file(path);
    if (!openSaveFile(file)) {
        qWarning() << "Cannot open file for write:" << file.errorString();
        return false;
    }
    if (!writeUtf8(file, QString::number(value))) {
        qWarning() << "Cannot open file for write:" << file.errorString();
        file.cancelWriting();
        return false;
    }
    return commitSaveFile(file, path);
}

namespace {

// Copies kept of one damaged file at most; past that the file is not replaced.
constexpr int kMaxDamagedCopies = 100;

bool readableAs(const QByteArray &bytes, JsonFileForm form)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    if (doc.isObject())
        return true;
    if (form == JsonFileForm::Object || !doc.isArray())
        return false;
    const QJsonArray array = doc.array();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); });
}

} // namespace

namespace {
// A copy of a plain file, read by the one reader (a pipe or a device swapped
// in at the name is not opened, nor waited on), written whole or not at all.
bool copyThroughReader(QFile &from, const QString &to, QString &why)
{
    if (platform::openRegularFileForReading(from, why) != platform::OpenRegular::Opened)
        return false;
    QSaveFile copy(to);
    bool ok = openSaveFile(copy, QIODevice::WriteOnly);
    while (ok && !from.atEnd()) {
        const QByteArray chunk = from.read(64 * 1024);
        ok = !chunk.isEmpty() && copy.write(chunk) == chunk.size();
    }
    from.close();
    if (!ok) {
        why = copy.errorString().isEmpty() ? from.errorString() : copy.errorString();
        copy.cancelWriting();
        return false;
    }
    if (!commitSaveFile(copy, to)) {
        why = copy.errorString();
        return false;
    }
    return true;
}
} // namespace

bool keepUnreadableFileAside(const QString &path, JsonFileForm form)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return true;  // nothing there, or nothing a writer could replace
    QByteArray bytes;
    QString reason;
    const DataRead read = readDataFile(path, bytes, reason);
    if (read == DataRead::Missing)
        return true;
    // Nothing in it, nothing to keep; whole, nothing to fear. A file too
    // large to read is kept like a damaged one.
    if (read == DataRead::Ok && (bytes.trimmed().isEmpty() || readableAs(bytes, form)))
        return true;
    if (read != DataRead::Ok)
        qWarning() << "Cannot read" << path << reason;
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        const QString aside = path + QStringLiteral(".damaged") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink()) {
            if (sameFileContent(path, aside)) {
                qWarning() << "Unreadable file" << path << "is already kept as" << aside << "; it is replaced";
                return true;
            }
            continue;
        }
        // A copy: should the new file fail to be written, the old one stays.
        QString why;
        if (copyThroughReader(file, aside, why)) {
            qWarning() << "Unreadable file kept as" << aside << "; a new" << path << "is written";
            return true;
        }
        qWarning() << "Unreadable file" << path << "could not be kept aside as" << aside << ":" << why;
        return false;
    }
    qWarning() << "Unreadable file" << path << "is not replaced:" << kMaxDamagedCopies << "damaged copies are kept already";
    return false;
}

bool jsonObjectFromBytes(const QByteArray &bytes, QJsonObject &out, const char *parseFailedLog,
                         const char *notObjectLog)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << parseFailedLog << error.errorString();
        return false;
    }
    if (!doc.isObject()) {
        qWarning() << notObjectLog;
        return false;
    }
    out = doc.object();
    return true;
}

bool readDataFileText(const QString &path, QByteArray &out, QString &reason)
{
    out.clear();
    QByteArray bytes;
    if (readDataFile(path, bytes, reason) != DataRead::Ok)
        return false;
    out = withoutCarriageReturns(bytes);
    return true;
}

bool readJsonObjectFile(const QString &path, QVariantMap &out)
{
    QByteArray bytes;
    QString reason;
    const DataRead read = readDataFile(path, bytes, reason);
    if (read != DataRead::Ok) {
        if (read == DataRead::Unreadable)
            qWarning() << "Failed to open file for reading:" << path << reason;
        return false;
    }
    QJsonObject root;
    if (!jsonObjectFromBytes(withoutCarriageReturns(bytes), root, "JSON parse error:", "JSON is not an object."))
        return false;
    out = root.toVariantMap();
    return true;
}

QList<QVariantMap> readJsonArrayFile(const QString &path, bool *whole)
{
    if (whole)
        *whole = false;
    QList<QVariantMap> list;
    QByteArray onDisk;
    QString reason;
    const DataRead read = readDataFile(path, onDisk, reason);
    if (read == DataRead::Missing) {
        qDebug() << "File does not exist: " << path;
        return list;
    }
    if (read != DataRead::Ok) {
        qWarning() << "Failed to open file for reading:" << path << reason;
        return list;
    }
    const QByteArray bytes = withoutCarriageReturns(onDisk);
    // Only bytes read as they are on disk can vouch for the file itself.
    const bool asOnDisk = bytes.size() == onDisk.size();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull()) {
        qDebug() << "Invalid JSON format.";
        if (whole)
            *whole = asOnDisk && bytes.trimmed().isEmpty();
        return list;
    }
    bool allObjects = true;
    if (doc.isArray()) {
        const QJsonArray array = doc.array();
        for (const QJsonValue &value : array) {
            if (value.isObject())
                list.append(value.toObject().toVariantMap());
            else
                allObjects = false;
        }
    } else if (doc.isObject()) {
        list.append(doc.object().toVariantMap());
    } else {
        allObjects = false;
    }
    if (whole)
        *whole = asOnDisk && allObjects;
    return list;
}

bool writeJsonObjectFile(const QString &path, const QVariantMap &map)
{
    if (!keepUnreadableFileAside(path, JsonFileForm::Object))
        return false;
    QSaveFile file(path);
    if (!openSaveFile(file)) {
        qWarning() << "Failed to open file for writing:" << path;
        return false;
    }
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
    if (file.write(json) != json.size()) {
        qWarning() << "Failed to save file:" << path << "| Error:" << file.errorString();
        file.cancelWriting();
        return false;
    }
    return commitSaveFile(file, path);
}

bool writeJsonArrayFile(const QList<QVariantMap> &list, const QString &path, bool readWholeJustNow)
{
    QJsonArray array;
    for (const QVariantMap &map : list)
        array.append(QJsonObject::fromVariantMap(map));

    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        qWarning() << "Failed to create directory:" << folder.absolutePath();
        return false;
    }
    if (!readWholeJustNow && !keepUnreadableFileAside(path, JsonFileForm::ArrayOfObjects))
        return false;
    QSaveFile file(path);
    if (!openSaveFile(file)) {
        qWarning() << "Failed to open file for writing:" << path << "| Error:" << file.errorString();
        return false;
    }
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
    const qint64 written = file.write(json);
    if (written != json.size()) {
        qWarning() << "File write incomplete! Written:" << written << "Expected:" << json.size();
        file.cancelWriting();
        return false;
    }
    return commitSaveFile(file, path);
}

QList<QVariantMap> readOperatingModeXml(const QString &path)
{
    QList<QVariantMap> modes;
    QByteArray bytes;
    QString reason;
    if (readDataFile(path, bytes, reason) != DataRead::Ok) {
        qWarning() << "Unable to open file:" << path << reason;
        return modes;
    }
    QString fault;
    if (!parseOperatingModeXml(bytes, modes, fault))
        qWarning() << "XML Error:" << path << fault;
    return modes;
}

// ---- bytes and lists -------------------------------------------------------

void splitUint16(uint32_t value, uint8_t &high, uint8_t &low)
{
    if (value > 0xFFFF) {
        qDebug() << "Value out of range for uint16_t     value: " << static_cast<int32_t>(value);
        high = 0;
        low = 0;
        return;
    }
    high = static_cast<uint8_t>(value >> 8);
    low = static_cast<uint8_t>(value & 0xFF);
}

uint8_t *putUint16BigEndian(uint8_t *destination, uint32_t value)
{
    if (!destination)
        return destination;
    if (value > 0xFFFF) {
        qDebug() << "Value out of range for uint16_t value:" << static_cast<int32_t>(value);
        destination[0] = 0;
        destination[1] = 0;
        return destination;
    }
    destination[0] = static_cast<uint8_t>(value >> 8);
    destination[1] = static_cast<uint8_t>(value & 0xFF);
    return destination;
}

uint16_t joinUint16(uint32_t high, uint32_t low)
{
    return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
}

uint16_t toUint16OrZero(uint32_t value)
{
    if (value > 0xFFFF) {
        qDebug() << "Value out of range for uint16_t     value: " << static_cast<int32_t>(value);
        return 0;
    }
    return static_cast<uint16_t>(value);
}

uint8_t toUint8OrZero(uint32_t value)
{
    if (value > 0xFF) {
        qDebug() << "Value out of range for uint8_t     value: " << static_cast<int32_t>(value);
        return 0;
    }
    return static_cast<uint8_t>(value);
}

QVariantList toVariantList(const int32_t *values, int count)
{
    QVariantList list;
    if (!values || count <= 0)
        return list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(QVariant(static_cast<int>(values[i])));
    return list;
}

void removeEntriesWithValue(QList<QVariantMap> &list, const QString &key, const QVariant &value)
{
    for (int i = 0; i < list.size();) {
        const QVariantMap &map = list.at(i);
        auto it = map.constFind(key);
        if (it != map.constEnd() && it.value() == value)
            list.removeAt(i);
        else
            ++i;
    }
}

// ---- logging ---------------------------------------------------------------

bool keyLoggingEnabled()
{
    static std::atomic<int> enabled{-1};
    int v = enabled.load();
    if (v < 0) {
        v = platform::settingBool(QStringLiteral("debug.logKeys"), false) ? 1 : 0;
        enabled = v;
    }
    return v == 1;
}

void printRequestHex(const uint8_t *request65, int shown)
{
    if (!request65) {
        qWarning() << "printRequestHex: no request";
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    QString line;
    line.reserve(65 * 3);
    const int n = shown < 0 || shown > 65 ? 65 : shown;
    for (int i = 0; i < n; ++i) {
        line.append(QLatin1Char(digits[request65[i] >> 4]));
        line.append(QLatin1Char(digits[request65[i] & 0x0F]));
        line.append(QLatin1Char(' '));
    }
    if (n < 65)
        line.append(QStringLiteral("(%1 more bytes not logged)").arg(65 - n));
    qDebug().noquote() << line;
}

void debugPrintWString(const std::wstring &text)
{
    qDebug() << wstringToQString(text);
}

void printConsoleLine(const QString &text, bool toStderr)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string shown = plaintext::escaped(std::string(utf8.constData(), size_t(utf8.size())));
    // In the locale's encoding, as the console expects.
    const QByteArray bytes = QString::fromUtf8(shown.data(), int(shown.size())).toLocal8Bit();
    std::FILE *stream = toStderr ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString wstringToQString(const std::wstring &text)
{
    // wchar_t holds UTF-32 here.
    return QString::fromStdWString(text);
}

// ---- outside programs ------------------------------------------------------

int installerLimitMs()
{
    return platform::settingLimit(QStringLiteral("update.installerMaxSec"), 1800, 1, 24 * 3600) * 1000;
}

bool runHiddenAndWait(const QString &program, const QStringList &arguments, const std::function<void()> &onStarted,
                      QString *startError, bool *overran, int *exitCode)
{
    if (overran)
        *overran = false;
    if (exitCode)
        *exitCode = -1;
    if (program.isEmpty())
        return false;
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.outlivesUs = true;
    request.onStarted = onStarted;
    request.timeoutMs = installerLimitMs();
    const platform::ProcessResult result = platform::processRunner().run(request);
    if (!result.started && startError)
        *startError = result.errorText;
    if (result.started && !result.finished && !result.crashed) {
        qWarning().noquote() << program << "was still running after" << request.timeoutMs / 1000 << "s; it was ended";
        if (overran)
            *overran = true;
    } else if (result.started) {
        if (exitCode)
            *exitCode = result.finished ? result.exitCode : -1;
        if (!result.finished || result.exitCode != 0)
            qWarning().noquote() << program
                                 << (result.finished ? QStringLiteral("ended with exit code %1").arg(result.exitCode)
                                                     : QStringLiteral("was ended by a signal"));
    }
    return result.started;
}

int run_Software(const QString &program, const QStringList &arguments)
{
    platform::ProcessResult result;
    if (!program.isEmpty()) {
        platform::ProcessRequest request;
        request.program = program;
        request.arguments = arguments;
        result = platform::processRunner().run(request);
    }
    if (!result.started) {
        qDebug() << "Failed to run the program via CreateProcessA. Error:"
                 << (result.errorNumber ? result.errorNumber : 2) << result.errorText;
        return -1;
    }
    qDebug() << "Run PEQ successfully. Exit code:" << static_cast<uint32_t>(result.exitCode);
    return 1;
}


bool removeDirectoryByCmd(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        qDebug() << "Directory does not exist:" << path;
        return false;
    }
    if (!removeTree(path)) {
        qWarning() << "Failed to remove directory:" << path;
        return false;
    }
    return true;
}

UnpackLimits unpackLimits()
{
    // Far above any real firmware package; bounds what a hostile archive
    // (a few KiB of zip holding GiBs of zeros) can put on the disk.
    UnpackLimits l;
    l.maxBytes = int64_t(platform::settingLimit(QStringLiteral("unpack.maxMiB"), 256)) * 1024 * 1024;
    l.maxEntries = platform::settingLimit(QStringLiteral("unpack.maxEntries"), 20000);
    return l;
}

namespace {

void unzipFailed(const QString &reason)
{
    printConsoleLine(reason, true);
    printConsoleLine(QStringLiteral("Fail, exit code: 1"), true);
}

// Our own bound refused the archive: said in the log as such, not as damage.
void unpackRefused(const QString &reason)
{
    qWarning().noquote() << reason;
    unzipFailed(reason);
}

// libarchive and the compressors under it are loaded with the first
// package to unpack, not before the window.
struct LibArchive {
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable = nullptr;
    decltype(&::archive_read_open_filename) read_open_filename = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_data) read_data = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_symlink) entry_symlink = nullptr;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_perm) entry_perm = nullptr;
    decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&::archive_entry_size) entry_size = nullptr;
    QString error;  // why it could not be loaded; empty once loaded
};

const LibArchive &la()
{
    using platform::LibraryFunctions;
    const auto take = [](LibraryFunctions &lib, LibArchive &a) {
        lib.get("archive_read_new", a.read_new);
        lib.get("archive_read_free", a.read_free);
        lib.get("archive_read_support_format_zip_seekable", a.read_support_format_zip_seekable);
        lib.get("archive_read_open_filename", a.read_open_filename);
        lib.get("archive_read_next_header", a.read_next_header);
        lib.get("archive_read_data", a.read_data);
        lib.get("archive_error_string", a.error_string);
        lib.get("archive_entry_pathname_utf8", a.entry_pathname_utf8);
        lib.get("archive_entry_pathname", a.entry_pathname);
        lib.get("archive_entry_hardlink", a.entry_hardlink);
        lib.get("archive_entry_symlink", a.entry_symlink);
        lib.get("archive_entry_filetype", a.entry_filetype);
        lib.get("archive_entry_perm", a.entry_perm);
        lib.get("archive_entry_size_is_set", a.entry_size_is_set);
        lib.get("archive_entry_size", a.entry_size);
        if (!lib.error().isEmpty())
            qWarning().noquote() << lib.error();
    };
    return platform::functionsOnFirstUse<LibArchive, LibraryFunctions>(QStringLiteral("archive"), 13, take);
}

struct ArchiveReader {
    archive *handle = nullptr;
    ~ArchiveReader()
    {
        if (handle)
            la().read_free(handle);
    }
    bool open(const QString &path, QString &error)
    {
        if (!la().error.isEmpty()) {
            error = la().error;
            return false;
        }
        handle = la().read_new();
        // Only a complete zip with its central directory is accepted: a
        // download cut short must not unpack as far as it goes.
        la().read_support_format_zip_seekable(handle);
        if (la().read_open_filename(handle, QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
            error = QString::fromUtf8(la().error_string(handle));
            return false;
        }
        return true;
    }
    // ARCHIVE_OK with an entry, ARCHIVE_EOF at the end, else an error.
    int next(archive_entry *&entry, QString &error)
    {
        int r = la().read_next_header(handle, &entry);
        if (r == ARCHIVE_WARN)
            r = ARCHIVE_OK;
        if (r != ARCHIVE_OK && r != ARCHIVE_EOF)
            error = QString::fromUtf8(la().error_string(handle));
        return r;
    }
};

QString entryName(archive_entry *entry)
{
    if (const char *utf8 = la().entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = la().entry_pathname(entry))
        return QFile::decodeName(raw);
    return QString();
}

// The entry's path below the destination, or an empty text with the reason
// it is refused. Backslashes count as separators, as in archives made on
// other systems.
QString safeRelativePath(archive_entry *entry, QString &reason)
{
    const QString raw = entryName(entry);
    QString name = raw;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty()) {
        reason = QStringLiteral("entry without a name");
        return QString();
    }
    if (name.startsWith(QLatin1Char('/')) || drive.match(name).hasMatch()) {
        reason = QStringLiteral("absolute path in archive: %1").arg(raw);
        return QString();
    }
    QStringList parts;
    const QStringList pieces = name.split(QLatin1Char('/'));
    for (const QString &piece : pieces) {
        if (piece.isEmpty() || piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            reason = QStringLiteral("path leaves the destination: %1").arg(raw);
            return QString();
        }
        parts.append(piece);
    }
    if (la().entry_hardlink(entry) || la().entry_symlink(entry)
        || la().entry_filetype(entry) == AE_IFLNK) {
        reason = QStringLiteral("link entry refused: %1").arg(raw);
        return QString();
    }
    const auto type = la().entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
        reason = QStringLiteral("special entry refused: %1").arg(raw);
        return QString();
    }
    if (parts.isEmpty()) {
        if (type == AE_IFDIR)
            return QStringLiteral(".");
        reason = QStringLiteral("entry without a name");
        return QString();
    }
    return parts.join(QLatin1Char('/'));
}

// No existing link between the destination and the target may redirect a write.
bool pathHasLink(const QString &destination, const QString &relative)
{
    QString current = destination;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QFileInfo info(current);
        if (info.isSymLink())
            return true;
        if (!info.exists())
            return false;
    }
    return false;
}

bool extractFile(archive *handle, archive_entry *entry, const QString &target, int64_t &budget, QString &error)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        error = QStringLiteral("cannot create the folder of %1").arg(target);
        return false;
    }
    QSaveFile out(target);
    platform::removeStaleSaveFileLeftovers(target);
    if (!out.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t n = la().read_data(handle, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            error = QString::fromUtf8(la().error_string(handle));
            out.cancelWriting();
            return false;
        }
        // Sizes in the headers can lie: the bytes really unpacked count.
        if (n > budget) {
            error = QStringLiteral("refused: the archive unpacks to more than the limit of %1 bytes").arg(unpackLimits().maxBytes);
            out.cancelWriting();
            return false;
        }
        budget -= n;
        if (out.write(buffer, n) != n) {
            error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            out.cancelWriting();
            return false;
        }
    }
    if (!out.flush() || !out.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        out.cancelWriting();
        return false;
    }
    // Keep a program or script runnable; never carry set-id bits over.
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (la().entry_perm(entry) & 0111)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(target, perms);
    return true;
}

// Walks every entry, refusing an unsafe name or a damaged archive; false when
// the walk stopped on a fault (already reported) or when visit said stop.
template <typename Visit>
bool walkArchive(const QString &archivePath, Visit visit)
{
    QString error;
    ArchiveReader reader;
    if (!reader.open(archivePath, error)) {
        unzipFailed(QStringLiteral("Cannot open archive %1: %2").arg(archivePath, error));
        return false;
    }
    archive_entry *entry = nullptr;
    int r;
    while ((r = reader.next(entry, error)) == ARCHIVE_OK) {
        const QString relative = safeRelativePath(entry, error);
        if (relative.isEmpty()) {
            unzipFailed(QStringLiteral("Unsafe archive %1: %2").arg(archivePath, error));
            return false;
        }
        if (!visit(reader, entry, relative))
            return false;
    }
    if (r != ARCHIVE_EOF) {
        unzipFailed(QStringLiteral("Damaged archive %1: %2").arg(archivePath, error));
        return false;
    }
    return true;
}

} // namespace

bool unzipWithPowerShell(const QString &archivePath, const QString &destinationFolder)
{
    if (archivePath.isEmpty() || destinationFolder.isEmpty()) {
        unzipFailed(QStringLiteral("No archive or destination given."));
        return false;
    }
    if (!QFileInfo(archivePath).isFile()) {
        unzipFailed(QStringLiteral("Archive does not exist: %1").arg(archivePath));
        return false;
    }

    // First pass: refuse the whole archive before anything is written.
    const UnpackLimits limits = unpackLimits();
    int64_t entries = 0;
    int64_t announced = 0;
    const bool walked = walkArchive(archivePath, [&](ArchiveReader &, archive_entry *entry, const QString &) {
        if (++entries > limits.maxEntries) {
            unpackRefused(QStringLiteral("Refused archive %1: more than the limit of %2 entries").arg(archivePath).arg(limits.maxEntries));
            return false;
        }
        if (la().entry_size_is_set(entry))
            announced += std::max<int64_t>(0, la().entry_size(entry));
        if (announced > limits.maxBytes) {
            unpackRefused(QStringLiteral("Refused archive %1: it unpacks to more than the limit of %2 bytes")
                            .arg(archivePath).arg(limits.maxBytes));
            return false;
        }
        return true;
    });
    if (!walked)
        return false;
    int64_t budget = limits.maxBytes;

    const QString destination = QDir::cleanPath(QDir(destinationFolder).absolutePath());
    if (!QDir().mkpath(destination)) {
        unzipFailed(QStringLiteral("Cannot create destination: %1").arg(destination));
        return false;
    }

    const bool extracted = walkArchive(archivePath, [&](ArchiveReader &reader, archive_entry *entry,
                                                        const QString &relative) {
        if (relative == QLatin1String("."))
            return true;
        if (pathHasLink(destination, relative)) {
            unzipFailed(QStringLiteral("A link in the destination would redirect %1").arg(relative));
            return false;
        }
        const QString target = destination + QLatin1Char('/') + relative;
        if (la().entry_filetype(entry) == AE_IFDIR) {
            if (!QDir().mkpath(target)) {
                unzipFailed(QStringLiteral("Cannot create folder %1").arg(target));
                return false;
            }
            return true;
        }
        QString error;
        if (!extractFile(reader.handle, entry, target, budget, error)) {
            if (error.startsWith(QLatin1String("refused")))
                unpackRefused(error);
            else
                unzipFailed(error);
            return false;
        }
        return true;
    });
    if (!extracted)
        return false;
    std::fprintf(stdout, "Success\n");
    std::fflush(stdout);
    return true;
}

void openUrlInBrowser(const QString &text)
{
    // Only web addresses: a local path or another scheme could start a
    // program through the desktop's handlers. Read as the launch editor reads
    // them: "scheme://..." or a bare host (optionally "host:port"), which is
    // http. No guessing: a guess turns a bad port into another address.
    const QString trimmed = text.trimmed();
    static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"));
    static const QRegularExpression portRe(QStringLiteral("^[0-9]+([/?#]|$)"));
    const QRegularExpressionMatch m = schemeRe.match(trimmed);
    const bool bareHost = !m.hasMatch() || portRe.match(m.captured(2)).hasMatch();
    const QUrl url(bareHost ? QStringLiteral("http://") + trimmed : trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (trimmed.isEmpty() || trimmed.contains(space) || !url.isValid() || url.host().isEmpty() || url.port() == 0
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning("Invalid URL provided: %s", text.toUtf8().constData());
        return;
    }
    platform::urlOpener().open(url);
}
