// The mouse's 65-byte protocol from the device side: every getter of
// DEV_MOUSE runs against a simulated mouse whose replies keep their echo
// bytes but carry the input's bytes (and lengths) after them, and the
// background listener decodes the input as unsolicited reports.
//
// Input: u8 product, u8 number of unsolicited 64-byte reports (low 3 bits),
// those reports; then per reply read, u8 (bit 7: cut the reply to the low 6
// bits' length) and the bytes after the echo.
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "devices/mouse/DEV_MOUSE.h"
#include "input/BACKGROUND_LISTENING.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/sleep/Sleeper.h"

#include <cstring>

namespace {

using namespace platform::hidio;

fuzz::Input *g_input = nullptr;

class FuzzedHandle : public Handle {
public:
    explicit FuzzedHandle(std::unique_ptr<Handle> inner) : m_inner(std::move(inner)) {}
    int write(const uint8_t *data, size_t length) override { return m_inner->write(data, length); }
    int read(uint8_t *data, size_t length, int timeoutMs) override
    {
        int n = m_inner->read(data, length, timeoutMs);
        if (n <= 2 || !g_input || g_input->left() == 0)
            return n;
        const uint8_t shape = g_input->u8();
        if (shape & 0x80)
            n = std::max(1, std::min(n, int(shape & 0x3F)));
        const std::string tail = g_input->bytes(size_t(std::max(n - 2, 0)));
        std::memcpy(data + 2, tail.data(), tail.size());
        return n;
    }
    QString errorText() const override { return m_inner->errorText(); }

private:
    std::unique_ptr<Handle> m_inner;
};

class FuzzedBackend : public SimulatedHidBackend {
public:
    std::unique_ptr<Handle> open(const QByteArray &path) override
    {
        auto h = SimulatedHidBackend::open(path);
        return h ? std::make_unique<FuzzedHandle>(std::move(h)) : nullptr;
    }
};


} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initQtApplication(argc, argv);
    static platform::RecordingSleeper sleeper;
    platform::setSleeper(&sleeper);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint16_t products[] = {0x5036, 0x5038, 0x5039};
    const uint16_t pid = products[in.u8() % 3];
    // Unsolicited reports as the background listener sees them.
    for (int n = in.u8() & 7; n > 0 && in.left() > 0; --n) {
        const std::string report = in.bytes(64);
        BACKGROUND_LISTENING::decodeReport(QByteArray(report.data(), int(report.size())));
    }
    auto backend = std::make_shared<FuzzedBackend>();
    backend->addMouse("/sim/fuzz0", pid, pid == 0x5039 ? BusBluetooth : BusUsb);
    setBackend(backend);
    g_input = &in;
    {
        DEV_MOUSE dev;
        dev.product_id = pid;
        dev.appDataPath = QString::fromStdString(fuzz::scratchDir());
        FUZZ_CHECK(dev.setDevicePath("/sim/fuzz0"));
        const char *path = dev.devpath;
        dev.Get_Current_Mouse_Info(path);
        dev.Get_Current_Mouse_Info2(path);
        dev.Get_CurrentMouse_ARGB_Info(path);
        dev.Read_Mouse_Information(path);
        dev.Get_CurrentProfileButtons(path);
        dev.Get_CurrentProfileButtons_MacroKeyInfo(path);
        dev.Get_CurrentProfileButtons_RedefineKeyInfo(path);
        dev.Get_MacroKeyData(uint8_t(in.u8() % 10), path);
        dev.Get_ARGB_Function_Mode(path);
        dev.Get_Firmware_Version(path);
        dev.Get_MCU_UUID(path);
        dev.Get_Model_Name(path);
        dev.Get_Serial_Number(path);
        dev.Read_BTL_Percent(path);
        dev.Read_ECO_Mode(path);
        dev.Read_LED_OFF_Delay_Time(path);
        dev.Read_Calibration_Status(path);
        dev.OnlyReadOutput(path);
    }
    g_input = nullptr;
    setBackend(nullptr);
    return 0;
}
