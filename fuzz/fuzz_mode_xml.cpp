// The headset's operating-mode XML as the control centre reads it, beside
// Qt's own XML reader: where both read a file whole they give the same modes,
// and a file of plain ASCII ours reads whole Qt reads whole too (ours is the
// stricter). Every refusal says what is wrong.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "QtModeXml.h"
#include "util/OperatingModeXml.h"

FUZZ_QT_APPLICATION_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QList<QVariantMap> modes;
    QString fault;
    const bool read = parseOperatingModeXml(bytes, modes, fault);
    FUZZ_CHECK(read == fault.isEmpty());
    bool qtRefused = false;
    const QList<QVariantMap> qtModes = testsupport::qtReadModes(bytes, qtRefused);
    if (read && !qtRefused)
        FUZZ_CHECK(modes == qtModes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (read && ascii)
        FUZZ_CHECK(!qtRefused);
    return 0;
}
