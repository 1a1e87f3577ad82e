// Steam's key-value text as it lies in a Steam folder: app manifests (ACF)
// read the way the library scan reads them, and any key-value file (library
// folders) walked through the parsed tree.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "input/SteamLibrary.h"

namespace {

int walk(const steam::KeyValueNode &node, int depth)
{
    int count = 1;
    for (const steam::KeyValueNode &child : node.children) {
        FUZZ_CHECK(node.isObject);
        count += walk(child, depth + 1);
        node.childValue(child.key);
    }
    return count;
}

} // namespace

FUZZ_QT_APPLICATION_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    steam::KeyValueNode root;
    QString error;
    if (steam::parseKeyValueText(text, root, &error))
        walk(root, 0);
    else
        FUZZ_CHECK(!error.isEmpty());
    const std::string path = fuzz::writeScratch("appmanifest_10.acf", data, size);
    FUZZ_CHECK(readAcfManifest(QString::fromStdString(path)).size() == 2);
    steam::isValidAppId(text);
    return 0;
}
