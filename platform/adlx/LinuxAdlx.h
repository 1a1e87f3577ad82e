#pragma once
// Graphics cards of the amdgpu driver, read from sysfs and hwmon; lighting
// over i2c-dev only on a bus that the user mapped to the card.
//
// I2C bus mapping: the setting "adlx.i2cBus.<PCI slot>" names the i2c-dev bus
// number of the card's lighting controller, with the slot's ':' written as
// '-' (e.g. "adlx.i2cBus.0000-03-00.0" = 7, or the environment variable
// ORVANTA_ADLX_I2CBUS_0000_03_00_0=7). A card without a mapping has no I2C
// interface. Writes go to a mapped bus only after a read from the same
// device address there succeeded (the discovery probe).
#include "platform/adlx/ADLX.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

class LinuxAdlx : public AdlxBackend, public std::enable_shared_from_this<LinuxAdlx> {
public:
    // root is prepended to every sysfs, procfs, /usr and /dev path ("" for
    // the real system, a fixture folder in tests).
    explicit LinuxAdlx(const QString &root = QString());

    ADLX_RESULT openSession(IADLXSystemPtr &system) override;
    ADLX_RESULT closeSession() override;
    QString driverValue(const std::string &driverPath, const QString &valueName) override;

    QString root() const { return m_root; }
    // The setting key that maps a card's I2C bus.
    static QString busSettingKey(const QString &pciSlot);
    // The mapped bus number of a card, -1 when none.
    static int mappedBus(const QString &pciSlot);

    // One message of an I2C transfer; a read fills data.
    struct I2cMessage {
        int address = 0;
        bool read = false;
        std::vector<uint8_t> data;
    };
    using I2cTransfer = std::function<bool(int bus, std::vector<I2cMessage> &messages)>;
    // Runs the messages as one combined transfer on /dev/i2c-<bus>.
    bool transfer(int bus, std::vector<I2cMessage> &messages);
    // Tests stand in for the bus (empty: the real device node again).
    void setTransferForTest(I2cTransfer transfer);

    // Remembered probes: (bus, device address) that answered a read.
    bool probed(int bus, int address) const;
    void markProbed(int bus, int address);

private:
    QString m_root;
    mutable std::mutex m_lock;
    std::set<std::pair<int, int>> m_probed;
    I2cTransfer m_transfer;
};

} // namespace platform
