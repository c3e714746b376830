#pragma once

#include "core/models.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>

namespace qelo {

// A list object that lives as long as its owner: cleared, filled and re-sorted in place, never
// replaced, so whatever holds it (a screen's view, a test) sees every later change.
template<typename Record>
class RecordListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    const Record &at(qsizetype i) const { return m_rows.at(i); }
    const QList<Record> &rows() const { return m_rows; }

    void clear()
    {
        if (m_rows.isEmpty())
            return;
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }

    void append(const Record &record)
    {
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
        m_rows.append(record);
        endInsertRows();
    }

    void assign(QList<Record> records)
    {
        beginResetModel();
        m_rows = std::move(records);
        endResetModel();
    }

    template<typename Less>
    void sortStable(Less less)
    {
        if (std::is_sorted(m_rows.cbegin(), m_rows.cend(), less))
            return;
        emit layoutAboutToBeChanged();
        std::stable_sort(m_rows.begin(), m_rows.end(), less);
        emit layoutChanged();
    }

protected:
    Record &mutableAt(qsizetype i) { return m_rows[i]; }
    void rowChanged(qsizetype i) { emit dataChanged(index(int(i)), index(int(i))); }

private:
    QList<Record> m_rows;
};

class CandidateList : public RecordListModel<ControllerCandidate> {
    Q_OBJECT
public:
    enum Role { IpRole = Qt::UserRole + 1, GatewayPortOpenRole, CandidateRole, NameRole };
    using RecordListModel::RecordListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool containsIp(const QString &ip) const;
    // The row of this address shows what a probe found there now: whether the gateway is
    // installed (the scan only saw whether its port answered), and the name the controller gives
    // itself. Without such a row nothing changes but the name kept for a later scan.
    void showFacts(const QString &ip, bool installed, const QString &ownName);
    // The row of this address shows the name the home's name server gives it, unless the
    // controller named itself at a check (that name wins). Whether anything changed.
    bool showNameServersName(const QString &ip, const QString &name);
    // The name the controller at this address gave itself at a check in this run, if any: a later
    // scan's row shows it at once.
    QString ownNameOf(const QString &ip) const { return m_ownNames.value(ip); }

private:
    QHash<QString, QString> m_ownNames;
};

class StepList : public RecordListModel<ProgressStep> {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole, StateRole };
    using RecordListModel::RecordListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Every row with this key takes the state; no row with it, no change.
    void setState(const QString &key, RunStepState state);
    // Every row in state `from` takes state `to`.
    void replaceState(RunStepState from, RunStepState to);
    // The state of the first row with this key, if there is one.
    std::optional<RunStepState> stateOf(const QString &key) const;
};

} // namespace qelo
