#pragma once

// The libssh side of one SSH run. It works on a thread of its own and hands every piece of
// output, and last the outcome, back to the thread that started it.

#include "core/ssh_runner.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <variant>

namespace qelo {

struct InboxLink;

using SshRunOutcome = std::variant<int, QString>; // the exit status, or the text of the error

// Everything one run needs, shared by the calling side and its worker.
struct SshRunJob {
    // Fixed before the worker starts.
    QString host;
    int port = 0;
    QString username;
    QByteArray password;
    QByteArray script;
    QString command;
    std::chrono::milliseconds connectTimeout{};
    std::chrono::milliseconds setupTimeout{};
    std::chrono::milliseconds timeout{};
    QString knownHostsPath;
    std::shared_ptr<std::atomic<bool>> runnerGone;
    std::shared_ptr<InboxLink> inbox;

    // Touched only on the calling thread.
    SshRunner::OutputCallback onOutput;
    QString outputs[2]; // standard output, standard error
    std::optional<SshRunOutcome> outcome;
    std::coroutine_handle<> waiter;

    // The runner is gone, or the application is closing.
    bool abandoned() const;
};


// The receiver of this thread's deliveries; it lives as long as the thread.
std::shared_ptr<InboxLink> inboxOfThisThread();

// Starts the run on a thread of its own. Throws a QeloError when no thread can be started.
void startSshRunWorker(const std::shared_ptr<SshRunJob> &job);

} // namespace qelo
