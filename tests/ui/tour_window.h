#pragma once

// The application's real window driven the way a user drives it (clicks, keys, typed text),
// with bounded waits for what the screen should show and PNG shots of it. For the screenshot
// tour, which is a program and not a test: a step that does not reach its state throws.

#include "support/event_loop.h"
#include "support/object_tree.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace qelo::test {

using namespace std::chrono_literals;

class TourFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Set by the tour's SIGINT and SIGTERM handler: the wait under way ends with a failure, so that
// the tour unwinds and its controllers are stopped on the way out.
inline volatile std::sig_atomic_t tourStopRequested = 0;

class TourWindow {
public:
    TourWindow(QQuickWindow *window, QString folder)
        : m_window(window)
        , m_folder(std::move(folder))
    {
    }

    QQuickWindow *window() const { return m_window; }

    // Shows the window at the top left of the virtual screen and makes it the one that takes
    // the keys; the pointer rests outside it, so that no hover shading shows in a shot.
    void present()
    {
        m_window->setPosition(0, 0);
        m_window->requestActivate();
        waitUntil(
            "the window is shown and active", [this] { return m_window->isExposed() && m_window->isActive(); }, 20s);
        parkPointer();
    }

    // Spins the event loop until cond() holds; throws with `what` when the limit passes first.
    void waitUntil(const char *what, const std::function<bool()> &cond, std::chrono::milliseconds limit = 60s) const
    {
        const bool reached = spinUntil([&] { return tourStopRequested || cond(); }, limit);
        if (tourStopRequested)
            throw TourFailure("interrupted");
        if (!reached)
            throw TourFailure(QStringLiteral("did not happen within %1 s: %2")
                                  .arg(limit.count() / 1000)
                                  .arg(QLatin1String(what))
                                  .toStdString());
    }

    // Lets the event loop run for a while, so that short transitions end before a shot.
    void pause(std::chrono::milliseconds duration) const { spinFor(duration); }

    // Lays out and renders a frame, so that positions and sizes are current.
    void settle() const
    {
        QCoreApplication::processEvents();
        m_window->grabWindow();
        QCoreApplication::processEvents();
    }

    void resize(int width, int height)
    {
        m_window->resize(width, height);
        waitUntil(
            "the window takes its new size", [&] { return m_window->width() == width && m_window->height() == height; },
            10s);
        scrollTo(0);
        parkPointer();
    }

    // Every shown item of this name, in the visual tree and among QObject children alike
    // (a dialog's items live in the overlay).
    QList<QQuickItem *> allShown(const QString &name) const { return shownItemsNamed(m_window->contentItem(), name); }

    bool isShown(const QString &name) const { return !allShown(name).isEmpty(); }

    // The one shown item of this name; throws when there is none or more than one.
    QQuickItem *require(const QString &name) const
    {
        const QList<QQuickItem *> items = allShown(name);
        if (items.size() != 1)
            throw TourFailure(
                QStringLiteral("expected one shown item named %1, found %2").arg(name).arg(items.size()).toStdString());
        return items.first();
    }

    QString text(const QString &name) const { return require(name)->property("text").toString(); }

    // A button or card pressed with the mouse: it takes the focus (without the keyboard's focus
    // ring) and emits its clicked signal. The pointer itself stays parked outside the window.
    void click(QQuickItem *item) const
    {
        if (!item->isEnabled())
            throw TourFailure(QStringLiteral("%1 cannot be pressed now").arg(item->objectName()).toStdString());
        item->forceActiveFocus(Qt::MouseFocusReason);
        QMetaObject::invokeMethod(item, "clicked");
        settle();
    }
    void click(const QString &name) const { click(require(name)); }

    // Focuses the item and presses the key, as a keyboard user would.
    void press(QQuickItem *item, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        focus(item);
        QTest::keyClick(m_window, key, modifiers);
        settle();
    }

    // Types the text into a field as keystrokes, after what the field holds.
    void type(QQuickItem *field, const QString &text) const
    {
        focus(field);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        settle();
    }

    // Empties a field the way a user does: select everything, then delete.
    void clear(QQuickItem *field) const
    {
        press(field, Qt::Key_A, Qt::ControlModifier);
        press(field, Qt::Key_Backspace);
    }

    // Scrolls the home column to this offset (clamped to its content).
    void scrollTo(qreal contentY) const
    {
        QQuickItem *flick = require(QStringLiteral("homeScroller"));
        const qreal maxY = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        flick->setProperty("contentY", std::clamp<qreal>(contentY, 0, maxY));
        settle();
    }

    // Saves what the window shows now as NAME.png in the shots' folder.
    void shoot(const QString &name) const
    {
        settle();
        const QImage image = m_window->grabWindow();
        const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path, "PNG"))
            throw TourFailure(QStringLiteral("could not save %1").arg(path).toStdString());
        std::printf("screenshot tour: %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
        std::fflush(stdout);
    }

private:
    void focus(QQuickItem *item) const
    {
        item->forceActiveFocus(Qt::TabFocusReason);
        if (!item->hasActiveFocus())
            throw TourFailure(
                QStringLiteral("%1 does not take the keyboard focus").arg(item->objectName()).toStdString());
    }

    void parkPointer() const
    {
        const QRect screen = m_window->screen()->geometry();
        QCursor::setPos(m_window->screen(), screen.bottomRight());
    }

    QQuickWindow *m_window;
    QString m_folder;
};

} // namespace qelo::test
