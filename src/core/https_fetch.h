#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace qelo {

// What one GET over HTTPS came to.
struct HttpsAnswer {
    enum class Failure {
        none, // an HTTP answer arrived: status, content type and body are set
        insecure, // the location, or one it redirected to, is not HTTPS
        certificate, // the server's certificate did not pass verification
        timedOut, // the whole answer did not arrive within the limit
        transport, // anything else that kept an answer from arriving
        incomplete, // the status came, the body broke off, cannot show that it is whole, or
                    // cannot be decoded: status and content type are set, the body is not kept
        tooLarge, // the body is, or was announced to be, larger than the limit
    };
    Failure failure = Failure::none;
    QString failedHost; // the host of the location that failed (insecure, certificate)
    QString errorText; // the network layer's own words, or why the body is not whole (transport,
                       // incomplete)
    int status = 0;
    QString contentType;
    QByteArray body;
};

// GET `url` with every redirect checked: only HTTPS locations with a verified certificate are
// followed. `authorities` are trusted in addition to the system's. The request, body included,
// must end within `limit`, and the body may hold at most `maxBodyBytes` once decoded (a gzip
// body is inflated): a larger one is given up as soon as its length is announced or counted,
// and never held beyond the limit. A body counts only when it is shown whole: its transfer
// ended without an error, its end was marked (HTTP/2, a Content-Length or the last chunk, not
// just the connection's close), and a compressed stream reached its end with its check sums
// right. Never throws; every failure is in the answer.
QCoro::Task<HttpsAnswer> fetchOverHttps(QUrl url, std::chrono::milliseconds limit, QList<QSslCertificate> authorities,
                                        qint64 maxBodyBytes);

} // namespace qelo
