/*
 * Helpers for firmware updates: screening a downloaded file's name, checking downloads against a
 * SHA-256 manifest, unpacking a package zip into a mouse folder, splitting tool output into lines,
 * and reporting on a tool run left over from an earlier session. DownloadVerifier::fromSetting
 * reads the manifest and fills the digest map through parse, and verify then compares one file
 * against it. unpackPackage screens the name with isAcceptedDownloadName and finds the unpacked
 * folder with entryIgnoringCase. LineSplitter keeps unfinished bytes between feed calls until
 * finish flushes them and resets its state.
 */
#include "FirmwareSupport.h"

#include "platform/net/HttpClient.h"
#include "platform/paths/PathSettings.h"
#include "platform/readfile/RegularFile.h"
#include "platform/settings/Settings.h"
#include "util/utility.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace fwsupport {

// Takes what follows the last slash, so "a/b/fw.zip" gives "fw.zip". A link without a slash is
// returned whole, and one ending in a slash gives an empty name, which isAcceptedDownloadName
// refuses.
QString fileNameFromLink(const QString &link)
{
    const int slash = link.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? link : link.mid(slash + 1);
}

bool isAcceptedDownloadName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Path separators, drive colons, wildcards, quotes (typographic ones too) and percent signs
    // are refused, as are control characters and DEL.
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|%'\u2018\u2019\u201A\u201B\u2032");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c))
            return false;
    }
    // These are compared ignoring case, so a download spelled with other capitals cannot take the
    // name of one of these files either.
    static const char *const dataFiles[] = {
        "userSettingData.json", "UserProfileName.json", "UserLaunchData.json", "BatteryLevelSettings.json",
        "UserMacroKeyData.json", "UserGameMap.json", "dongle_fw_version.json", "fw_version.json",
        "userControlData.json", "userFavoriteData.json", "userSettingsData_Headphone.json", "orvanta.txt",
        "FSA.txt", "startApp.txt", "controlMonitorThread.txt", "version.txt",
    };
    for (const char *f : dataFiles)
        if (name.compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
            return false;
    // The package folder is replaced on unpacking: it must never be a mouse's
    // data folder (32 hex digits) nor a profile folder.
    const QString package = packageNameOf(name);
    // Empty when the name starts with a dot, such as ".zip".
    if (package.isEmpty())
        return false;
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    // For example, "profile_2.zip" gives the package "profile_2" and is refused.
    if (uuid.match(package).hasMatch() || package.startsWith(QLatin1String("profile_"), Qt::CaseInsensitive))
        return false;
    return true;
}

// Cuts at the first dot, not the last, so "fw.v2.zip" gives "fw". A name without a dot is its own
// package name.
QString packageNameOf(const QString &fileName)
{
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

bool DownloadVerifier::isConfigured()
{
    // Only looks at the setting; the manifest itself is not fetched here.
    return !platform::pathOrAddressSetting(QStringLiteral("update.manifest")).isEmpty();
}

// On any failure the verifier comes back with no digests, so its verify refuses every file. Both
// the download and the file read are capped at 1 MiB.
DownloadVerifier DownloadVerifier::fromSetting()
{
    DownloadVerifier v;
    const QString source = platform::pathOrAddressSetting(QStringLiteral("update.manifest"));
    if (source.isEmpty()) {
        qWarning() << "No download manifest is configured (setting update.manifest): downloads cannot be verified";
        return v;
    }
    QByteArray text;
    const QUrl url(source);
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) {
        const platform::net::GetResult r = platform::net::get(source, 1024 * 1024);
        // A reply outside 2xx counts as unreadable, like a transfer that did not happen.
        if (!r.transferred || r.status < 200 || r.status > 299) {
            qWarning() << "Cannot read the download manifest" << source << r.error << r.status;
            return v;
        }
        text = r.body;
    } else {
        QString reason;
        // A file: URL becomes its local path; any other text is used as a path as it stands.
        if (platform::readRegularFile(url.isLocalFile() ? url.toLocalFile() : source, 1024 * 1024, text, reason)
            != platform::ReadRegular::Read) {
            qWarning().noquote() << "Cannot read the download manifest" << source << reason;
            return v;
        }
    }
    if (!v.parse(text))
        qWarning() << "The download manifest holds no usable digest:" << source;
    return v;
}

// Accepts lines of the form "<64 hex digits>  [*]name", as sha256sum prints them, and skips every
// other line. Digests are stored in lower case to match the hex that sha256OfFile produces. A name
// listed twice keeps its later digest.
bool DownloadVerifier::parse(const QByteArray &manifest)
{
    m_digests.clear();
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64})\\s+\\*?(.+)$"));
    for (const QByteArray &raw : manifest.split('\n')) {
        const QString l = QString::fromUtf8(raw).trimmed();
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch())
            continue;
        // The trimmed file name is the key, matched with case exactly.
        m_digests.insert(m.captured(2).trimmed(), m.captured(1).toLower().toLatin1());
    }
    return !m_digests.isEmpty();
}

QByteArray DownloadVerifier::sha256OfFile(const QString &path)
{
    QFile f(path);
    QString reason;
    // Empty when the path is not a regular file that can be opened or when reading fails. An empty
    // result never matches a stored digest.
    if (platform::openRegularFileForReading(f, reason) != platform::OpenRegular::Opened)
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return QByteArray();
    return h.result().toHex();
}

bool DownloadVerifier::verify(const QString &fileName, const QString &path, QString *why) const
{
    // A file with no manifest entry fails, so a manifest that lists nothing refuses every
    // download.
    const auto it = m_digests.constFind(fileName);
    if (it == m_digests.constEnd()) {
        if (why)
            *why = QStringLiteral("no expected digest for ") + fileName;
        return false;
    }
    const QByteArray actual = sha256OfFile(path);
    if (actual.isEmpty() || actual != it.value()) {
        if (why)
            *why = QStringLiteral("digest mismatch for ") + fileName;
        return false;
    }
    return true;
}

// Answers the name as it is spelled on disk. The exact spelling is tried first. Otherwise the
// folder is scanned ignoring case, and the answer is empty when two entries differ only in case,
// when the match is the wrong kind, or when it is a link.
QString entryIgnoringCase(const QString &folder, const QString &name, bool wantFolder)
{
    const auto fits = [wantFolder](const QFileInfo &info) {
        return !info.isSymLink() && (wantFolder ? info.isDir() : info.isFile());
    };
    if (fits(QFileInfo(folder + QLatin1Char('/') + name)))
        return name;
    QString found;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty() || !fits(entry))
            return QString();  // ambiguous, or not the kind wanted
        found = entry.fileName();
    }
    return found;
}

// Steps run in this order: screen the name, empty the staging folder, unpack into it, find the
// package folder, remove the old target, then rename. The old package is removed only once the new
// one has unpacked and been found. Staging is removed on every path out.
bool unpackPackage(const QString &archivePath, const QString &mouseFolder, const QString &packageName, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        qWarning() << "Unpacking failed:" << text;
        return false;
    };
    if (!isAcceptedDownloadName(packageName))
        return fail(QStringLiteral("refused package name ") + packageName);
    // Staging sits inside the mouse folder, so the final rename stays within that folder.
    const QString staging = mouseFolder + QStringLiteral("/.staging-") + packageName;
    const QString target = mouseFolder + QLatin1Char('/') + packageName;
    removeDirectoryByCmd(staging);
    if (!QDir().mkpath(staging))
        return fail(QStringLiteral("cannot create ") + staging);
    if (!unzipWithPowerShell(archivePath, staging)) {
        removeDirectoryByCmd(staging);
        return fail(QStringLiteral("the archive does not unpack: ") + archivePath);
    }
    const QString top = entryIgnoringCase(staging, packageName, true);
    const QString unpacked = staging + QLatin1Char('/') + top;
    if (top.isEmpty()) {
        removeDirectoryByCmd(staging);
        return fail(QStringLiteral("the archive holds no folder ") + packageName);
    }
    if (QFileInfo::exists(target) && !removeDirectoryByCmd(target)) {
        removeDirectoryByCmd(staging);
        return fail(QStringLiteral("cannot remove the old ") + target);
    }
    const bool moved = QDir().rename(unpacked, target);
    removeDirectoryByCmd(staging);
    if (!moved)
        return fail(QStringLiteral("cannot move the package into ") + target);
    return true;
}

// Ends lines at LF, CR or CR LF, even when a CR LF is split across pieces. For example,
// feed("a\r") gives "a", and a later feed("\nb") skips the LF and keeps "b" pending. Bytes after
// the last line end wait for the next piece.
QStringList LineSplitter::feed(const QByteArray &piece)
{
    QStringList lines;
    m_pending.append(piece);
    int start = 0;
    // The LF of a CR LF whose CR ended the previous piece ends no line.
    if (m_endedOnCr && !m_pending.isEmpty() && m_pending.at(0) == '\n')
        start = 1;
    // An empty piece leaves the flag as it was, so an empty read between the CR and its LF changes
    // nothing.
    if (!piece.isEmpty())
        m_endedOnCr = false;
    for (int i = start; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        if (c == '\n' || c == '\r') {
            takeLine(m_pending.mid(start, i - start), lines);
            if (c == '\r' && i + 1 < m_pending.size() && m_pending.at(i + 1) == '\n')
                ++i;
            start = i + 1;
        }
    }
    m_pending.remove(0, start);
    // A lone CR at the very end may still be followed by its LF.
    if (!piece.isEmpty() && piece.endsWith('\r'))
        m_endedOnCr = true;
    // m_cut called with false may take leading parts of the unfinished line, such as a progress
    // mark. It answers their length; zero, a negative value or a length past the end stops it.
    takeRecognised(lines);
    // A tool that never ends a line must not fill the memory: past the bound
    // what it wrote is handed on as a line of its own.
    while (m_pending.size() > kMaxLine) {
        takeLine(m_pending.left(kMaxLine), lines);
        m_pending.remove(0, kMaxLine);
    }
    return lines;
}

// Hands on the remaining bytes as one last line and resets all state, so the splitter can serve
// another run.
QStringList LineSplitter::finish()
{
    QStringList lines;
    if (!m_pending.isEmpty())
        takeLine(m_pending, lines);
    m_pending.clear();
    m_endedOnCr = false;
    m_tookPart = false;
    return lines;
}

void LineSplitter::takeLine(QByteArray line, QStringList &out)
{
    // With true, m_cut may cut a finished line into several parts; what it leaves is appended as
    // the rest of the line.
    if (m_cut) {
        for (;;) {
            const int end = m_cut(line, true);
            if (end <= 0 || end > line.size())
                break;
            out.append(QString::fromUtf8(line.left(end)));
            line.remove(0, end);
            m_tookPart = true;
        }
    }
    // Only the line end is left of a line already handed on in parts.
    if (!line.isEmpty() || !m_tookPart)
        out.append(QString::fromUtf8(line));
    m_tookPart = false;
}

void LineSplitter::takeRecognised(QStringList &out)
{
    if (!m_cut)
        return;
    for (;;) {
        const int end = m_cut(m_pending, false);
        if (end <= 0 || end > m_pending.size())
            return;
        out.append(QString::fromUtf8(m_pending.left(end)));
        m_pending.remove(0, end);
        m_tookPart = true;
    }
}

// Picks the tool from the log file's name. For the headset, the last marker found decides. For the
// mouse and receiver, the outcome is known only once "Completed." appears: success needs no
// nonzero or non-numeric return code, plus two zero codes for the mouse or one for the receiver.
// For example, a mouse log with one "return code: 0" and "Completed." counts as failed. Other
// tools always end as unknown.
QString leftRunNotice(const QString &logFileName, const QByteArray &outputEnd)
{
    enum class Tool { Headset, Mouse, Receiver, Other };
    const QString name = logFileName.toLower();
    const Tool tool = name.startsWith(QLatin1String("ravik_fw_mptool")) ? Tool::Headset
                      : name.startsWith(QLatin1String("dongle.bat")) ? Tool::Receiver
                      : name.startsWith(QLatin1String("fw.bat"))     ? Tool::Mouse
                                                                      : Tool::Other;
    // The same markers as a run the program sees to its end.
    enum class Outcome { Succeeded, Failed, Unknown };
    Outcome outcome = Outcome::Unknown;
    const QList<QByteArray> lines = outputEnd.split('\n');
    if (tool == Tool::Headset) {
        for (const QByteArray &line : lines) {
            if (line.contains("OTA SUCCESS"))
                outcome = Outcome::Succeeded;
            else if (line.contains("Read device info FAIL") || line.contains("waiting for hold the power off button timeout"))
                outcome = Outcome::Failed;
        }
    } else if (tool != Tool::Other) {
        int zeros = 0;
        int others = 0;
        bool completed = false;
        for (const QByteArray &line : lines) {
            const int at = line.lastIndexOf("return code:");
            if (at >= 0) {
                bool isNumber = false;
                // 12 is the length of "return code:".
                const int code = line.mid(at + 12).trimmed().toInt(&isNumber);
                (isNumber && code == 0 ? zeros : others) += 1;
            }
            if (line.contains("Completed."))
                completed = true;
        }
        if (completed)
            outcome = others == 0 && zeros >= (tool == Tool::Mouse ? 2 : 1) ? Outcome::Succeeded : Outcome::Failed;
    }
    const QString device = tool == Tool::Headset    ? QStringLiteral("headset")
                           : tool == Tool::Mouse    ? QStringLiteral("mouse")
                           : tool == Tool::Receiver ? QStringLiteral("receiver")
                                                    : QStringLiteral("device");
    const QString run = QStringLiteral("The %1 firmware update started in an earlier session").arg(device);
    if (outcome == Outcome::Succeeded)
        return run + QStringLiteral(" has finished successfully.");
    if (outcome == Outcome::Failed)
        return run + QStringLiteral(" has failed. Please run the update again.");
    QString last;
    // With no clear outcome, the last non-empty trimmed line is shown, cut to 200 characters.
    for (int i = lines.size() - 1; i >= 0 && last.isEmpty(); --i)
        last = QString::fromUtf8(lines.at(i)).trimmed();
    if (last.size() > 200)
        last = last.left(200) + QStringLiteral("...");
    return run + QStringLiteral(" has ended without telling its outcome.")
           + (last.isEmpty() ? QString() : QStringLiteral(" Its last output: ") + last);
}

} // namespace fwsupport
