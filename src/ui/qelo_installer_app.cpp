#include "ui/qelo_installer_app.h"

#include "core/installer_controller.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcoroqml.h>

Q_IMPORT_QML_PLUGIN(QeloUiPlugin)

Q_LOGGING_CATEGORY(lcApp, "qelo.ui.app")

namespace qelo {

namespace {

const QString kMainUrl = QStringLiteral("qrc:/qt/qml/QeloUi/Main.qml");

} // namespace

QeloInstallerApp::QeloInstallerApp(InstallerController &controller)
    : m_controller(controller)
{
    QGuiApplication::setApplicationName(QStringLiteral("QELO Installer"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELO Installer"));
    // The application's own texts are Russian; the toolkit's built-in ones (a text field's
    // context menu) stay English, since no translation of them is shipped.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_engine.setUiLanguage(QStringLiteral("en_US"));
    // The actions hand their coroutines to the screens as QCoro's tasks, which QML then waits on.
    QCoro::Qml::registerTypes();
}

QString QeloInstallerApp::iconFontPath()
{
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

bool QeloInstallerApp::_loadFonts()
{
    const int id = QFontDatabase::addApplicationFont(iconFontPath());
    if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Material Icons"))) {
        qCCritical(lcApp).noquote() << "The icon font" << iconFontPath()
                                    << "could not be loaded; install the package fonts-material-design-icons-iconfont.";
        return false;
    }
    // The log's face; where it is absent, a monospace face with Cyrillic letters stands in.
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    return true;
}

bool QeloInstallerApp::start()
{
    if (!_loadFonts())
        return false;
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The window's required property: it never makes a controller of its own, and the engine
    // never takes this one for its garbage.
    QQmlEngine::setObjectOwnership(&m_controller, QQmlEngine::CppOwnership);
    m_engine.setInitialProperties({{QStringLiteral("installer"), QVariant::fromValue(&m_controller)}});
    m_engine.load(QUrl(kMainUrl));
    if (m_engine.rootObjects().isEmpty()) {
        qCCritical(lcApp) << "The window could not be created from" << kMainUrl;
        return false;
    }
    return true;
}

QQuickWindow *QeloInstallerApp::window() const
{
    const auto roots = m_engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

} // namespace qelo
