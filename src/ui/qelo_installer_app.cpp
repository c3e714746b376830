#include "ui/qelo_installer_app.h"

#include "core/installer_controller.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

#include <qcoro/qcoroqml.h>

Q_IMPORT_QML_PLUGIN(QeloUiPlugin)

Q_LOGGING_CATEGORY(lcApp, "qelo.ui.app", QtWarningMsg)

namespace qelo {

namespace {

const QString kMainUrl = QStringLiteral("qrc:/qt/qml/QeloUi/Main.qml");
const QString kIconFontFile = QStringLiteral("MaterialIcons-Regular.ttf");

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

QStringList QeloInstallerApp::fontFolders()
{
    QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/fonts")};
    folders += QStandardPaths::standardLocations(QStandardPaths::FontsLocation);
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders += data + QStringLiteral("/fonts");
    folders.removeDuplicates();
    return folders;
}

QString QeloInstallerApp::iconFontPath()
{
    for (const QString &folder : fontFolders()) {
        QDirIterator found(folder, {kIconFontFile}, QDir::Files, QDirIterator::Subdirectories);
        if (found.hasNext())
            return found.next();
    }
    return {};
}

bool QeloInstallerApp::_loadFonts()
{
    const QString path = iconFontPath();
    if (path.isEmpty()) {
        qCCritical(lcApp).noquote() << QStringLiteral("The icon font %1 is in none of %2; on Debian, install the "
                                                      "package fonts-material-design-icons-iconfont.")
                                           .arg(kIconFontFile, fontFolders().join(QStringLiteral(", ")));
        return false;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Material Icons"))) {
        qCCritical(lcApp).noquote() << "The icon font" << path << "could not be loaded.";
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
