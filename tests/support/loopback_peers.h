#pragma once

// Peers on loopback addresses for tests of connection attempts.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelo::test {

// A TCP listener that records what each accepted connection sent and whether it was closed.
class Listener {
public:
    Listener(const QString &ip, quint16 port)
    {
        m_listening = m_server.listen(QHostAddress(ip), port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *peer = m_server.nextPendingConnection()) {
                ++m_accepted;
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] { m_received += peer->readAll(); });
                QObject::connect(peer, &QTcpSocket::disconnected, peer, [this] { ++m_closed; });
                if (peer->state() != QAbstractSocket::ConnectedState)
                    ++m_closed;
            }
        });
    }
    bool listening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }
    int closed() const { return m_closed; }
    const QByteArray &received() const { return m_received; }

private:
    QTcpServer m_server;
    bool m_listening = false;
    int m_accepted = 0;
    int m_closed = 0;
    QByteArray m_received;
};

// A listener whose accept queue is full and never drained: the kernel drops every further SYN,
// so a connection attempt to it stays in flight until the attempt's own limit.
class SilentAddress {
public:
    SilentAddress(const QString &ip, quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (inet_pton(AF_INET, ip.toLatin1().constData(), &address.sin_addr) != 1)
            return;
        const auto *raw = reinterpret_cast<const sockaddr *>(&address);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, raw, sizeof address) != 0 || ::listen(m_listener, 0) != 0)
            return;
        // Port 0: the kernel's choice, which the filler must then connect to.
        socklen_t length = sizeof address;
        if (::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Backlog 0 holds one connection: this one fills it.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ready = m_filler >= 0 && ::connect(m_filler, raw, sizeof address) == 0;
    }
    ~SilentAddress()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentAddress(const SilentAddress &) = delete;
    SilentAddress &operator=(const SilentAddress &) = delete;
    bool ready() const { return m_ready; }
    quint16 port() const { return m_port; }

private:
    quint16 m_port = 0;
    int m_listener = -1;
    int m_filler = -1;
    bool m_ready = false;
};

// Passes each connection through to a server on 127.0.0.1, until the test cuts them all as if the
// network failed; or cuts each by itself once it has carried `upstreamBudget` bytes towards the
// server (a send that breaks off part-way). Connections made later pass again.
class CuttableRelay : public QObject {
public:
    explicit CuttableRelay(int targetPort, qint64 upstreamBudget = -1)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, targetPort, upstreamBudget] {
            QTcpSocket *client = m_server.nextPendingConnection();
            auto *upstream = new QTcpSocket(this);
            upstream->connectToHost(QHostAddress::LocalHost, quint16(targetPort));
            auto carried = std::make_shared<qint64>(0);
            connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, carried, upstreamBudget] {
                const QByteArray bytes = client->readAll();
                *carried += bytes.size();
                if (upstreamBudget >= 0 && *carried > upstreamBudget) {
                    ++m_cutByBudget;
                    client->abort();
                    upstream->abort();
                    return;
                }
                upstream->write(bytes);
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            m_sockets << client << upstream;
        });
    }
    int port() const { return m_server.serverPort(); }
    // Connections that passed their budget and were cut.
    int cutByBudget() const { return m_cutByBudget; }
    void cut()
    {
        for (const QPointer<QTcpSocket> &socket : m_sockets) {
            if (socket)
                socket->abort();
        }
    }

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_cutByBudget = 0;
};

} // namespace qelo::test
