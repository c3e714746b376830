#pragma once

// What one SSH run is asked to do and what it gives back: shared by the runner, its worker on its
// own thread and their callers.

#include "core/platform_socket.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qelo {

// The outcome of one finished SSH run. A non-zero exit code is an ordinary result.
struct SshResult {
    int exitCode = -1; // -1: the command ended without reporting a status
    QString stdout;
    QString stderr;
};

// The two output streams of a run.
enum class SshStream {
    output, // the command's standard output
    errors, // its standard error
};

// Receives every piece of a run's output, decoded, as it arrives (both streams, in their order).
using SshOutputCallback = std::function<void(const QString &piece)>;

// One remote command with its own standard input, for callers that need more than a script on
// `sh -s`: the raw output, split by stream, exactly as its bytes came.
struct SshCommand {
    QString command; // the remote command line, as the server's login shell reads it
    QByteArray input; // its standard input, sent whole, then the end of file
    // How long it may take once its input is sent; unset: the runner's own limit.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // Every piece of output as it arrived, with its stream, on the calling thread. The result's
    // outputs then stay empty: nothing is decoded.
    std::function<void(SshStream stream, const QByteArray &piece)> onBytes;
    // Set instead of onBytes: every piece of output goes to `prepare` first, on the run's own
    // thread, in order of arrival, and the work it gives back runs on the calling thread, in the
    // same order: costly work on a long stream (decoding, scanning) is done off the caller's
    // loop. `prepare` touches nothing that the calling thread uses while the run lasts.
    std::function<std::function<void()>(SshStream stream, const QByteArray &piece)> prepare;
    // Set: the caller's own limit for the TCP connection instead of the runner's.
    std::optional<std::chrono::milliseconds> connectTimeout = std::nullopt;
    // Set: once the input is sent, the connection is watched so instead of by the runner's own
    // watch. A long command that may print nothing for minutes notices a broken link soon when
    // the probes come early and often: the peer's kernel answers them, whatever its programs do,
    // and no process there wakes for them.
    std::optional<platform::DeadPeerWatch> deadPeerWatch = std::nullopt;
    // Set to true by the caller: the run stops soon and fails with ErrorKind::cancelled.
    std::shared_ptr<std::atomic<bool>> cancel = nullptr;
};

} // namespace qelo
