#pragma once
// The mouse section of the worker (request code 2): one object per request,
// made afresh each time the section runs. It reads the served request through
// the worker's helpers, talks to the worker's DEV_MOUSE and fills the
// worker's reply map.
#include "ORVANTA.h"
#include "util/ChangeStep.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>

// The byte at i of a device reply, or 0 past its end.
inline unsigned replyByte(const QByteArray &reply, int i)
{
    return (i >= 0 && i < reply.size()) ? uint8_t(reply.at(i)) : 0u;
}

class MouseSection {
public:
    explicit MouseSection(ORVANTA &worker);

    // The whole frame: device identity, the function, the persist step, the
    // closing reply and the done-marking.
    void serve();

    // Save-flag sets: mouse settings, lighting, buttons, macro number, fifth.
    static const uint8_t kMouseSettingsFlags[5];
    static const uint8_t kButtonFlags[5];

    // Actions that the at most 18 macro packets can carry (6 header bytes,
    // 6 bytes per action, 1080 bytes).
    static constexpr int kMaxMacroPackets = 18;
    static constexpr int kMaxMacroActions = (kMaxMacroPackets * 60 - 6) / 6;

    // The DPI range of every stage.
    static constexpr int kDpiMin = 100;
    static constexpr int kDpiMax = 26000;

    // 32 hexadecimal digits: the only identifier that may name a per-mouse folder.
    static bool isWellFormedUuid(const QString &uuid);
    // "======...===== title =====...=====", 99 characters where the title allows.
    static QString banner(const QString &title);

private:
    // ---- request access ------------------------------------------------------
    int integer(const char *key) const;
    QString text(const char *key) const;
    QVariant value(const char *key) const;
    // The key's integer when it lies in lo..hi; otherwise a logged refusal.
    bool argInRange(const char *key, int lo, int hi, int &out) const;
    // Tells the page why the worker itself refused the request.
    void refuse(const QString &why) const;
    bool argByte(const char *key, uint8_t &out, int lo = 0, int hi = 255) const;
    // A DPI value of a stage: the sensor's range, as the page's sliders.
    bool argDpi(const char *key, uint16_t &out) const;
    // The first count bytes of a button frame from "profileButtonsData0", 1,
    // 4, 5 and 6; every key is checked, so each refusal is logged.
    bool argButtonBytes(uint8_t (&b)[5], int count = 5) const;
    // Lighting arguments, checked in this order: "brightness", with the effect
    // "ARGB_mode", "ARGB_function", "ARGB_cycleTime", then "R_Color",
    // "G_Color", "B_Color".
    struct Lighting {
        uint8_t brightness = 0, mode = 0, function = 0, cycle = 0, r = 0, g = 0, b = 0;
    };
    bool argLighting(Lighting &l, bool withEffect) const;

    // ---- common steps --------------------------------------------------------
    const char *devpath() const;
    void pause(int ms = 100) const;
    // Save_Settings; on failure one more try after 100 ms. A success counts a step.
    bool saveWithRetry(const uint8_t (&flags)[5]);
    // Result 1 with the success line when the step count reached needed.
    void conclude(int needed);
    // The success line when result is 1, the failure line otherwise.
    void logOutcome() const;
    // Command, 100 ms, save with retry, result; argsOk false sends nothing.
    void settingPattern(int code, const uint8_t (&flags)[5], bool argsOk, const std::function<bool()> &command);
    void runFunction(int code);
    // Keeps the request's device keys as the mouse the user last used.
    void rememberMouse();
    // Asks the server for its firmware list; "Mouse_FW_Update" 1 when it
    // names another version for either chip.
    void flagFirmwareUpdate(unsigned nxp, unsigned rf);
    // Read_Mouse_Information, once more after 100 ms when the first answer is
    // not a valid one; puts "ProfileNo" (the worker's current one when none
    // was read).
    QByteArray readProfileInfo(int &profile);
    // After a selection: the worker's profile becomes the one the mouse
    // reports ("ProfileNo" of the state map), else the selected one when the
    // selection was acknowledged; otherwise it stays.
    void followMouseProfile(int requested, bool selected);
    // A profile byte outside 1 to 5 names no profile: the worker stays on the
    // one it knew, and a state map's "ProfileNo" says that one.
    static bool isProfile(int profile) { return profile >= 1 && profile <= 5; }
    void replyKnownProfile(int profile);
    // Set_SelectProfile (a step when acknowledged), the settings saved, the
    // state map read back into reply, and the worker's profile following it.
    void selectSaveAndFollow(int profile);

    // ---- the colour that lit -------------------------------------------------
    // A lighting block that shows a colour is remembered for the mouse with
    // its effect; one that shows black (off) gets "LastLit_R", "LastLit_G",
    // "LastLit_B" (and "LastLit_Effect" when known) when a colour is known,
    // from this run or from the mouse's file.
    void putLastLitColour();
    // After an accepted lighting set: a colour is remembered with its effect,
    // black (off) keeps the remembered one in the mouse's file for the next start.
    void noteLightingSet(uint8_t r, uint8_t g, uint8_t b, uint8_t effect);
    QString litColourKey() const;
    QString litColourFile() const;

    // ---- mouse data files ----------------------------------------------------
    QString mouseFolder() const;
    // Empty while mouseMcuUuid is not a well-formed identifier.
    QString perMouseFolder() const;
    QString profileFolder(int profile) const;
    QString macroFilePath() const;
    void putProfileNames(bool listEachName);
    void putLaunchData();
    void putStoredMacros(bool zeroWhenAbsent);
    // Removes the first macro of that name; false when there is none.
    static bool removeMacroNamed(QList<QVariantMap> &list, const QString &name);
    void persistStep(int code);
    // Result -1 and the page told that what was set could not be kept.
    void storeFailed(const QString &what);
    // The result and the reply of a change made through applyChange.
    void takeChange(const ChangeOutcome &outcome, const QString &what);
    // The button's frame as the mouse holds it in its current profile
    // (position, code, three data bytes); false when it did not answer.
    bool readButtonFrame(uint8_t button, uint8_t (&frame)[5]);

    // ---- functions -----------------------------------------------------------
    void selectProfile();           // 1
    void assignButton();            // 2
    void assignKeyCombination();    // 3
    void readButtons();             // 4
    void readMacroKeys();           // 5
    void readWholeMouse();          // 6
    void writeMacro();              // 7
    void saveSettings();            // 8
    void selectDpiStage();          // 9
    void writeDpiTable();           // 10
    void readPerformance();         // 13
    void stopCalibration();         // 15
    void readAfterCalibration();    // 34
    void plainRead(int code);       // 19 .. 44
    void firmwareCheck();           // 45
    void setting(int code);         // 11, 12, 14, 17 .. 33, 100
    void resetProfile();            // 16
    void storeBatteryThresholds();  // 35
    void deleteMacro();             // 36
    void buttonDefaults();          // 37
    void assignLaunch();            // 40
    void storeProfileNames();       // 41
    void addProgram();              // 47
    void linkedProgramSwitch();     // 48
    void resetAll();                // 999

    // Macro helpers (function 7).
    bool sendMacroPackets(uint8_t macroKey, uint8_t lengthByte, int actions);
    // False when the file could not be written.
    bool storeMacroInFile();
    bool assignMacroButton(bool macroSaved);

    ORVANTA &w;
    DEV_MOUSE &dev;
    QVariantMap &reply;
    int result = -1;
    int steps = 0;
    QByteArray macroBuffer;
};
