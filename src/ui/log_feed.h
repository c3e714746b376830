#pragma once

#include "core/installer_controller.h"
#include "ui/log_text_view.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace qelo {

// Carries the engineering log into a text view without ever handing the whole text to QML:
// the log can reach megabytes, and it only grows within one check or operation. A few times a
// second the feed appends the new tail to the view's document; when the log no longer starts
// with what is shown (it shrank, or a new check or operation started it afresh) the view is
// refilled from the start.
class LogFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qelo::InstallerController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(qelo::LogTextView *view READ view WRITE setView NOTIFY viewChanged)
    // Only a shown view is fed; a view that becomes shown is brought up to date at once.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)

public:
    explicit LogFeed(QObject *parent = nullptr);

    InstallerController *controller() const { return m_controller; }
    void setController(InstallerController *controller);
    LogTextView *view() const { return m_view; }
    void setView(LogTextView *view);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool empty() const { return m_empty; }
    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);

    // Brings the view up to date now.
    Q_INVOKABLE void flush();

signals:
    void controllerChanged();
    void viewChanged();
    void activeChanged();
    void emptyChanged();
    void intervalChanged();
    // The view's text changed (new tail, or refilled).
    void fed();

private:
    void _onControllerChanged();
    void _reset();

    QPointer<InstallerController> m_controller;
    QPointer<LogTextView> m_view;
    QMetaObject::Connection m_changedConnection;
    QTimer m_timer;
    bool m_active = false;
    bool m_empty = true;
    bool m_dirty = true;
    // What the view shows: the first m_shownSize characters of the log, recognised again by
    // their beginning and their end (keeping a reference to the log itself would make each
    // append copy it, and hashing it all would cost a pass over megabytes per batch). Within
    // one check or operation the log only grows; a new one starts it afresh with other text.
    qsizetype m_shownSize = 0;
    QString m_shownHead;
    QString m_shownTail;
};

} // namespace qelo
