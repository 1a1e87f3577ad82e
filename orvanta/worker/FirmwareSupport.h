#pragma once
// Helpers of the update and firmware sections: which names from the server
// may become file names, checking downloads against the expected digests,
// unpacking a firmware package safely, and cutting tool output into lines.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace fwsupport {

// The text after the last "/" of a download link (the whole link without one).
QString fileNameFromLink(const QString &link);

// A name from the server is used as a file name only when it is a plain,
// harmless name: not empty, not "." or "..", no path separators, no
// characters that file systems or quoting reject ("\ / : * ? " < > |", "%",
// single quotes of any kind, control characters), and none of the names of
// the program's own data files or of a mouse's data folder.
bool isAcceptedDownloadName(const QString &name);

// The package name of a package file: its name up to the first ".".
QString packageNameOf(const QString &fileName);

// Expected SHA-256 digests of downloads, by file name. The source is named by
// the setting "update.manifest": an https address or a local file, in the
// format of sha256sum ("<64 hex digits>  <file name>" per line).
class DownloadVerifier {
public:
    // Fetches and parses the source the setting names; empty when there is
    // none or it cannot be read (then nothing verifies).
    static DownloadVerifier fromSetting();
    // True when the setting names a source at all.
    static bool isConfigured();
    bool parse(const QByteArray &manifest);
    bool isEmpty() const { return m_digests.isEmpty(); }
    // True only when the file's digest equals the expected one for fileName.
    bool verify(const QString &fileName, const QString &path, QString *why = nullptr) const;
    static QByteArray sha256OfFile(const QString &path);

private:
    QHash<QString, QByteArray> m_digests;  // file name -> lower-case hex digest
};

// The entry of folder named name in any letter case (packages are made where
// names ignore case): name itself when it is there, else the one entry that
// matches without regard to case; empty when none or several match. Links
// are never taken.
QString entryIgnoringCase(const QString &folder, const QString &name, bool wantFolder);

// Unpacks the package archive into "<mouseFolder>/<packageName>": the archive
// goes into a staging folder first, only its "<packageName>/" tree is taken,
// and the old package folder is replaced only when that succeeded.
bool unpackPackage(const QString &archivePath, const QString &mouseFolder, const QString &packageName,
                   QString *why = nullptr);

// Joins the pieces a tool writes into whole lines (LF, CR or CR LF end a
// line), so a marker split between two reads is still seen whole. With a
// cutter, a recognised piece is handed on as soon as it has arrived, also
// before its line ends (a tool that writes "10%" and no line end), and a
// line holding several recognised pieces is cut into them.
class LineSplitter {
public:
    // Where the first recognised piece of text ends (the index just past it),
    // or 0 when text holds none yet; lineEnded tells whether more of the line
    // can still come.
    using Cutter = std::function<int(const QByteArray &text, bool lineEnded)>;

    LineSplitter() = default;
    explicit LineSplitter(Cutter cut) : m_cut(std::move(cut)) {}
    QStringList feed(const QByteArray &piece);
    QStringList finish();  // the last line when it had no line end
    static constexpr int kMaxLine = 64 * 1024;  // longer text without a line end is cut here

private:
    void takeLine(QByteArray line, QStringList &out);
    void takeRecognised(QStringList &out);

    Cutter m_cut;
    QByteArray m_pending;
    bool m_endedOnCr = false;
    bool m_tookPart = false;  // part of the pending line was already handed on
};

// What the window tells of a firmware tool run that outlived the session that
// started it, from its output file's name ("<tool>-XXXXXX.log") and the end
// of its output: which device, and whether it succeeded, failed or ended
// without saying (then with its last line). Plain text.
QString leftRunNotice(const QString &logFileName, const QByteArray &outputEnd);

} // namespace fwsupport

// The folder of the running program (where the headset tool is installed).
std::string executableFolder();
