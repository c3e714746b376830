#include "core/https_fetch.h"

#include "core/connect_guard.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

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

} // namespace

QCoro::Task<HttpsAnswer> fetchOverHttps(QUrl url, std::chrono::milliseconds limit, QList<QSslCertificate> authorities)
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
    QUrl currentLocation = url;
    bool refusedRedirect = false;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl &target) {
        currentLocation = target;
        if (!isHttps(target)) {
            refusedRedirect = true;
            reply->abort();
            return;
        }
        checkConnectAllowed(target.host());
        emit reply->redirectAllowed();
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

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (refusedRedirect) {
        answer.failure = HttpsAnswer::Failure::insecure;
        answer.failedHost = currentLocation.host();
    } else if (timedOut) {
        answer.failure = HttpsAnswer::Failure::timedOut;
    } else if (isCertificateError(reply->error())) {
        answer.failure = HttpsAnswer::Failure::certificate;
        answer.failedHost = currentLocation.host();
    } else if (!status.isValid()) {
        answer.failure = HttpsAnswer::Failure::transport;
        answer.errorText = reply->errorString();
    } else {
        answer.status = status.toInt();
        answer.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
        answer.body = reply->readAll();
    }
    if (answer.failure != HttpsAnswer::Failure::none)
        qCInfo(lcHttps) << "GET" << url.toDisplayString() << "failed:" << int(answer.failure) << reply->errorString();
    reply->deleteLater();
    manager->deleteLater();
    co_return answer;
}

} // namespace qelo
