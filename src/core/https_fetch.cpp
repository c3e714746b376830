#include "core/https_fetch.h"

#include "core/connect_guard.h"
#include "core/https_fetch_decoder.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <optional>

#include <qcoro/qcoronetworkreply.h>

Q_LOGGING_CATEGORY(lcHttps, "qelo.https", QtWarningMsg)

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

// Qt turns a 4xx or 5xx status into an error of its own, which only restates what the server
// said: the transfer itself may have been whole. Any other error, and any error with another
// status (a 200 whose content Qt could not read among them), means the answer broke off or
// could not be read.
bool restatesStatus(int status, QNetworkReply::NetworkError error)
{
    if (status < 400 || status > 599)
        return false;
    switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError: // 400, 418
    case QNetworkReply::AuthenticationRequiredError: // 401
    case QNetworkReply::ContentAccessDenied: // 403
    case QNetworkReply::ContentNotFoundError: // 404
    case QNetworkReply::ContentOperationNotPermittedError: // 405
    case QNetworkReply::ProxyAuthenticationRequiredError: // 407
    case QNetworkReply::ContentConflictError: // 409
    case QNetworkReply::ContentGoneError: // 410
    case QNetworkReply::UnknownContentError: // any other 4xx
    case QNetworkReply::InternalServerError: // 500
    case QNetworkReply::OperationNotImplementedError: // 501
    case QNetworkReply::ServiceUnavailableError: // 503
    case QNetworkReply::UnknownServerError: // any other 5xx
        return true;
    default:
        return false;
    }
}

// The length the answer's Content-Length announces. Copies of the header arrive joined by
// commas; they count only when all of them name the same length.
std::optional<qint64> announcedLength(const QNetworkReply &reply)
{
    const QByteArray header = reply.rawHeader("Content-Length");
    if (header.isEmpty())
        return std::nullopt;
    std::optional<qint64> length;
    for (const QByteArray &copy : header.split(',')) {
        const QByteArray digits = copy.trimmed();
        // 18 digits stay within qint64.
        if (digits.isEmpty() || digits.size() > 18
            || !std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const qint64 value = digits.toLongLong();
        if (length && *length != value)
            return std::nullopt;
        length = value;
    }
    return length;
}

// Why the answer cannot show where its body ends, if it cannot. HTTP/2 marks the end of every
// stream; HTTP/1.x needs a Content-Length or the chunked transfer coding (with its last chunk,
// which Qt checks). Without either, only the closing of the connection ends the body, and a
// connection cut mid-body ends it just the same: Qt then reports no error at all.
std::optional<QString> unshownEnd(const QNetworkReply &reply)
{
    if (reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        return std::nullopt;
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status / 100 == 1 || status == 204 || status == 304)
        return std::nullopt; // these never have a body
    if (reply.hasRawHeader("Transfer-Encoding")) {
        const QByteArray codings = reply.rawHeader("Transfer-Encoding");
        if (codings.trimmed().compare("chunked", Qt::CaseInsensitive) == 0)
            return std::nullopt;
        // Qt takes chunks wherever "chunked" appears, and undoes no other transfer coding.
        return QStringLiteral("the answer's transfer coding \"%1\" is not plain chunked")
            .arg(QString::fromLatin1(codings));
    }
    if (!reply.hasRawHeader("Content-Length"))
        return QStringLiteral("the answer tells neither its length nor its chunks: only the connection's end ends "
                              "it, so a cut one cannot be told from a whole one");
    if (!announcedLength(reply))
        return QStringLiteral("the answer's Content-Length \"%1\" is no single length")
            .arg(QString::fromLatin1(reply.rawHeader("Content-Length")));
    return std::nullopt;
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
    // Asked for here, a compressed body reaches this code as it was sent and is inflated below.
    // Qt's own inflating takes a gzip stream that stops short as a whole body, and gives up on
    // a body past its safety threshold that is still well within the limit here.
    request.setRawHeader("Accept-Encoding", "gzip");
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
    bool awaitingHead = true; // the next head is that of a new answer
    std::optional<BodyDecoder> decoder; // of the current answer, from its head
    QByteArray body;
    bool tooLarge = false;
    QString notWhole; // why the body cannot count as whole, though its transfer may have ended well
    // Each handler below that aborts does so last: the abort may finish the reply, and with it
    // this frame, before it returns.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl &target) {
        currentLocation = target;
        awaitingHead = true;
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
        if (!awaitingHead)
            return;
        awaitingHead = false;
        body.clear();
        decoder.emplace(reply->rawHeader("Content-Encoding"));
        // A redirect's own head says nothing about the answer's.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3)
            return;
        const std::optional<qint64> announced = announcedLength(*reply);
        if (!decoder->inflates() && announced && *announced > maxBodyBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        if (const std::optional<QString> why = unshownEnd(*reply)) {
            notWhole = *why;
            reply->abort();
            return;
        }
        if (!decoder->errorText().isEmpty()) {
            notWhole = decoder->errorText();
            reply->abort();
        }
    });
    // Takes what has arrived into the body, decoded.
    auto takeArrived = [&decoder, &body, maxBodyBytes, reply] {
        if (!decoder)
            decoder.emplace(QByteArray());
        while (reply->bytesAvailable() > 0) {
            const QByteArray coded = reply->read(kReadBufferBytes);
            if (coded.isEmpty())
                break;
            if (const auto outcome = decoder->take(coded, body, maxBodyBytes); outcome != BodyDecoder::Outcome::ok)
                return outcome;
        }
        return BodyDecoder::Outcome::ok;
    };
    // Marks the body refused for what taking it came to; true when that ends the transfer.
    auto refuseFor = [&](BodyDecoder::Outcome outcome) {
        if (outcome == BodyDecoder::Outcome::overLimit) {
            body.clear();
            tooLarge = true;
        } else if (outcome == BodyDecoder::Outcome::failed) {
            notWhole = decoder->errorText();
        }
        return outcome != BodyDecoder::Outcome::ok;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply, takeArrived, refuseFor] {
        if (tooLarge || !notWhole.isEmpty() || !refuseFor(takeArrived()))
            return;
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

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool transferEnded = !refusedRedirect && !timedOut && !tooLarge && notWhole.isEmpty() && status.isValid()
        && (error == QNetworkReply::NoError || restatesStatus(status.toInt(), error));
    if (transferEnded && !refuseFor(takeArrived()) && !refuseFor(decoder->finish())) {
        // A redirect that was not followed is the answer, and its head was not looked at yet.
        if (const std::optional<QString> why = unshownEnd(*reply))
            notWhole = *why;
    }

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
        if (!notWhole.isEmpty()) {
            answer.failure = HttpsAnswer::Failure::incomplete;
            answer.errorText = notWhole;
        } else if (!transferEnded) {
            // Qt finishes an answer that broke off mid-body as it finishes a whole one, status
            // included; only the error tells them apart.
            answer.failure = HttpsAnswer::Failure::incomplete;
            answer.errorText = reply->errorString();
        } else {
            answer.body = std::move(body);
        }
    }
    if (answer.failure != HttpsAnswer::Failure::none)
        qCInfo(lcHttps) << "GET" << url.toDisplayString() << "failed:" << int(answer.failure)
                        << (notWhole.isEmpty() ? reply->errorString() : notWhole);
    reply->deleteLater();
    manager->deleteLater();
    co_return answer;
}

} // namespace qelo
