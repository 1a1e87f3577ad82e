// Whether a device folder shows graphics hardware, on fixture trees.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/graphics/GraphicsDevice.h"

TEST(GraphicsDevice, ARenderNodeOrAVendorDeviceCountsAndNothingElse)
{
    // [files under the device folder] -> hardware?
    const struct {
        std::vector<const char *> files;
        bool hardware;
    } rows[] = {
        {{}, false},
        {{"null", "tty0"}, false},
        {{"dri/card0"}, false},  // a display only (firmware frame buffer): nothing draws
        {{"dri/card0", "dri/renderD128"}, true},
        {{"dri/renderD129"}, true},
        {{"nvidiactl", "nvidia0"}, true},
        {{"dri/by-path/pci-0000:00:02.0-render"}, false},  // a link folder, not a node
    };
    for (const auto &r : rows) {
        QTemporaryDir dev;
        ASSERT_TRUE(dev.isValid());
        std::string trace;
        for (const char *f : r.files) {
            trace += std::string(f) + " ";
            const QString path = dev.path() + "/" + f;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(platform::hasGraphicsRenderDevice(QFile::encodeName(dev.path()).toStdString()), r.hardware);
    }
    EXPECT_FALSE(platform::hasGraphicsRenderDevice("/nonexistent-device-folder"));
}
