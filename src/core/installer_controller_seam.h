#pragma once

#include "core/installer_controller.h"

namespace qelo {

// Test seam: puts an installer controller into a state that its own operations would reach,
// for tests of what follows from that state. Production code never includes this header.
class InstallerControllerSeam {
public:
    explicit InstallerControllerSeam(InstallerController &controller)
        : c(controller)
    {
    }

    // What only tests reach: listeners called synchronously, in registration order, after each
    // group of changes (the screens bind to the `changed` signal instead), whether the controller
    // was disposed, its SSH runner and scanner (to point them at test keys, ports and networks),
    // and the candidate the user chose.
    InstallerController::ListenerId addListener(InstallerController::Listener listener)
    {
        return c._addListener(std::move(listener));
    }
    void removeListener(InstallerController::ListenerId id) { c._removeListener(id); }
    bool isDisposed() const { return c.m_disposed; }
    SshRunner *runner() const { return c.m_runner; }
    ControllerScanner *scanner() const { return c.m_scanner; }
    const std::optional<ControllerCandidate> &selected() const { return c.m_selected; }

    void setPage(InstallerPage page) { c.m_page = page; }
    void setSelected(std::optional<ControllerCandidate> selected) { c.m_selected = std::move(selected); }
    void setInfo(std::optional<ControllerInfo> info) { c.m_info = std::move(info); }
    void setResult(std::optional<OperationResult> result) { c.m_result = std::move(result); }
    // A sentence of no known kind, or none.
    void setError(std::optional<QString> error)
    {
        c._clearError();
        c.m_error = std::move(error);
    }
    // As a failure of this error shows it.
    void setError(const QeloError &error) { c._showError(error); }
    // A log that extends the one there is its output growing; any other starts it afresh.
    void setLog(const QString &log)
    {
        const QString now = c.m_log.toString();
        if (!now.isEmpty() && log.startsWith(now))
            c.m_log.append(QStringView(log).sliced(now.size()));
        else
            c.m_log.restart(log);
    }
    // A log that holds at most `limit` characters, empty, so that a test reaches its limit soon.
    void setLogLimit(qsizetype limit) { c.m_log = EngineeringLog(limit); }
    // As a run's output callback does: the piece is added in place, nothing notified.
    void appendLog(const QString &piece) { c.m_log.append(piece); }
    // As a running operation takes a piece of its script's output.
    void takeOutput(const QString &piece) { c._takeOutput(piece); }
    // As the markers in a piece of output move the rows, without the log or a notification.
    void consume(const QString &piece) { c._consume(piece); }
    void setStep(const QString &key, RunStepState state) { c._setStep(key, state); }
    // The whole report of the last operation as it would be saved now: its head and the log.
    QString report(InstallerOperation operation, bool success, const QString &message) const
    {
        return c._reportHead(operation, success, message) + c.m_log.toString();
    }
    // As a refusal of the factory password by the target controller, or none yet.
    void setNeedsPassword(bool needed)
    {
        c.m_needsPassword = needed;
        if (needed)
            c.m_factoryRefused.insert(c._factoryKey());
        else
            c.m_factoryRefused.remove(c._factoryKey());
    }
    // As a refusal of the factory password by the controller at host and port.
    void refuseFactoryPassword(const QString &host, int port)
    {
        c.m_factoryRefused.insert(host + QLatin1Char(':') + QString::number(port));
    }
    // As the controller puts a password of its own in the field (the factory one, or none).
    void replacePassword(const QString &text) { c._replacePassword(text); }
    void setBusy(bool busy) { c.m_busy = busy; }
    void setSlowToAnswer(bool slow) { c.m_slowToAnswer = slow; }
    void setReconnecting(bool reconnecting) { c.m_reconnecting = reconnecting; }
    void setRunOverdue(bool overdue) { c.m_runOverdue = overdue; }
    void setStoppingRun(bool stopping) { c.m_stoppingRun = stopping; }
    void setReinstalling(bool reinstalling) { c.m_reinstalling = reinstalling; }
    void setRunningOperation(std::optional<InstallerOperation> operation) { c.m_runningOperation = operation; }
    void setRunAgeAtStart(qint64 seconds) { c.m_runAgeAtStart = seconds; }
    void setCloud(std::optional<QString> version, std::optional<QString> revision)
    {
        c.m_cloudVersion = std::move(version);
        c.m_cloudRevision = std::move(revision);
    }
    void setScan(bool scanning, bool finished, int checked, int total)
    {
        c.m_scanning = scanning;
        c.m_scanFinished = finished;
        c.m_scanChecked = checked;
        c.m_scanTotal = total;
    }
    void setSteps(QList<ProgressStep> steps) { c.m_steps->assign(std::move(steps)); }
    void notify() { c._notify(); }
    QCoro::Task<> loadCloudVersion() { return c._loadCloudVersion(); }

private:
    InstallerController &c;
};

} // namespace qelo
