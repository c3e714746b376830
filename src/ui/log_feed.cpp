#include "ui/log_feed.h"

#include <QHash>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

namespace qelo {

LogFeed::LogFeed(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(150);
    connect(&m_timer, &QTimer::timeout, this, &LogFeed::flush);
}

void LogFeed::setController(InstallerController *controller)
{
    if (m_controller == controller)
        return;
    disconnect(m_changedConnection);
    m_controller = controller;
    if (m_controller)
        m_changedConnection = connect(m_controller, &InstallerController::changed, this, &LogFeed::_onControllerChanged);
    emit controllerChanged();
    _reset();
    _onControllerChanged();
}

void LogFeed::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    m_document = document;
    // An undo history of a log that only grows would hold a second copy of it.
    if (QTextDocument *doc = _textDocument())
        doc->setUndoRedoEnabled(false);
    emit documentChanged();
    _reset();
    if (m_active)
        flush();
}

void LogFeed::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (m_active)
        flush();
    else
        m_timer.stop();
}

void LogFeed::setInterval(int milliseconds)
{
    if (m_timer.interval() == milliseconds)
        return;
    m_timer.setInterval(milliseconds);
    emit intervalChanged();
}

void LogFeed::_onControllerChanged()
{
    const bool empty = !m_controller || m_controller->log().isEmpty();
    if (empty != m_empty) {
        m_empty = empty;
        emit emptyChanged();
    }
    m_dirty = true;
    if (m_active && !m_timer.isActive())
        m_timer.start();
}

QTextDocument *LogFeed::_textDocument() const
{
    return m_document ? m_document->textDocument() : nullptr;
}

void LogFeed::_reset()
{
    m_shownSize = 0;
    m_shownHash = qHash(QStringView());
    m_pendingCR = false;
    m_dirty = true;
    if (QTextDocument *doc = _textDocument(); doc && !doc->isEmpty())
        doc->clear();
}

void LogFeed::flush()
{
    m_timer.stop();
    QTextDocument *doc = _textDocument();
    if (!doc || !m_controller || !m_dirty)
        return;
    m_dirty = false;

    const QString log = m_controller->log();
    const QStringView view(log);
    const bool continues = log.size() >= m_shownSize && qHash(view.left(m_shownSize)) == m_shownHash;
    bool changed = false;
    if (!continues) {
        _reset();
        m_dirty = false;
        changed = true;
    }
    if (log.size() > m_shownSize) {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(_normalizeLineEnds(view.mid(m_shownSize), m_pendingCR));
        m_shownSize = log.size();
        m_shownHash = qHash(view);
        changed = true;
    }
    if (changed)
        emit fed();
}

QString LogFeed::_normalizeLineEnds(QStringView piece, bool &pendingCR)
{
    QString out;
    out.reserve(piece.size());
    for (const QChar c : piece) {
        if (c == u'\n' && pendingCR) {
            pendingCR = false;
            continue;
        }
        pendingCR = c == u'\r';
        out.append(pendingCR ? QChar(u'\n') : c);
    }
    return out;
}

} // namespace qelo
