#pragma once

// The libssh side of one SSH run. It works on a thread of its own and hands every piece of
// output, and last the outcome, back to the thread that started it.

#include "core/errors.h"
#include "core/platform_socket.h"
#include "core/ssh_command.h"
#include "core/utf8_stream_decoder.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace qelo {

struct InboxLink;

using SshRunOutcome = std::variant<int, QeloError>; // the exit status, or the error

// Everything one run needs, shared by the calling side and its worker.
struct SshRunJob {
    // Fixed before the worker starts.
    QString host;
    int port = 0;
    QString username;
    QByteArray password; // wiped by the worker once used, and at the latest when the job goes
    QByteArray script;
    QString command;
    std::chrono::milliseconds connectTimeout{};
    std::chrono::milliseconds setupTimeout{};
    std::chrono::milliseconds timeout{};
    std::chrono::milliseconds drainLimit{};
    std::chrono::milliseconds pollSlice{};
    std::chrono::milliseconds teardownLimit{};
    std::chrono::milliseconds hostKeyLockWait{};
    platform::DeadPeerWatch deadPeerWatch{};
    std::optional<platform::DeadPeerWatch> runningWatch; // from the command's start on
    QString keyFolder; // where the user's own default identity files lie
    QString knownHostsPath;
    std::shared_ptr<std::atomic<bool>> runnerGone;
    std::shared_ptr<std::atomic<bool>> cancel; // may be null
    std::shared_ptr<InboxLink> inbox;

    // Pieces of output on their way to the calling thread, as bytes, in order of arrival, with
    // the stream each came on; a delivery is posted when the first of them arrives.
    struct Piece {
        SshStream stream = SshStream::output;
        QByteArray bytes;
        std::function<void()> prepared; // what `prepare` made of them, instead of the bytes
        qsizetype size = 0; // of the bytes as they came
    };
    // Set: called on the worker's thread for each piece (SshCommand::prepare).
    std::function<std::function<void()>(SshStream stream, const QByteArray &piece)> prepare;
    std::mutex piecesLock;
    std::deque<Piece> pieces;
    bool deliveryPosted = false;

    // Touched only on the calling thread.
    SshOutputCallback onOutput;
    std::function<void(SshStream stream, const QByteArray &piece)> onBytes; // set: raw pieces, nothing decoded
    // Each stream's decoder and its text so far.
    struct StreamText {
        Utf8StreamDecoder decoder;
        QString text;
    };
    StreamText output;
    StreamText errors;
    StreamText &textOf(SshStream stream) { return stream == SshStream::output ? output : errors; }
    std::optional<SshRunOutcome> outcome;
    std::coroutine_handle<> waiter;

    // The runner is gone, or the application is closing.
    bool abandoned() const;
    bool cancelled() const { return cancel && cancel->load(); }

    // On the calling thread: decodes pieces that have arrived and hands each on (to the result
    // and to onOutput), in order, about a megabyte a turn of the event loop, or all of them; true
    // when some are still waiting. At the end, finishOutputs hands on all that is left.
    bool takeArrivedPieces(bool all = false);
    void finishOutputs();
    void handOn(SshStream stream, const QString &text);
    void handOnBytes(SshStream stream, const QByteArray &bytes);
    void handOnPrepared(const std::function<void()> &work);

    ~SshRunJob();
};

// How many times the runs of this process have waited for their connection, all together. A
// test tells a wait from a spin by it: a waiting run takes a few turns per second.
quint64 sshRunWaitTurns();

// The receiver of this thread's deliveries; it lives as long as the thread.
std::shared_ptr<InboxLink> inboxOfThisThread();

// The error of a failed TCP connection attempt: refused, unreachable and timed-out attempts each
// of their own kind.
QeloError connectFailure(int systemError, const QString &host, int port);

// Starts the run on a thread of its own. Throws a QeloError when no thread can be started.
void startSshRunWorker(const std::shared_ptr<SshRunJob> &job);

} // namespace qelo
