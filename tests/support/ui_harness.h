#pragma once

// A real application window, offscreen, whose controller a test puts into any state through
// the seam, and whose items a test finds by objectName, reads, clicks and types into.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "support/async_test.h"
#include "support/loopback_peers.h"
#include "support/object_tree.h"
#include "support/prefixes.h"
#include "ui/installer_actions.h"
#include "ui/qelo_installer_app.h"

#include <QColor>
#include <QHostAddress>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qelo::test {

class UiHarness {
public:
    // Makes the window's controller: a test may give it one of a class of its own.
    using ControllerMaker = std::function<std::unique_ptr<InstallerController>(const InstallerSettings &)>;

    // The window's controller reaches no vendor unless `settings` names a loopback stand-in:
    // by default its locations are on loopback, where nothing listens.
    explicit UiHarness(std::optional<InstallerSettings> settings = std::nullopt, const ControllerMaker &make = {})
    {
        if (!settings) {
            settings.emplace();
            settings->installerUrl = QUrl(QStringLiteral("https://127.0.0.1:1/install.sh"));
            settings->versionUrl = QUrl(QStringLiteral("https://127.0.0.1:1/install/version"));
        }
        m_controller = make ? make(*settings) : std::make_unique<InstallerController>(*settings);
        m_app = std::make_unique<QeloInstallerApp>(*m_controller);
        if (!m_app->start())
            throw std::runtime_error("the window could not be started");
        m_window = m_app->window();
        if (!m_window)
            throw std::runtime_error("no window");
        // Never the machine's real interfaces: a scan sees one loopback address only.
        InstallerControllerSeam(*m_controller)
            .scanner()
            ->setInterfaceLister(test::wiredListing({QHostAddress(QStringLiteral("127.79.1.1"))}));
        // Nor a browser: a test that opens the gateway's page puts in an opener of its own.
        m_controller->setUrlOpener([](const QUrl &) { return false; });
        // Nor a file manager: a test that opens the report's folder puts in an opener of its own.
        actions().setFolderOpener([](const QUrl &) { return false; });
        m_window->requestActivate();
        if (!QTest::qWaitForWindowExposed(m_window) || !QTest::qWaitForWindowActive(m_window))
            throw std::runtime_error("the window was not shown");
        settle();
    }

    QQuickWindow *window() const { return m_window; }
    InstallerController &controller() const { return *m_controller; }
    InstallerControllerSeam seam() const { return InstallerControllerSeam(*m_controller); }
    QeloInstallerApp &app() const { return *m_app; }
    InstallerActions &actions() const
    {
        auto *actions = qobject_cast<InstallerActions *>(findAll(QStringLiteral("installerActions")).value(0));
        if (!actions)
            throw std::runtime_error("no installer actions");
        return *actions;
    }

    // Lays out and renders a frame, so that positions and sizes are current.
    void settle() const
    {
        QCoreApplication::processEvents();
        m_window->grabWindow();
        QCoreApplication::processEvents();
    }

    // Notifies and lets the window follow.
    void notify() const
    {
        seam().notify();
        settle();
    }

    // Every object with this name, in the visual tree and among QObject children alike.
    QList<QObject *> findAll(const QString &name) const { return objectsNamed(m_window->contentItem(), name); }

    // The one shown item of this name, or null; fails the test when several are shown.
    QQuickItem *shown(const QString &name) const
    {
        QQuickItem *hit = nullptr;
        for (QObject *o : findAll(name)) {
            auto *item = qobject_cast<QQuickItem *>(o);
            if (!item || !item->isVisible())
                continue;
            EXPECT_EQ(hit, nullptr) << "more than one shown item named " << name.toStdString();
            hit = item;
        }
        return hit;
    }

    // The shown item of this name; fails the test (and throws) when there is none.
    QQuickItem *require(const QString &name) const
    {
        QQuickItem *item = shown(name);
        if (!item) {
            ADD_FAILURE() << "no shown item named " << name.toStdString();
            throw std::runtime_error("missing item " + name.toStdString());
        }
        return item;
    }

    // A shown item of this name inside the given item.
    static QQuickItem *inside(QQuickItem *root, const QString &name) { return itemInside(root, name); }

    bool isShown(const QString &name) const { return shown(name) != nullptr; }

    // Waits, a frame rendered at each look, until an item of this name is shown (or none is);
    // answers whether it came to that within the limit. By default the limit is long enough for
    // a check or an operation on a loaded machine.
    bool waitUntilShown(const QString &name, std::chrono::milliseconds limit = std::chrono::seconds(120)) const
    {
        return spinUntil(
            [&] {
                settle();
                return isShown(name);
            },
            limit);
    }
    bool waitUntilHidden(const QString &name, std::chrono::milliseconds limit) const
    {
        return spinUntil(
            [&] {
                settle();
                return !isShown(name);
            },
            limit);
    }
    QString text(const QString &name) const { return require(name)->property("text").toString(); }
    static QString textOf(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }
    QColor color(const QString &name) const { return require(name)->property("color").value<QColor>(); }
    static QColor colorOf(QQuickItem *item) { return item ? item->property("color").value<QColor>() : QColor(); }
    bool enabled(const QString &name) const { return require(name)->isEnabled(); }

    // Focuses the item and presses the key, as a keyboard user would.
    void press(QQuickItem *item, Qt::Key key) const
    {
        item->forceActiveFocus(Qt::TabFocusReason);
        EXPECT_TRUE(item->hasActiveFocus()) << item->objectName().toStdString();
        QTest::keyClick(m_window, key);
        settle();
    }
    void press(const QString &name, Qt::Key key) const { press(require(name), key); }

    // A mouse click in the middle of the item, scrolled into view first.
    void click(QQuickItem *item) const
    {
        reveal(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }
    void click(const QString &name) const { click(require(name)); }

    // Types text into a field as keystrokes.
    void type(QQuickItem *field, const QString &text) const
    {
        field->forceActiveFocus(Qt::TabFocusReason);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        settle();
    }

    // Empties a field the way a user does: select everything, then delete (an empty field is left
    // as it is).
    void clear(QQuickItem *field) const
    {
        field->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window, Qt::Key_Backspace);
        settle();
    }

    // Scrolls the home column so that the item is inside the window.
    void reveal(QQuickItem *item) const
    {
        QObject *scroller = findAll(QStringLiteral("homeScroller")).value(0);
        if (!scroller || !item)
            return;
        auto *flick = qobject_cast<QQuickItem *>(scroller);
        const QPointF top = item->mapToItem(flick, QPointF(0, 0));
        const qreal contentY = flick->property("contentY").toReal();
        if (top.y() < 0 || top.y() + item->height() > flick->height()) {
            const qreal maxY = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
            flick->setProperty("contentY", std::clamp<qreal>(contentY + top.y() - 20, 0, maxY));
            settle();
        }
    }

private:
    // The window goes before the controller it shows.
    std::unique_ptr<InstallerController> m_controller;
    std::unique_ptr<QeloInstallerApp> m_app;
    QQuickWindow *m_window = nullptr;
};

// Colours of the palette, for comparisons.
namespace palette {
inline const QColor success{0x55, 0xD9, 0x8B};
inline const QColor text{0xEA, 0xFF, 0xF4};
inline const QColor muted{0x9F, 0xB5, 0xAA};
inline const QColor warning{0xE9, 0xC4, 0x6A};
inline const QColor error{0xFF, 0x6B, 0x6B};
inline const QColor teal{0x67, 0xD5, 0xD0};
} // namespace palette

} // namespace qelo::test
