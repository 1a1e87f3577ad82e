/*
 * Reads and changes the simulated processing object's state for the headset tests, always through
 * snapshot and update, so each read sees the current state. The fixture's SetUp selects simulated
 * devices, resets faults and the journal, and loads the default state in memory before any test
 * runs. TearDown undoes the runner, the in-memory state, the faults and the setting overrides, so
 * none of them carry into the next test.
 */
#pragma once
// The headset tests' fixture: the simulated processing object with the
// headset plugged in (in memory unless a test uses the state file), a
// recording runner for the equaliser tool and a clean "Headphone" folder.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DEV_HEADPHONE.h"
#include "TestSupport.h"
#include "platform/apo/Com.h"
#include "platform/apo/ComPtr.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/apo/ZyphonApo.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"

namespace headsettest {

using apo::sim::State;

// Returns a pointer into s, valid only while that state lives; nullptr when the endpoint or the
// mode is missing.
inline const apo::sim::OpMode *findMode(const State &s, const std::wstring &endpointId, const std::wstring &mode)
{
    const auto *e = s.findEndpoint(endpointId);
    if (!e)
        return nullptr;
    for (const auto &m : e->modes)
        if (m.name == mode)
            return &m;
    return nullptr;
}

// Value of a control of a mode of the headset endpoint (-9999 when missing).
inline int controlOf(const std::wstring &mode, const std::wstring &control,
                     const std::wstring &endpointId = apo::sim::kHeadsetEndpointId)
{
    // Takes a fresh snapshot on each call, so it sees every update. -9999 also covers a snapshot
    // that failed.
    State s;
    if (!apo::sim::snapshot(s))
        return -9999;
    const auto *m = findMode(s, endpointId, mode);
    if (!m)
        return -9999;
    for (const auto &c : m->controls)
        if (c.name == control)
            return c.value;
    return -9999;
}

inline std::wstring stringControlOf(const std::wstring &mode, const std::wstring &control)
{
    // A failed snapshot is not checked for; a missing mode loops over an empty list, so any miss
    // gives <missing>.
    State s;
    apo::sim::snapshot(s);
    const auto *m = findMode(s, apo::sim::kHeadsetEndpointId, mode);
    for (const auto &c : m ? m->controls : std::vector<apo::sim::Control>())
        if (c.name == control)
            return c.text;
    return L"<missing>";
}

inline void setControl(const std::wstring &mode, const std::wstring &control, int value,
                       const std::wstring &endpointId = apo::sim::kHeadsetEndpointId)
{
    // Sets every control of that name in every mode of that name; nothing changes when none
    // matches.
    apo::sim::update([&](State &s) {
        auto *e = s.findEndpoint(endpointId);
        for (auto &m : e->modes)
            if (m.name == mode)
                for (auto &c : m.controls)
                    if (c.name == control)
                        c.value = value;
    });
}

inline std::wstring currentMode(const std::wstring &endpointId = apo::sim::kHeadsetEndpointId)
{
    State s;
    apo::sim::snapshot(s);
    const auto *e = s.findEndpoint(endpointId);
    return e ? e->currentMode : L"<none>";
}

// Builds a full mode name from its tag: L"APO4-Movie" gives L"APO4-Movie APO4-Headphone".
inline std::wstring hp(const std::wstring &tag) { return tag + L" APO4-Headphone"; }

class HeadsetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::clearSettingOverrides();
        platform::setSettingOverride("devices", "simulated");
        apo::sim::clearFaults();
        apo::sim::clearJournal();
        apo::sim::useInMemoryState(apo::sim::defaultState());
        // Every run of the tool by the code under test reports started, finished and exit code 0,
        // unless a test changes fixedResult.
        runner.fixedResult.started = true;
        runner.fixedResult.finished = true;
        runner.fixedResult.exitCode = 0;
        platform::setProcessRunner(&runner);
        headphoneDir = platform::appDataDir() + "/Headphone";
        // Settings left by earlier tests are removed so they are not read.
        QDir(headphoneDir).removeRecursively();
    }
    void TearDown() override
    {
        // The runner is a member, so it is unset before the fixture that owns it is destroyed.
        platform::setProcessRunner(nullptr);
        apo::sim::clearInMemoryState();
        apo::sim::clearFaults();
        platform::clearSettingOverrides();
    }
    QString settingsPath() const { return headphoneDir + "/userSettingsData_Headphone.json"; }
    void writeSettings(const QByteArray &json) { ASSERT_TRUE(testsupport::writeAll(settingsPath(), json)); }
    QVariantList settingsRecords() const
    {
        // A missing or unreadable file gives an empty list, since fromJson then returns a null
        // document.
        return QJsonDocument::fromJson(testsupport::readAll(settingsPath())).array().toVariantList();
    }
    static void unplug()
    {
        // With no USB instance ids, the headset is no longer plugged in.
        apo::sim::update([](State &s) { s.usbInstanceIds.clear(); });
    }

    platform::RecordingProcessRunner runner;
    QString headphoneDir;
};

} // namespace headsettest
