#include "ui/qelo_installer_app.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    qelo::QeloInstallerApp root;
    if (!root.start())
        return 1;
    return app.exec();
}
