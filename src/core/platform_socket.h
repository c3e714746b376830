#pragma once

// Socket settings that each system spells its own way, for the SSH runner's TCP connection.
// The numbers are the runner's; how a system is told them lives here.

#include <chrono>

namespace qelo::platform {

// A stream socket for one connection attempt: non-blocking (libssh must never block on it) and
// not handed down to programs this process starts. -1, with errno set, when none can be had.
int openNonBlockingSocket(int family, int type, int protocol);

// The handshake's small packets go out at once instead of waiting for Nagle's algorithm.
void sendSmallPacketsAtOnce(int fd);

// How a connection whose peer vanished without a word (its cable pulled, its power gone) is
// noticed: probes after a quiet while, and a limit for data that stays unacknowledged.
struct DeadPeerWatch {
    std::chrono::seconds quietBeforeProbes;
    std::chrono::seconds betweenProbes;
    int unansweredProbes;
    std::chrono::milliseconds unacknowledgedData;
};

// Best effort: a setting the system refuses leaves the connection as it was.
void watchForDeadPeer(int fd, const DeadPeerWatch &watch);

} // namespace qelo::platform
