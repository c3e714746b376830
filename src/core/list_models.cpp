#include "core/list_models.h"

namespace qelo {

QVariant CandidateList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ControllerCandidate &c = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case IpRole:
        return c.ip;
    case GatewayPortOpenRole:
        return c.gatewayPortOpen;
    case CandidateRole:
        return QVariant::fromValue(c);
    case NameRole:
        return c.name;
    default:
        return {};
    }
}

QHash<int, QByteArray> CandidateList::roleNames() const
{
    return {{IpRole, "ip"}, {GatewayPortOpenRole, "gatewayPortOpen"}, {CandidateRole, "candidate"}, {NameRole, "name"}};
}

bool CandidateList::containsIp(const QString &ip) const
{
    return std::any_of(rows().cbegin(), rows().cend(), [&](const ControllerCandidate &c) { return c.ip == ip; });
}

void CandidateList::showFacts(const QString &ip, bool installed, const QString &ownName)
{
    if (!ownName.isEmpty())
        m_ownNames.insert(ip, ownName);
    for (qsizetype i = 0; i < size(); ++i) {
        ControllerCandidate &row = mutableAt(i);
        if (row.ip != ip || (row.gatewayPortOpen == installed && (ownName.isEmpty() || row.name == ownName)))
            continue;
        row.gatewayPortOpen = installed;
        if (!ownName.isEmpty())
            row.name = ownName;
        rowChanged(i);
    }
}

bool CandidateList::showNameServersName(const QString &ip, const QString &name)
{
    if (name.isEmpty() || m_ownNames.contains(ip))
        return false;
    bool changed = false;
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i).ip == ip && at(i).name != name) {
            mutableAt(i).name = name;
            rowChanged(i);
            changed = true;
        }
    }
    return changed;
}

QVariant StepList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ProgressStep &s = at(index.row());
    switch (role) {
    case KeyRole:
        return s.key;
    case Qt::DisplayRole:
    case TitleRole:
        return s.title;
    case StateRole:
        return QVariant::fromValue(s.state);
    default:
        return {};
    }
}

QHash<int, QByteArray> StepList::roleNames() const
{
    return {{KeyRole, "key"}, {TitleRole, "title"}, {StateRole, "state"}};
}

void StepList::setState(const QString &key, RunStepState state)
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i).key == key && at(i).state != state) {
            mutableAt(i).state = state;
            rowChanged(i);
        }
    }
}

void StepList::replaceState(RunStepState from, RunStepState to)
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i).state == from) {
            mutableAt(i).state = to;
            rowChanged(i);
        }
    }
}

std::optional<RunStepState> StepList::stateOf(const QString &key) const
{
    for (const ProgressStep &s : rows()) {
        if (s.key == key)
            return s.state;
    }
    return std::nullopt;
}

} // namespace qelo
