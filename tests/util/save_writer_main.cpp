// Writes one small JSON array file with the control centre's writer; the
// killed-writer test runs it and stops it at its rename.
#include "util/utility.h"

#include <QString>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    return writeJsonArrayFile({QVariantMap{{QStringLiteral("written"), 1}}}, QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
