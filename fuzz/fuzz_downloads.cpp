// Names and digests from the update server: download links and the names
// taken from them, package names, and the sha256sum-style digest manifest
// with a check of a file against it.
//
// Input: the first line is a link or name, the rest the manifest.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "worker/FirmwareSupport.h"


FUZZ_QT_APPLICATION_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int eol = bytes.indexOf('\n');
    const QString link = QString::fromUtf8(eol < 0 ? bytes : bytes.left(eol));
    const QByteArray manifest = eol < 0 ? QByteArray() : bytes.mid(eol + 1);

    const QString name = fwsupport::fileNameFromLink(link);
    if (fwsupport::isAcceptedDownloadName(name)) {
        // An accepted name is a plain file name in any folder.
        FUZZ_CHECK(!name.contains('/') && name != "." && name != "..");
        fwsupport::packageNameOf(name);
    }
    fwsupport::isAcceptedDownloadName(link);

    fwsupport::DownloadVerifier verifier;
    if (verifier.parse(manifest)) {
        const std::string path = fuzz::writeScratch("download", data, size);
        verifier.verify(name, QString::fromStdString(path));
    }
    return 0;
}
