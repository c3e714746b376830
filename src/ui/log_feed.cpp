#include "ui/log_feed.h"

#include <QHash>

namespace qelo {

namespace {
constexpr qsizetype kSample = 256;
} // namespace

LogFeed::LogFeed(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(100);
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

void LogFeed::setView(LogTextView *view)
{
    if (m_view == view)
        return;
    m_view = view;
    emit viewChanged();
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

void LogFeed::_reset()
{
    m_shownSize = 0;
    m_shownHead.clear();
    m_shownTail.clear();
    m_dirty = true;
    if (m_view && m_view->length() > 0)
        m_view->clear();
}

void LogFeed::flush()
{
    m_timer.stop();
    if (!m_view || !m_controller || !m_dirty)
        return;
    m_dirty = false;

    const QString log = m_controller->log();
    const QStringView view(log);
    const bool continues = log.size() >= m_shownSize && view.left(m_shownHead.size()) == m_shownHead
        && view.mid(m_shownSize - m_shownTail.size(), m_shownTail.size()) == m_shownTail;
    bool changed = false;
    if (!continues) {
        _reset();
        m_dirty = false;
        changed = true;
    }
    if (log.size() > m_shownSize) {
        m_view->append(view.mid(m_shownSize).toString());
        m_shownSize = log.size();
        m_shownHead = view.left(kSample).toString();
        m_shownTail = view.right(kSample).toString();
        changed = true;
    }
    if (changed)
        emit fed();
}

} // namespace qelo
