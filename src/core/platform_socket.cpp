#include "core/platform_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qelo::platform {

int openNonBlockingSocket(int family, int type, int protocol)
{
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

void sendSmallPacketsAtOnce(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void watchForDeadPeer(int fd, const DeadPeerWatch &watch)
{
    const int on = 1;
    const int quietSeconds = int(watch.quietBeforeProbes.count());
    const int betweenSeconds = int(watch.betweenProbes.count());
    const int probes = watch.unansweredProbes;
    const unsigned int unacknowledgedMs = static_cast<unsigned int>(watch.unacknowledgedData.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &quietSeconds, sizeof quietSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &betweenSeconds, sizeof betweenSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
}

} // namespace qelo::platform
