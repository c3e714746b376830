#include "core/https_fetch.h"

#include "core/connect_guard.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

#include <qcoro/qcoronetworkreply.h>

Q_LOGGING_CATEGORY(lcHttps, "qelo.https")

namespace qelo {

namespace {

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isCertificateError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

// Errors that only restate an HTTP status the server sent (4xx, 5xx): the transfer itself was
// whole. Every other error means the answer broke off or never came.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// What Qt may hold of a body before it is read here; the rest waits in the socket.
constexpr qint64 kReadBufferBytes = 64 * 1024;

} // namespace

QCoro::Task<HttpsAnswer> fetchOverHttps(QUrl url, std::chrono::milliseconds limit, QList<QSslCertificate> authorities,
                                        qint64 maxBodyBytes)
{
    HttpsAnswer answer;
    if (!isHttps(url)) {
        answer.failure = HttpsAnswer::Failure::insecure;
        answer.failedHost = url.host();
        co_return answer;
    }
    checkConnectAllowed(url.host());

    QNetworkRequest request(url);
    // Each redirect is looked at before it is followed: an HTTPS answer must never hand the
    // download over to a location without protection.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(authorities);
        request.setSslConfiguration(tls);
    }

    // A client of its own per request, released only after its reply has finished.
    auto *manager = new QNetworkAccessManager();
    QNetworkReply *reply = manager->get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    QUrl currentLocation = url;
    bool refusedRedirect = false;
    QByteArray body;
    bool tooLarge = false;
    // Each handler below that aborts does so last: the abort may finish the reply, and with it
    // this frame, before it returns.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl &target) {
        currentLocation = target;
        body.clear();
        if (!isHttps(target)) {
            refusedRedirect = true;
            reply->abort();
            return;
        }
        checkConnectAllowed(target.host());
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply] {
        // A redirect's own length says nothing about the answer's.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3)
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > maxBodyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // Takes what has arrived, one byte past the limit at most; true when that is too much.
    auto takeArrived = [&body, maxBodyBytes, reply] {
        const qint64 wanted = std::min(reply->bytesAvailable(), maxBodyBytes - body.size() + 1);
        if (wanted > 0)
            body += reply->read(wanted);
        return body.size() > maxBodyBytes;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply, takeArrived] {
        if (tooLarge || !takeArrived())
            return;
        body.clear();
        tooLarge = true;
        reply->abort();
    });
    bool timedOut = false;
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline->start(limit);

    co_await reply;
    deadline->stop();
    // The lambdas above point into this frame: nothing may call them once it has moved on.
    QObject::disconnect(reply, nullptr, reply, nullptr);
    if (!tooLarge && !refusedRedirect && !timedOut && takeArrived()) {
        body.clear();
        tooLarge = true;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (refusedRedirect) {
        answer.failure = HttpsAnswer::Failure::insecure;
        answer.failedHost = currentLocation.host();
    } else if (timedOut) {
        answer.failure = HttpsAnswer::Failure::timedOut;
    } else if (tooLarge) {
        answer.failure = HttpsAnswer::Failure::tooLarge;
    } else if (isCertificateError(error)) {
        answer.failure = HttpsAnswer::Failure::certificate;
        answer.failedHost = currentLocation.host();
    } else if (!status.isValid()) {
        answer.failure = HttpsAnswer::Failure::transport;
        answer.errorText = reply->errorString();
    } else {
        answer.status = status.toInt();
        answer.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
        // Qt finishes an answer that broke off mid-body as it finishes a whole one, status
        // included; only the error tells them apart.
        if (error != QNetworkReply::NoError && !isStatusError(error)) {
            answer.failure = HttpsAnswer::Failure::incomplete;
            answer.errorText = reply->errorString();
        } else {
            answer.body = std::move(body);
        }
    }
    if (answer.failure != HttpsAnswer::Failure::none)
        qCInfo(lcHttps) << "GET" << url.toDisplayString() << "failed:" << int(answer.failure) << reply->errorString();
    reply->deleteLater();
    manager->deleteLater();
    co_return answer;
}

} // namespace qelo
