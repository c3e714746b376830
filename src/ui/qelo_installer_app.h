#pragma once

#include <QQmlApplicationEngine>
#include <QString>

QT_BEGIN_NAMESPACE
class QQuickWindow;
QT_END_NAMESPACE

namespace qelo {

class InstallerController;

// The application root: the title, the locale, the fonts, the theme's control style, and the
// one window with the screen host, which shows the controller it is given. Needs a
// QGuiApplication; the controller must outlive it.
class QeloInstallerApp {
public:
    explicit QeloInstallerApp(InstallerController &controller);

    // Shows the window; false (with the reason in the log category) when it cannot be shown,
    // for example when the icon font is missing.
    bool start();

    QQmlApplicationEngine &engine() { return m_engine; }
    QQuickWindow *window() const;
    InstallerController &controller() const { return m_controller; }

    // The icon font's file (Material Icons), looked up by its name in the folders that may hold
    // fonts, first found first: a "fonts" folder beside the program (where a Windows or macOS
    // build brings its own), the system's font folders, and "fonts" in every data folder (on
    // Debian /usr/share/fonts, where the package fonts-material-design-icons-iconfont puts it),
    // each with its subfolders. None when no folder holds it.
    static QString iconFontPath();
    static QStringList fontFolders();

private:
    static bool _loadFonts();

    InstallerController &m_controller;
    QQmlApplicationEngine m_engine;
};

} // namespace qelo
