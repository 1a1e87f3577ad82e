#pragma once
// The updater's application state: the result of the last update run (the
// exit code) and whether it runs without a window.
#include <QStringList>

class Cvr4172App {
public:
    int m_resultCode = 0;
    bool m_silent = false;
    bool m_help = false;  // print the usage text instead of running

    // Sets the silent and help flags from the command-line arguments (program name excluded).
    void ParseCommandLine(const QStringList &arguments);
};

extern Cvr4172App theApp;
