#pragma once
// Settings of the updater from "INI/Default.ini" beside the program (section
// "CIM"), and the few facts about the program's own file it needs.
#include <QString>

struct UpdaterConfig {
    QString fwUpdateId;
    QString company;
    QString model;
    QString bootloaderId;

    // Reads "<folder>/INI/Default.ini"; section and key names match without
    // regard to case; each value is cut to 259 characters. Missing file or
    // keys give empty texts.
    static UpdaterConfig load(const QString &programFolder);
};

// The program's own folder (overridable with the setting "programDir" for tests).
QString updaterProgramFolder();

// "a.b.c.d" version of the program.
QString updaterVersionText();

// True for the silent-mode switches: "/s", "-s", "/silent", "-silent",
// "--silent" (any case).
bool isSilentSwitch(const QString &argument);

// True for the switches that ask for the usage text: "-h", "--help", "/?", "-?", "/h", "/help" (any case).
bool isHelpSwitch(const QString &argument);

// The usage text "--help" prints: the switches, the settings and the exit codes.
QString updaterUsage();
