#pragma once

#include "core/installer_controller.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

QT_BEGIN_NAMESPACE
class QTextDocument;
QT_END_NAMESPACE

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
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    // Only a shown view is fed; a view that becomes shown is brought up to date at once.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)

public:
    explicit LogFeed(QObject *parent = nullptr);

    InstallerController *controller() const { return m_controller; }
    void setController(InstallerController *controller);
    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool empty() const { return m_empty; }
    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);

    // Brings the view up to date now.
    Q_INVOKABLE void flush();

    // Line ends as the view shows them: CR LF and a lone CR become LF. A CR at the very end
    // of one piece and an LF at the start of the next are one line end.
    static QString _normalizeLineEnds(QStringView piece, bool &pendingCR);

signals:
    void controllerChanged();
    void documentChanged();
    void activeChanged();
    void emptyChanged();
    void intervalChanged();
    // The view's text changed (new tail, or refilled).
    void fed();

private:
    void _onControllerChanged();
    void _reset();
    QTextDocument *_textDocument() const;

    QPointer<InstallerController> m_controller;
    QPointer<QQuickTextDocument> m_document;
    QMetaObject::Connection m_changedConnection;
    QTimer m_timer;
    bool m_active = false;
    bool m_empty = true;
    bool m_dirty = true;
    // What the view shows: the first m_shownSize characters of the log, recognised again by
    // their hash (keeping a reference to the log itself would make each append copy it).
    qsizetype m_shownSize = 0;
    size_t m_shownHash = 0;
    bool m_pendingCR = false;
};

} // namespace qelo
