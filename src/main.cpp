#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("QELO Installer"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Window
        Window {
            width: 960; height: 720; visible: true
            title: "QELO Installer"
            color: "#071411"
            Text {
                anchors.centerIn: parent
                text: "QELO Installer"
                color: "#EAFFF4"
                font.pixelSize: 28
                font.bold: true
            }
        }
    )");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
