/*
 * Defines the single application state and sets its flags from the command-line switches.
 */
#include "Cvr4172App.h"

#include "UpdaterConfig.h"

Cvr4172App theApp;

void Cvr4172App::ParseCommandLine(const QStringList &arguments)
{
    for (const QString &a : arguments) {
        if (isSilentSwitch(a))
            m_silent = true;
        if (isHelpSwitch(a))
            m_help = true;
    }
}
