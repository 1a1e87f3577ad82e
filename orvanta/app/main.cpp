#include <QApplication>

#include "platform/paths/AppPaths.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    platform::initApplicationIdentity();
    return 0;
}
