#pragma once

#include <QQmlApplicationEngine>
#include <QString>

QT_BEGIN_NAMESPACE
class QQuickWindow;
QT_END_NAMESPACE

namespace qelo {

class InstallerController;

// The application root: the title, the locale, the fonts, the theme's control style, and the
// one window with the screen host. Needs a QGuiApplication.
class QeloInstallerApp {
public:
    QeloInstallerApp();

    // Shows the window; false (with the reason in the log category) when it cannot be shown,
    // for example when the icon font is missing.
    bool start();

    QQmlApplicationEngine &engine() { return m_engine; }
    QQuickWindow *window() const;
    // The controller that the screen host created with the window.
    InstallerController *controller() const;

    static QString iconFontPath();

private:
    static bool _loadFonts();

    QQmlApplicationEngine m_engine;
};

} // namespace qelo
