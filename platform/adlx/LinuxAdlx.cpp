/*
 * Answers the runtime interfaces on Linux from amdgpu's sysfs and hwmon files under a root
 * directory, and talks I2C through /dev/i2c-N. openSession checks that the driver module is
 * present, scans the cards once into LinuxCard snapshots and returns a LinuxSystem. Every list,
 * card, support and metrics object built from that system copies a snapshot; readings are read
 * from the files again on each call. I2C traffic goes through the backend's transfer(), which a
 * test hook can replace. A write is refused until a read has succeeded on the same bus and
 * address, and that record is kept in the backend under its lock.
 */
#include "platform/adlx/LinuxAdlx.h"

#include "platform/settings/Settings.h"
#include "platform/readfile/RegularFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

QString readTrimmed(const QString &path, bool *ok = nullptr)
{
    // Attributes are small; a plain file of the fixture tree or of sysfs only.
    QByteArray bytes;
    QString reason;
    const bool read = platform::readRegularFile(path, 64 * 1024, bytes, reason) == platform::ReadRegular::Read;
    if (ok)
        *ok = read;
    // Only the first 4096 bytes are decoded. A failed read gives an empty string, so a caller that
    // must tell a missing file from an empty one passes ok.
    return read ? QString::fromUtf8(bytes.left(4096)).trimmed() : QString();
}

bool readLongLong(const QString &path, long long &out)
{
    bool ok = false;
    const QString text = readTrimmed(path, &ok);
    if (!ok || text.isEmpty())
        return false;
    // Base 0 follows the text's prefix: "0x1A" reads as 26, "26000000" as decimal. Empty or
    // non-numeric text returns false and leaves out unchanged.
    const long long v = text.toLongLong(&ok, 0);
    if (!ok)
        return false;
    out = v;
    return true;
}

// A value that does not fit an int is unreadable: converting it would be
// undefined (a double) or wrap round (an integer) into a false reading.
bool fitsInt(double d, int &out)
{
    // The test is written negated so that NaN also fails, because every comparison with NaN is
    // false. The cast then truncates toward zero: 55.9 becomes 55, and 2147483647.9 becomes the
    // largest int.
    if (!(d >= -2147483648.0 && d < 2147483648.0))
        return false;
    out = int(d);
    return true;
}

bool fitsInt(long long v, int &out)
{
    // 3000000000 is refused here instead of wrapping to a negative int.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = int(v);
    return true;
}

// "0x73bf" -> "73BF" (padded to width).
QString hexId(const QString &text, int width)
{
    QString t = text.trimmed().toUpper();
    if (t.startsWith(QLatin1String("0X")))
        t = t.mid(2);
    bool ok = false;
    // Hex parse after trimming, upper-casing and dropping "0X": " 0x73bf\n" gives "73BF" and
    // "0xc1" with width 2 gives "C1". Empty or non-hex text returns an empty string, and findCards
    // uses that to drop a card with no device id.
    const uint v = t.toUInt(&ok, 16);
    if (!ok)
        return QString();
    // Width is a minimum: 0x1 with width 4 gives "0001", while a longer value such as 0x12345
    // keeps all five digits.
    return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')).toUpper();
}

// Lowest and highest MHz of a "N: 500Mhz *" table.
bool dpmRange(const QString &path, int &mn, int &mx)
{
    bool ok = false;
    const QString text = readTrimmed(path, &ok);
    if (!ok)
        return false;
    // Every number followed by "MHz" in any case counts. For "0: 500Mhz\n1: 1200Mhz *\n2: 2600Mhz"
    // this gives mn 500 and mx 2600. Numbers too large for int are skipped, and with no match mn
    // and mx are left unchanged and false is returned.
    static const QRegularExpression re(QStringLiteral("(\\d+)\\s*[Mm][Hh][Zz]"));
    bool any = false;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        bool fits = false;
        const int v = it.next().captured(1).toInt(&fits);
        if (!fits)
            continue;
        if (!any) {
            mn = mx = v;
            any = true;
        } else {
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    }
    return any;
}

// One card as found by a single scan. It is copied into every GPU, support and metrics object, so
// its ids and paths never change for the life of that session.
struct LinuxCard {
    QString deviceDir;
    QString hwmonDir;
    QString slot;
    std::string deviceId, revisionId, subSystemId, subSystemVendorId, name;
    // 0 means the total could not be read; TotalVRAM and GetGPUVRAMRange then answer
    // ADLX_NOT_SUPPORTED.
    unsigned int vramMb = 0;
    int edgeTemp = 0;      // hwmon temp index, 0 when none
    int junctionTemp = 0;
};

// Looks up "device, revision, name" lines in amdgpu.ids under the root, reading at most 4 MiB and
// skipping blank and '#' lines. Ids are compared without regard to case. An unreadable file or no
// matching line gives the generic name.
QString productName(const QString &root, const std::string &dev, const std::string &rev)
{
    QByteArray bytes;
    QString reason;
    if (platform::readRegularFile(root + QStringLiteral("/usr/share/libdrm/amdgpu.ids"), 4 << 20, bytes, reason)
        == platform::ReadRegular::Read) {
        for (const QByteArray &raw : bytes.split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList parts = line.split(QLatin1Char(','));
            if (parts.size() < 3)
                continue;
            // The name is everything after the second comma, joined again, so a product name that
            // contains commas comes back whole.
            if (parts[0].trimmed().compare(QString::fromStdString(dev), Qt::CaseInsensitive) == 0
                && parts[1].trimmed().compare(QString::fromStdString(rev), Qt::CaseInsensitive) == 0)
                return parts.mid(2).join(QLatin1Char(',')).trimmed();
        }
    }
    return QStringLiteral("AMD Radeon Graphics");
}

// The device link usually resolves to a directory named by the slot, such as "0000:03:00.0". If
// the last path part does not have that domain:bus:device.function shape, the PCI_SLOT_NAME line
// of uevent is tried. Neither gives an empty slot, which disables DriverPath and I2C for the card.
QString pciSlotOf(const QString &deviceDir)
{
    const QString canonical = QFileInfo(deviceDir).canonicalFilePath();
    const QString base = QFileInfo(canonical).fileName();
    static const QRegularExpression slotRe(QStringLiteral("^[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-7]$"));
    if (slotRe.match(base).hasMatch())
        return base;
    const QStringList lines = readTrimmed(deviceDir + QStringLiteral("/uevent")).split(QLatin1Char('\n'));
    for (const QString &l : lines) {
        if (l.startsWith(QLatin1String("PCI_SLOT_NAME="))) {
            const QString s = l.mid(14).trimmed();
            if (slotRe.match(s).hasMatch())
                return s;
        }
    }
    return QString();
}

// Connector entries such as "card0-DP-1" fail the regex, so only whole cards are scanned. The sort
// is by the number after "card", so card2 comes before card10, which is not the order a name sort
// would give. Index i of the GPU list is the i-th card in that order.
std::vector<LinuxCard> findCards(const QString &root)
{
    std::vector<std::pair<int, LinuxCard>> found;
    QDir drm(root + QStringLiteral("/sys/class/drm"));
    static const QRegularExpression cardRe(QStringLiteral("^card(\\d+)$"));
    for (const QString &entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const auto m = cardRe.match(entry);
        if (!m.hasMatch())
            continue;
        LinuxCard c;
        c.deviceDir = drm.filePath(entry) + QStringLiteral("/device");
        // Cards whose vendor id is not "1002" are skipped; this is the same fixed value that
        // LinuxGPU::VendorId reports.
        if (hexId(readTrimmed(c.deviceDir + QStringLiteral("/vendor")), 4) != QLatin1String("1002"))
            continue;
        c.deviceId = hexId(readTrimmed(c.deviceDir + QStringLiteral("/device")), 4).toStdString();
        c.revisionId = hexId(readTrimmed(c.deviceDir + QStringLiteral("/revision")), 2).toStdString();
        c.subSystemId = hexId(readTrimmed(c.deviceDir + QStringLiteral("/subsystem_device")), 4).toStdString();
        c.subSystemVendorId = hexId(readTrimmed(c.deviceDir + QStringLiteral("/subsystem_vendor")), 4).toStdString();
        if (c.deviceId.empty())
            continue;
        c.name = productName(root, c.deviceId, c.revisionId).toStdString();
        long long vram = 0;
        int vramMb = 0;
        // The file gives bytes, and whole mebibytes are kept: 8589934592 becomes 8192. A zero or
        // unreadable total leaves vramMb at 0.
        if (readLongLong(c.deviceDir + QStringLiteral("/mem_info_vram_total"), vram) && vram > 0
            && fitsInt(vram / (1024 * 1024), vramMb))
            c.vramMb = unsigned(vramMb);
        c.slot = pciSlotOf(c.deviceDir);
        QDir hw(c.deviceDir + QStringLiteral("/hwmon"));
        // Only the first hwmon directory by name is used. Without one, hwmonDir stays empty and
        // every hwmon reading reports unsupported.
        const QStringList hwmons = hw.entryList(QStringList() << QStringLiteral("hwmon*"),
                                                QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        if (!hwmons.isEmpty())
            c.hwmonDir = hw.filePath(hwmons.first());
        if (!c.hwmonDir.isEmpty()) {
            // Labels temp1 to temp9 are checked, and a later match overwrites an earlier one. With
            // temp1 "edge" and temp2 "junction", edgeTemp is 1 and junctionTemp is 2.
            for (int n = 1; n <= 9; ++n) {
                const QString label = readTrimmed(c.hwmonDir + QStringLiteral("/temp%1_label").arg(n));
                if (label == QLatin1String("edge"))
                    c.edgeTemp = n;
                else if (label == QLatin1String("junction"))
                    c.junctionTemp = n;
            }
            // If no label says "edge", an unlabelled temp1_input is taken as the edge reading; the
            // junction reading gets no such fallback.
            if (!c.edgeTemp && QFileInfo::exists(c.hwmonDir + QStringLiteral("/temp1_input")))
                c.edgeTemp = 1;
        }
        found.emplace_back(m.captured(1).toInt(), c);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LinuxCard> cards;
    for (auto &p : found)
        cards.push_back(p.second);
    return cards;
}

// Answers every identity call from the snapshot without touching files. card() is how makeForCard
// and GetI2C recover the snapshot after a dynamic_pointer_cast.
class LinuxGPU : public IADLXGPU {
public:
    explicit LinuxGPU(LinuxCard c) : m_card(std::move(c)) {}
    const LinuxCard &card() const { return m_card; }
    ADLX_RESULT DeviceId(std::string &out) const override { out = m_card.deviceId; return ADLX_OK; }
    ADLX_RESULT RevisionId(std::string &out) const override { out = m_card.revisionId; return ADLX_OK; }
    ADLX_RESULT SubSystemId(std::string &out) const override { out = m_card.subSystemId; return ADLX_OK; }
    ADLX_RESULT SubSystemVendorId(std::string &out) const override { out = m_card.subSystemVendorId; return ADLX_OK; }
    ADLX_RESULT Name(std::string &out) const override { out = m_card.name; return ADLX_OK; }
    ADLX_RESULT VendorId(std::string &out) const override { out = "1002"; return ADLX_OK; }
    ADLX_RESULT TotalVRAM(unsigned int &mb) const override
    {
        mb = m_card.vramMb;
        // The size is written out even when it is 0; the result code tells the caller whether to
        // trust it.
        return m_card.vramMb ? ADLX_OK : ADLX_NOT_SUPPORTED;
    }
    // The driver does not say which memory type the card has.
    ADLX_RESULT VRAMType(std::string &out) const override { out.clear(); return ADLX_NOT_SUPPORTED; }
    // Every card found is reported as ASIC_RADEON.
    ADLX_RESULT ASICFamilyType(int &out) const override { out = ASIC_RADEON; return ADLX_OK; }
    ADLX_RESULT DriverPath(std::string &out) const override
    {
        out = m_card.slot.toStdString();
        // The PCI slot serves as the driver path. LinuxAdlx::driverValue ignores it and gives the
        // same answers for every card.
        return m_card.slot.isEmpty() ? ADLX_NOT_SUPPORTED : ADLX_OK;
    }

private:
    LinuxCard m_card;
};

class LinuxGPUList : public IADLXGPUList {
public:
    explicit LinuxGPUList(std::vector<LinuxCard> cards) : m_cards(std::move(cards)) {}
    bool Empty() const override { return m_cards.empty(); }
    unsigned int Size() const override { return unsigned(m_cards.size()); }
    // Each call builds a new LinuxGPU from a copy of the snapshot. An index past the end gives
    // ADLX_NOT_FOUND with gpu null.
    ADLX_RESULT At(unsigned int index, IADLXGPUPtr &gpu) const override
    {
        gpu.reset();
        if (index >= m_cards.size())
            return ADLX_NOT_FOUND;
        gpu = std::make_shared<LinuxGPU>(m_cards[index]);
        return ADLX_OK;
    }

private:
    std::vector<LinuxCard> m_cards;
};

// The bus number is fixed when the object is made. The line and speed arguments of Read and Write
// are ignored.
class LinuxI2C : public IADLXI2C {
public:
    LinuxI2C(std::shared_ptr<LinuxAdlx> backend, int bus) : m_backend(std::move(backend)), m_bus(bus) {}

    ADLX_RESULT Read(int, int, int address, int offset, int size, unsigned char *data) override
    {
        // Limits: 1 to 32 bytes, a 7-bit address from 0x03 to 0x77 and a one-byte register offset.
        // Reading 4 bytes at offset 0x10 sends one message that writes the offset byte, then one
        // that reads 4 bytes, both in a single transfer.
        if (!data || size < 1 || size > 32 || address < 0x03 || address > 0x77 || offset < 0 || offset > 0xFF)
            return ADLX_INVALID_ARGS;
        std::vector<LinuxAdlx::I2cMessage> msgs(2);
        msgs[0].address = address;
        msgs[0].data = {static_cast<uint8_t>(offset)};
        msgs[1].address = address;
        msgs[1].read = true;
        msgs[1].data.assign(size_t(size), 0);
        // A transfer that succeeds but returns a different number of bytes, as a test hook could,
        // still counts as failure and copies nothing.
        if (!m_backend->transfer(m_bus, msgs) || msgs[1].data.size() != size_t(size))
            return ADLX_FAIL;
        std::copy(msgs[1].data.begin(), msgs[1].data.end(), data);
        // Only a successful read marks the bus and address as probed, and Write depends on that
        // mark.
        m_backend->markProbed(m_bus, address);
        return ADLX_OK;
    }

    ADLX_RESULT Write(int, int, int address, int offset, int size, const unsigned char *data) override
    {
        if (!data || size < 1 || size > 32 || address < 0x03 || address > 0x77 || offset < 0 || offset > 0xFF)
            return ADLX_INVALID_ARGS;
        // The probed set belongs to the backend, so a read through any LinuxI2C on this backend
        // unlocks writes to that bus and address for all of them.
        if (!m_backend->probed(m_bus, address)) {
            qWarning() << "i2c bus" << m_bus << "address" << address << "has not answered a probe; write refused";
            return ADLX_FAIL;
        }
        std::vector<LinuxAdlx::I2cMessage> msgs(1);
        msgs[0].address = address;
        // The register offset goes first, then the payload: writing 4 bytes sends a 5-byte
        // message.
        msgs[0].data.push_back(static_cast<uint8_t>(offset));
        msgs[0].data.insert(msgs[0].data.end(), data, data + size);
        return m_backend->transfer(m_bus, msgs) ? ADLX_OK : ADLX_FAIL;
    }

private:
    std::shared_ptr<LinuxAdlx> m_backend;
    int m_bus;
};

// Support means the reading's file exists at the moment of asking. With no hwmon directory, hw()
// returns an empty path and has() reports false. LinuxMetrics reuses this class to build its file
// paths.
class LinuxMetricsSupport : public IADLXGPUMetricsSupport {
public:
    explicit LinuxMetricsSupport(LinuxCard c) : m_card(std::move(c)) {}

    ADLX_RESULT has(const QString &path, bool &s) const
    {
        s = !path.isEmpty() && QFileInfo::exists(path);
        return ADLX_OK;
    }
    QString hw(const QString &name) const
    {
        return m_card.hwmonDir.isEmpty() ? QString() : m_card.hwmonDir + QLatin1Char('/') + name;
    }
    QString dev(const QString &name) const { return m_card.deviceDir + QLatin1Char('/') + name; }
    QString powerFile() const
    {
        const QString avg = hw(QStringLiteral("power1_average"));
        // power1_average is used if present, otherwise power1_input; if neither exists, support is
        // false and the reading is unsupported.
        return (!avg.isEmpty() && QFileInfo::exists(avg)) ? avg : hw(QStringLiteral("power1_input"));
    }
    // Index 0 means no sensor, which gives an empty path and so no support.
    QString tempFile(int n) const { return n ? hw(QStringLiteral("temp%1_input").arg(n)) : QString(); }

    ADLX_RESULT IsSupportedGPUUsage(bool &s) const override { return has(dev(QStringLiteral("gpu_busy_percent")), s); }
    ADLX_RESULT IsSupportedGPUTotalBoardPower(bool &s) const override { return has(powerFile(), s); }
    ADLX_RESULT IsSupportedGPUFanSpeed(bool &s) const override { return has(hw(QStringLiteral("fan1_input")), s); }
    ADLX_RESULT IsSupportedGPUVRAM(bool &s) const override { return has(dev(QStringLiteral("mem_info_vram_used")), s); }
    ADLX_RESULT IsSupportedGPUClockSpeed(bool &s) const override { return has(hw(QStringLiteral("freq1_input")), s); }
    ADLX_RESULT IsSupportedGPUVRAMClockSpeed(bool &s) const override
    {
        return has(hw(QStringLiteral("freq2_input")), s);
    }
    ADLX_RESULT IsSupportedGPUTemperature(bool &s) const override { return has(tempFile(m_card.edgeTemp), s); }
    ADLX_RESULT IsSupportedGPUHotspotTemperature(bool &s) const override
    {
        return has(tempFile(m_card.junctionTemp), s);
    }

    ADLX_RESULT GetGPUUsageRange(int &mn, int &mx) const override
    {
        bool s = false;
        // The result code is always ADLX_OK; only the existence of gpu_busy_percent decides.
        IsSupportedGPUUsage(s);
        if (!s)
            return ADLX_NOT_SUPPORTED;
        mn = 0;
        mx = 100;
        return ADLX_OK;
    }
    ADLX_RESULT GetGPUTotalBoardPowerRange(int &mn, int &mx) const override
    {
        long long cap = 0;
        // The cap is divided by 1000000 and the remainder dropped: 250000000 gives a range of 0 to
        // 250.
        if (!readLongLong(hw(QStringLiteral("power1_cap_max")), cap) || cap <= 0)
            return ADLX_NOT_SUPPORTED;
        if (!fitsInt(cap / 1000000, mx))
            return ADLX_NOT_SUPPORTED;
        mn = 0;
        return ADLX_OK;
    }
    ADLX_RESULT GetGPUFanSpeedRange(int &mn, int &mx) const override
    {
        long long a = 0, b = 0;
        // Both fan1_min and fan1_max must be readable; their values are passed on unscaled.
        if (!readLongLong(hw(QStringLiteral("fan1_min")), a) || !readLongLong(hw(QStringLiteral("fan1_max")), b))
            return ADLX_NOT_SUPPORTED;
        int lo = 0, hi = 0;
        if (!fitsInt(a, lo) || !fitsInt(b, hi))
            return ADLX_NOT_SUPPORTED;
        mn = lo;
        mx = hi;
        return ADLX_OK;
    }
    ADLX_RESULT GetGPUVRAMRange(int &mn, int &mx) const override
    {
        if (!m_card.vramMb)
            return ADLX_NOT_SUPPORTED;
        mn = 0;
        mx = int(m_card.vramMb);
        return ADLX_OK;
    }
    ADLX_RESULT GetGPUClockSpeedRange(int &mn, int &mx) const override
    {
        // Ranges come from the DPM tables in the device directory (pp_dpm_sclk here, pp_dpm_mclk
        // below), not from the hwmon frequency files that give the live readings.
        return dpmRange(dev(QStringLiteral("pp_dpm_sclk")), mn, mx) ? ADLX_OK : ADLX_NOT_SUPPORTED;
    }
    ADLX_RESULT GetGPUVRAMClockSpeedRange(int &mn, int &mx) const override
    {
        return dpmRange(dev(QStringLiteral("pp_dpm_mclk")), mn, mx) ? ADLX_OK : ADLX_NOT_SUPPORTED;
    }
    ADLX_RESULT tempRange(int n, int &mn, int &mx) const
    {
        long long crit = 0;
        // A crit value of 100000 gives a range of 0 to 100. A missing sensor or a missing or
        // non-positive crit value gives ADLX_NOT_SUPPORTED.
        if (!n || !readLongLong(hw(QStringLiteral("temp%1_crit").arg(n)), crit) || crit <= 0)
            return ADLX_NOT_SUPPORTED;
        if (!fitsInt(crit / 1000, mx))
            return ADLX_NOT_SUPPORTED;
        mn = 0;
        return ADLX_OK;
    }
    ADLX_RESULT GetGPUTemperatureRange(int &mn, int &mx) const override { return tempRange(m_card.edgeTemp, mn, mx); }
    ADLX_RESULT GetGPUHotspotTemperatureRange(int &mn, int &mx) const override
    {
        return tempRange(m_card.junctionTemp, mn, mx);
    }

    const LinuxCard &card() const { return m_card; }

private:
    LinuxCard m_card;
};

// Each reading reads its file again on every call. It holds a support object only to reuse its
// path helpers and snapshot.
class LinuxMetrics : public IADLXGPUMetrics {
public:
    explicit LinuxMetrics(LinuxCard c) : m_support(std::move(c)) {}
    ADLX_RESULT value(const QString &path, double scale, double &out) const
    {
        long long v = 0;
        if (path.isEmpty() || !readLongLong(path, v))
            return ADLX_NOT_SUPPORTED;
        // A raw value divided by its scale: power 45123000 / 1e6 gives 45.123, temperature 54000 /
        // 1000 gives 54.0, and used VRAM 1073741824 / 1 MiB gives 1024.
        out = double(v) / scale;
        return ADLX_OK;
    }
    template <typename T> ADLX_RESULT as(const QString &path, double scale, T &out) const
    {
        double d = 0;
        const ADLX_RESULT r = value(path, scale, d);
        if (r != ADLX_OK)
            return r;
        // Integer readings go through fitsInt and are truncated; an out-of-range value is reported
        // as unsupported rather than wrapped. Double readings are passed through as they are.
        if constexpr (std::is_same<T, int>::value) {
            if (!fitsInt(d, out)) {
                qDebug() << "A reading outside the integer range is taken as unreadable:" << path;
                return ADLX_NOT_SUPPORTED;
            }
        } else {
            out = T(d);
        }
        return r;
    }
    ADLX_RESULT GPUUsage(double &v) const override
    {
        return as(m_support.dev(QStringLiteral("gpu_busy_percent")), 1.0, v);
    }
    ADLX_RESULT GPUTotalBoardPower(double &v) const override { return as(m_support.powerFile(), 1e6, v); }
    ADLX_RESULT GPUFanSpeed(int &v) const override { return as(m_support.hw(QStringLiteral("fan1_input")), 1.0, v); }
    ADLX_RESULT GPUVRAM(int &v) const override
    {
        return as(m_support.dev(QStringLiteral("mem_info_vram_used")), 1024.0 * 1024.0, v);
    }
    // freq1_input divided by 1e6: 1850000000 gives 1850.
    ADLX_RESULT GPUClockSpeed(int &v) const override { return as(m_support.hw(QStringLiteral("freq1_input")), 1e6, v); }
    ADLX_RESULT GPUVRAMClockSpeed(int &v) const override
    {
        return as(m_support.hw(QStringLiteral("freq2_input")), 1e6, v);
    }
    ADLX_RESULT GPUTemperature(double &v) const override
    {
        return as(m_support.tempFile(m_support.card().edgeTemp), 1000.0, v);
    }
    ADLX_RESULT GPUHotspotTemperature(double &v) const override
    {
        return as(m_support.tempFile(m_support.card().junctionTemp), 1000.0, v);
    }

private:
    LinuxMetricsSupport m_support;
};

class LinuxAllMetrics : public IADLXAllMetrics {
public:
    // Accepts only a LinuxGPU; any other card object gives ADLX_INVALID_ARGS with metrics null.
    ADLX_RESULT GetGPUMetrics(const IADLXGPUPtr &gpu, IADLXGPUMetricsPtr &metrics) override
    {
        return makeForCard<LinuxGPU, LinuxMetrics>(gpu, metrics);
    }
};

class LinuxPerf : public IADLXPerformanceMonitoringServices {
public:
    ADLX_RESULT GetSupportedGPUMetrics(const IADLXGPUPtr &gpu, IADLXGPUMetricsSupportPtr &support) override
    {
        return makeForCard<LinuxGPU, LinuxMetricsSupport>(gpu, support);
    }
    ADLX_RESULT GetCurrentAllMetrics(IADLXAllMetricsPtr &metrics) override
    {
        metrics = std::make_shared<LinuxAllMetrics>();
        return ADLX_OK;
    }
    // Readings come straight from the driver's files; there is no tracking.
    ADLX_RESULT StopPerformanceMetricsTracking() override { return ADLX_OK; }
    ADLX_RESULT ClearPerformanceMetricsHistory() override { return ADLX_OK; }
};

class LinuxSystem : public IADLXSystem {
public:
    LinuxSystem(std::shared_ptr<LinuxAdlx> backend, std::vector<LinuxCard> cards)
        : m_backend(std::move(backend)), m_cards(std::move(cards))
    {
    }
    ADLX_RESULT GetGPUs(IADLXGPUListPtr &list) override
    {
        // Every call hands out a new list copied from the scan made at openSession, so cards that
        // appear later are seen only by a new session.
        list = std::make_shared<LinuxGPUList>(m_cards);
        return ADLX_OK;
    }
    ADLX_RESULT GetI2C(const IADLXGPUPtr &gpu, IADLXI2CPtr &i2c) override
    {
        i2c.reset();
        auto g = std::dynamic_pointer_cast<LinuxGPU>(gpu);
        if (!g)
            return ADLX_INVALID_ARGS;
        // A negative number means the setting for this slot is missing or unusable; the debug line
        // names the key to set. The I2C object shares this backend, and with it the probed set and
        // any test hook.
        const int bus = LinuxAdlx::mappedBus(g->card().slot);
        if (bus < 0) {
            qDebug() << "No I2C bus mapped for the card at" << g->card().slot << "- set"
                     << LinuxAdlx::busSettingKey(g->card().slot) << "to use its lighting";
            return ADLX_NOT_SUPPORTED;
        }
        i2c = std::make_shared<LinuxI2C>(m_backend, bus);
        return ADLX_OK;
    }
    ADLX_RESULT GetPerformanceMonitoringServices(IADLXPerformanceMonitoringServicesPtr &services) override
    {
        services = std::make_shared<LinuxPerf>();
        return ADLX_OK;
    }

private:
    std::shared_ptr<LinuxAdlx> m_backend;
    std::vector<LinuxCard> m_cards;
};

} // namespace

// Trailing slashes are removed, so a root of "/" becomes "" and every path such as
// "/sys/class/drm" is the live system's. A root of "fixture/" becomes "fixture".
LinuxAdlx::LinuxAdlx(const QString &root) : m_root(root)
{
    while (m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);
}

ADLX_RESULT LinuxAdlx::openSession(IADLXSystemPtr &system)
{
    system.reset();
    // Without the driver there is nothing to talk to.
    if (!QFileInfo::exists(m_root + QStringLiteral("/sys/module/amdgpu")))
        return ADLX_ADL_INIT_ERROR;
    // shared_from_this needs this object to be owned by a std::shared_ptr, as adlxBackend arranges
    // with make_shared. The cards are scanned here once per session.
    system = std::make_shared<LinuxSystem>(shared_from_this(), findCards(m_root));
    return ADLX_OK;
}

ADLX_RESULT LinuxAdlx::closeSession() { return ADLX_OK; }

// The card argument is ignored. The software versions come from the module's version file, or the
// kernel release if that file is empty. The editions are "amdgpu" while the module directory
// exists. The driver and release versions are the kernel release, and any other name gives an
// empty string.
QString LinuxAdlx::driverValue(const std::string &, const QString &valueName)
{
    const QString kernel = readTrimmed(m_root + QStringLiteral("/proc/sys/kernel/osrelease"));
    if (valueName == QLatin1String("RadeonSoftwareVersion") || valueName == QLatin1String("FireproSoftwareVersion")) {
        const QString module = readTrimmed(m_root + QStringLiteral("/sys/module/amdgpu/version"));
        return module.isEmpty() ? kernel : module;
    }
    if (valueName == QLatin1String("RadeonSoftwareEdition") || valueName == QLatin1String("FireproSoftwareEdition"))
        return QFileInfo::exists(m_root + QStringLiteral("/sys/module/amdgpu")) ? QStringLiteral("amdgpu") : QString();
    if (valueName == QLatin1String("DriverVersion") || valueName == QLatin1String("ReleaseVersion"))
        return kernel;
    return QString();
}

// "0000:03:00.0" gives the key "adlx.i2cBus.0000-03-00.0".
QString LinuxAdlx::busSettingKey(const QString &pciSlot)
{
    QString s = pciSlot;
    s.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("adlx.i2cBus.") + s;
}

// Accepts "/dev/i2c-5", "i2c-5" or "5", each giving bus 5. An empty slot, non-numeric text, a
// negative number or one of 1024 or more gives -1.
int LinuxAdlx::mappedBus(const QString &pciSlot)
{
    if (pciSlot.isEmpty())
        return -1;
    QString v = setting(busSettingKey(pciSlot)).trimmed();
    if (v.startsWith(QLatin1String("/dev/")))
        v = v.mid(5);
    if (v.startsWith(QLatin1String("i2c-")))
        v = v.mid(4);
    bool ok = false;
    const int bus = v.toInt(&ok, 10);
    return (ok && bus >= 0 && bus < 1024) ? bus : -1;
}

// The hook is copied under the lock and called after the lock is released. A slow hook therefore
// does not block probed() or markProbed(), and a hook that calls them does not deadlock.
bool LinuxAdlx::transfer(int bus, std::vector<I2cMessage> &messages)
{
    I2cTransfer hook;
    {
        std::lock_guard<std::mutex> l(m_lock);
        hook = m_transfer;
    }
    if (hook)
        return hook(bus, messages);
    // Without a hook, only one or two messages are handled, which matches the two-entry i2c_msg
    // array below.
    if (messages.empty() || messages.size() > 2)
        return false;
    const QString path = m_root + QStringLiteral("/dev/i2c-%1").arg(bus);
    // The bus is opened for each transfer and closed right after the ioctl. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        qWarning() << "cannot open" << path;
        return false;
    }
    i2c_msg msgs[2];
    for (size_t k = 0; k < messages.size(); ++k) {
        msgs[k].addr = static_cast<__u16>(messages[k].address);
        msgs[k].flags = messages[k].read ? I2C_M_RD : 0;
        msgs[k].len = static_cast<__u16>(messages[k].data.size());
        // The buffers point into the message vectors, so read bytes land directly in
        // messages[k].data, whose sizes were set by the caller beforehand.
        msgs[k].buf = messages[k].data.data();
    }
    i2c_rdwr_ioctl_data xfer{msgs, static_cast<__u32>(messages.size())};
    const int r = ioctl(fd, I2C_RDWR, &xfer);
    ::close(fd);
    // I2C_RDWR returns the number of messages transferred. A short count or -1 both count as
    // failure.
    if (r != int(messages.size())) {
        qWarning() << "i2c transfer on" << path << "failed";
        return false;
    }
    return true;
}

// An empty function makes transfer() use the device file again.
void LinuxAdlx::setTransferForTest(I2cTransfer transfer)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_transfer = std::move(transfer);
}

bool LinuxAdlx::probed(int bus, int address) const
{
    std::lock_guard<std::mutex> l(m_lock);
    // Pairs are only ever added, so a pair stays writable for the life of this backend.
    return m_probed.count({bus, address}) > 0;
}

void LinuxAdlx::markProbed(int bus, int address)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_probed.insert({bus, address});
}

} // namespace platform
