#include "CDlgDFU.h"

#include "CVirtComPort.h"
#include "UpdaterConfig.h"
#include "GlimDLL.h"
#include "platform/atomicfile/AtomicFile.h"
#include "platform/paths/UserDirs.h"
#include "platform/process/FlashClaim.h"
#include "platform/process/FlashDevices.h"
#include "platform/process/Spawn.h"
#include "platform/process/ToolRun.h"
#include "platform/settings/Settings.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QFileInfo>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <climits>
#include <csignal>
#include <cstring>
#include <memory>

namespace {

// Bootloader entry reports. The two guards are what the receiver's firmware
// expects before it switches to its serial bootloader.
const uint8_t kFeatureReportId = 0x09;
const uint8_t kFeatureGuard[30] = {0x5A, 0x54, 0x56, 0x2D, 0x52, 0x58, 0x2D, 0x42, 0x4F, 0x4F,
                                   0x54, 0x4C, 0x4F, 0x41, 0x44, 0x45, 0x52, 0x2D, 0x45, 0x4E,
                                   0x54, 0x52, 0x59, 0x2D, 0x47, 0x55, 0x41, 0x52, 0x44, 0x31};
const uint8_t kStepFirst = 0xFE;
const uint8_t kStepSecond = 0xEA;
const uint8_t kOutputGuard[8] = {0x42, 0x54, 0x4C, 0x44, 0x52, 0x2D, 0x47, 0x4F};

const int kPortWaitMs = 12000;
const int kPortCheckEveryMs = 500;
const int kReturnWaitMs = 60000;
// RunUpdater's answer when it ended the tool itself at firmware.toolMaxSec.
const int kEndedAtLimit = -3;
// RunUpdater's answer when the tool's host was ended on its own: the tool
// ran on to its end, its exit code is not known.
const int kHostEnded = -4;

} // namespace

CDlgDFU::CDlgDFU(const QString &defaultBootloaderId, const Host &host, QWidget *parent)
    : QWidget(parent), m_bootloaderId(defaultBootloaderId.left(259)), m_host(host)
{
    m_update = new QPushButton(QStringLiteral("Update"), this);
    m_update->setObjectName(QStringLiteral("Update"));
    m_update->setDefault(true);
    m_update->setGeometry(10, 10, 90, 26);
    connect(m_update, &QPushButton::clicked, this, &CDlgDFU::OnBnClickedUpdate);
    const UpdaterConfig cfg = UpdaterConfig::load(updaterProgramFolder());
    if (!cfg.bootloaderId.isEmpty())
        m_bootloaderId = cfg.bootloaderId;
}

QString CDlgDFU::FindPackage(const QString &programFolder)
{
    const QStringList zips = QDir(programFolder + QStringLiteral("/FW"))
                                 .entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    return zips.isEmpty() ? QString() : zips.first();
}

void CDlgDFU::Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool CDlgDFU::EnterBootloader(QString *portName)
{
    uint8_t feature[32] = {};
    feature[0] = kFeatureReportId;
    std::memcpy(feature + 1, kFeatureGuard, sizeof kFeatureGuard);
    feature[31] = kStepFirst;
    bool anySent = false;
    for (int i = 0; i < 3; ++i)
        anySent = QvHidSetFeature(feature, sizeof feature, nullptr) == 1 || anySent;
    bool secondSent = false;
    if (anySent) {
        feature[31] = kStepSecond;
        secondSent = QvHidSetFeature(feature, sizeof feature, nullptr) == 1;
    }
    if (!anySent || !secondSent) {
        uint8_t output[65] = {};
        output[1] = 0x41;
        output[2] = 0x01;
        output[3] = 0x08;
        output[4] = 0x00;
        std::memcpy(output + 5, kOutputGuard, sizeof kOutputGuard);
        if (QvHidWrite(output, sizeof output, nullptr) == 0)
            return false;
    }
    const CVirtComPort finder(m_bootloaderId);
    Pump(50);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        Pump(kPortCheckEveryMs);
        if (waited.elapsed() > kPortWaitMs)
            return false;
        const QString port = finder.FindPort();
        if (!port.isEmpty() && CVirtComPort::CanOpen(port)) {
            *portName = port;
            return true;
        }
    }
}

int CDlgDFU::RunUpdater(const QString &program, const QStringList &arguments, const platform::FlashClaim &claim)
{
    // A session of its own and our streams: a flash goes on to its end even
    // when the updater's window is closed or the terminal it runs in goes.
    platform::SpawnRequest request;
    request.argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString &a : arguments)
        request.argv.push_back(a.toLocal8Bit().toStdString());
    request.kind = platform::ChildKind::Own;
    // The receiver's claim is kept by the tool's host until the tool and all
    // it started have ended, even when we end first, whatever the tool does
    // with its streams; its mark goes with all it starts.
    request.hold.push_back(claim.lockDescriptor());
    request.answer.push_back(claim.lockDescriptor());
    request.environment.push_back(claim.environmentEntry());
    const platform::Spawned child = platform::spawnChild(request);
    if (!child.started())
        return -1;
    QElapsedTimer running;
    running.start();
    // Waited for in the window's own loop, with no thread beside it that an
    // exit could find at work: the tool's end wakes the loop where the kernel
    // can tell, else it is looked at in short steps. Bounded, far above any
    // real flash.
    const int64_t limitMs = platform::toolLimitMs(platform::settingLimit(QStringLiteral("firmware.toolMaxSec"), 3600), 3600);
    QEventLoop loop;
    bool ended = false;
    int code = -2;
    const auto look = [&] {
        int status = -1;
        if (ended || !platform::waitChild(child.pid, 0, &status))
            return;
        ended = true;
        code = status >= 0 ? status : -2;
        loop.quit();
    };
    const platform::ChildEnd end(child.pid);
    std::unique_ptr<QSocketNotifier> endHeard;
    QTimer steps;
    if (end.fd() >= 0) {
        endHeard = std::make_unique<QSocketNotifier>(end.fd(), QSocketNotifier::Read);
        QObject::connect(endHeard.get(), &QSocketNotifier::activated, &loop, look);
    } else {
        QObject::connect(&steps, &QTimer::timeout, &loop, look);
        steps.start(100);
    }
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(int(qBound<int64_t>(0, limitMs, INT_MAX)));
    look();
    if (!ended)
        loop.exec();
    look();
    if (!ended) {
        qWarning() << "The updater ran longer than" << limitMs / 1000 << "s; ending it:" << program;
        platform::killChild(child.pid, platform::ChildKind::Own);
        return kEndedAtLimit;
    }
    // The host ends only once all the tool started has ended, unless it was
    // ended on its own: then what still runs with the claim's mark is the
    // flash, waited for here (we hold the claim until it ends), bounded.
    const std::string mark = claim.environmentEntry();
    const auto lookOnce = [&] {
        return platform::userProcessWithEnvironment(mark) || platform::userProcessesHoldingSocket(claim.lockDescriptor()) > 0;
    };
    // A look at the running processes sees those that were there when it
    // began: a process started during it by one that then ended is missed.
    // Nothing is left only when a second look, a moment later, agrees.
    const auto flashGoesOn = [&] {
        if (lookOnce())
            return true;
        Pump(100);
        return lookOnce();
    };
    // A host that ended by itself did so once all the tool started ended.
    if (code != -2 || !flashGoesOn())
        return code;
    qWarning() << "The update tool's host was ended during the update; waiting for the tool to end:" << program;
    while (flashGoesOn()) {
        if (running.elapsed() > limitMs) {
            qWarning() << "The updater ran longer than" << limitMs / 1000 << "s; ending it:" << program;
            QElapsedTimer ending;
            ending.start();
            while (platform::signalUserProcessesWithEnvironment(mark, SIGKILL)
                       + platform::userProcessesHoldingSocket(claim.lockDescriptor(), SIGKILL) > 0
                   && ending.elapsed() < platform::kReapWaitMs)
                Pump(20);
            return kEndedAtLimit;
        }
        Pump(100);
    }
    return kHostEnded;
}

void CDlgDFU::OnBnClickedUpdate()
{
    if (m_running)
        return;
    m_running = true;
    m_update->setEnabled(false);
    m_host.clearLog();
    m_host.showPicture(0);

    // One flash of the receiver at a time, shared with the control centre's
    // receiver and mouse runs: an updater closed or killed during a flash
    // left it running on its own, and a second flash on the same bootloader
    // would spoil both. Our own refusal, told as ours; without the claim
    // nothing is flashed.
    platform::FlashClaim updateClaim(platform::flashDeviceName(platform::FlashDevice::Receiver));
    if (!updateClaim.claimed()) {
        if (updateClaim.running())
            m_host.log(QStringLiteral("An update started earlier is still running (its update tool has not ended): "
                                      "this update is not started"));
        else
            m_host.log(QStringLiteral("The receiver's update claim cannot be taken (%1): this update is not started")
                           .arg(QString::fromStdString(updateClaim.why())));
        m_host.showPicture(141);
        m_update->setEnabled(true);
        m_running = false;
        m_host.finished(4);
        return;
    }

    const QString folder = updaterProgramFolder();
    const CVirtComPort finder(m_bootloaderId);
    Pump(50);
    int result = 0;
    QString current = QStringLiteral("No device found!");
    QString port;

    if (QvHidGetNumberDevices(nullptr) == 0) {
        m_host.log(QStringLiteral("Finding bootloader..."));
        const QString found = finder.FindPort();
        if (!found.isEmpty() && CVirtComPort::CanOpen(found)) {
            port = found;
            current = QStringLiteral("Found bootloader ") + port;
            m_host.log(current);
        } else {
            result = 7;
            m_host.log(current);
            m_host.showPicture(141);
        }
    }

    QString package;
    if (result == 0) {
        package = FindPackage(folder);
        if (package.isEmpty()) {
            result = 6;
            m_host.log(QStringLiteral("FW file not exist!"));
            m_host.showPicture(141);
        }
    }

    if (result == 0 && port.isEmpty()) {
        m_host.log(QStringLiteral("enter bootloader..."));
        if (EnterBootloader(&port)) {
            current = QStringLiteral("Found bootloader ") + port;
        } else {
            result = 7;
            current = QStringLiteral("Failed to enter bootloader!");
            m_host.showPicture(141);
        }
        m_host.log(current);
    }

    if (result == 0) {
        const QString updater = folder + QStringLiteral("/FW/UartSecureDFU.exe");
        m_host.log(QStringLiteral("Updating..."));
        const int exitCode = QFileInfo(updater).isExecutable()
                                 ? RunUpdater(updater, {port, folder + QStringLiteral("/FW/") + package},
                                              updateClaim)
                                 : -1;
        if (exitCode == 0) {
            QElapsedTimer waited;
            waited.start();
            QString text;
            int picture = 141;
            for (;;) {
                Pump(100);
                if (waited.elapsed() > kReturnWaitMs) {
                    text = QStringLiteral("failure timeout to enum dongle after fw updated.");
                    break;
                }
                if (QvHidGetNumberDevices(nullptr) > 0) {
                    text = QStringLiteral("Update Successfully");
                    picture = 143;
                    break;
                }
            }
            m_host.showPicture(picture);
            m_host.log(text);
        } else {
            result = 4;
            m_host.showPicture(141);
            if (exitCode == -1)
                m_host.log(QStringLiteral("Failed to launch program ") + updater);
            else if (exitCode == 1)
                m_host.log(QStringLiteral("Failed to write COM port."));
            else if (exitCode == kHostEnded)
                m_host.log(QStringLiteral("The update tool's host was ended during the update; the tool ran on to its "
                                          "end, but whether the update succeeded is not known: the update failed"));
            else if (exitCode == kEndedAtLimit)
                // Our own limit ended it, not the receiver: the user is told so.
                m_host.log(QStringLiteral("The update tool ran longer than the limit of %1 s (firmware.toolMaxSec) "
                                          "and was ended: the update failed")
                               .arg(platform::toolLimitMs(platform::settingLimit(QStringLiteral("firmware.toolMaxSec"), 3600), 3600)
                                    / 1000));
        }
    }

    m_update->setEnabled(true);
    m_running = false;
    m_host.finished(result);
}
