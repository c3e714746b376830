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

// The GET of `url`, with `authorities` trusted beside the system's.
QNetworkRequest requestFor(const QUrl &url, const QList<QSslCertificate> &authorities)
{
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
    return request;
}

// One reply on its way: each redirect checked, each answer's head judged, its body taken in as
// it arrives; once the reply has finished, what it came to. Each step that aborts the reply does
// so last: the abort may finish the reply, and with it the frame that holds this, before it
// returns.
class Transfer {
public:
    Transfer(QNetworkReply *reply, const QUrl &url, qint64 maxBodyBytes)
        : m_reply(reply)
        , m_location(url)
        , m_maxBodyBytes(maxBodyBytes)
    {
    }

    // Follows the reply's signals until stopWatching; gives the reply up after `limit`.
    void watch(std::chrono::milliseconds limit)
    {
        QObject::connect(m_reply, &QNetworkReply::redirected, m_reply,
                         [this](const QUrl &target) { onRedirected(target); });
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] { onHead(); });
        QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { onArrived(); });
        m_deadline = new QTimer(m_reply);
        m_deadline->setSingleShot(true);
        QObject::connect(m_deadline, &QTimer::timeout, m_reply, [this] {
            m_timedOut = true;
            m_reply->abort();
        });
        m_deadline->start(limit);
    }

    // The steps above point at this: nothing may call them once it is gone.
    void stopWatching()
    {
        m_deadline->stop();
        QObject::disconnect(m_reply, nullptr, m_reply, nullptr);
    }

    // What the finished reply came to.
    HttpsAnswer answer();
    // The reason of a failure, for the log.
    QString failureText() const { return m_notWhole.isEmpty() ? m_reply->errorString() : m_notWhole; }

private:
    void onRedirected(const QUrl &target)
    {
        m_location = target;
        m_awaitingHead = true;
        m_body.clear();
        if (!isHttps(target)) {
            m_refusedRedirect = true;
            m_reply->abort();
            return;
        }
        checkConnectAllowed(target.host());
        emit m_reply->redirectAllowed();
    }

    void onHead()
    {
        if (!m_awaitingHead)
            return;
        m_awaitingHead = false;
        m_body.clear();
        m_decoder.emplace(m_reply->rawHeader("Content-Encoding"));
        // A redirect's own head says nothing about the answer's.
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3)
            return;
        const std::optional<qint64> announced = announcedLength(*m_reply);
        if (!m_decoder->inflates() && announced && *announced > m_maxBodyBytes) {
            m_tooLarge = true;
            m_reply->abort();
            return;
        }
        if (const std::optional<QString> why = unshownEnd(*m_reply)) {
            m_notWhole = *why;
            m_reply->abort();
            return;
        }
        if (!m_decoder->errorText().isEmpty()) {
            m_notWhole = m_decoder->errorText();
            m_reply->abort();
        }
    }

    void onArrived()
    {
        if (m_tooLarge || !m_notWhole.isEmpty() || !refuseFor(takeArrived()))
            return;
        m_reply->abort();
    }

    // Takes what has arrived into the body, decoded.
    BodyDecoder::Outcome takeArrived()
    {
        if (!m_decoder)
            m_decoder.emplace(QByteArray());
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray coded = m_reply->read(kReadBufferBytes);
            if (coded.isEmpty())
                break;
            if (const auto outcome = m_decoder->take(coded, m_body, m_maxBodyBytes);
                outcome != BodyDecoder::Outcome::ok)
                return outcome;
        }
        return BodyDecoder::Outcome::ok;
    }

    // Marks the body refused for what taking it came to; true when that ends the transfer.
    bool refuseFor(BodyDecoder::Outcome outcome)
    {
        if (outcome == BodyDecoder::Outcome::overLimit) {
            m_body.clear();
            m_tooLarge = true;
        } else if (outcome == BodyDecoder::Outcome::failed) {
            m_notWhole = m_decoder->errorText();
        }
        return outcome != BodyDecoder::Outcome::ok;
    }

    // Whether the transfer ended well, the rest of its body taken in and judged whole or not.
    bool transferEnded(const QVariant &status);

    QNetworkReply *m_reply;
    QTimer *m_deadline = nullptr;
    QUrl m_location; // the current one, after the redirects followed so far
    qint64 m_maxBodyBytes;
    bool m_refusedRedirect = false;
    bool m_awaitingHead = true; // the next head is that of a new answer
    std::optional<BodyDecoder> m_decoder; // of the current answer, from its head
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_timedOut = false;
    QString m_notWhole; // why the body cannot count as whole, though its transfer may have ended well
};

bool Transfer::transferEnded(const QVariant &status)
{
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool ended = !m_refusedRedirect && !m_timedOut && !m_tooLarge && m_notWhole.isEmpty() && status.isValid()
        && (error == QNetworkReply::NoError || restatesStatus(status.toInt(), error));
    if (ended && !refuseFor(takeArrived()) && !refuseFor(m_decoder->finish())) {
        // A redirect that was not followed is the answer, and its head was not looked at yet.
        if (const std::optional<QString> why = unshownEnd(*m_reply))
            m_notWhole = *why;
    }
    return ended;
}

HttpsAnswer Transfer::answer()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool ended = transferEnded(status);
    HttpsAnswer answer;
    if (m_refusedRedirect) {
        answer.failure = HttpsAnswer::Failure::insecure;
        answer.failedHost = m_location.host();
    } else if (m_timedOut) {
        answer.failure = HttpsAnswer::Failure::timedOut;
    } else if (m_tooLarge) {
        answer.failure = HttpsAnswer::Failure::tooLarge;
    } else if (isCertificateError(m_reply->error())) {
        answer.failure = HttpsAnswer::Failure::certificate;
        answer.failedHost = m_location.host();
    } else if (!status.isValid()) {
        answer.failure = HttpsAnswer::Failure::transport;
        answer.errorText = m_reply->errorString();
    } else {
        answer.status = status.toInt();
        answer.contentType = QString::fromLatin1(m_reply->rawHeader("Content-Type"));
        if (!m_notWhole.isEmpty()) {
            answer.failure = HttpsAnswer::Failure::incomplete;
            answer.errorText = m_notWhole;
        } else if (!ended) {
            // Qt finishes an answer that broke off mid-body as it finishes a whole one, status
            // included; only the error tells them apart.
            answer.failure = HttpsAnswer::Failure::incomplete;
            answer.errorText = m_reply->errorString();
        } else {
            answer.body = std::move(m_body);
        }
    }
    return answer;
}

} // namespace

QCoro::Task<HttpsAnswer> fetchOverHttps(QUrl url, std::chrono::milliseconds limit, QList<QSslCertificate> authorities,
                                        qint64 maxBodyBytes)
{
    if (!isHttps(url)) {
        HttpsAnswer answer;
        answer.failure = HttpsAnswer::Failure::insecure;
        answer.failedHost = url.host();
        co_return answer;
    }
    checkConnectAllowed(url.host());

    // A client of its own per request, released only after its reply has finished.
    auto *manager = new QNetworkAccessManager();
    QNetworkReply *reply = manager->get(requestFor(url, authorities));
    reply->setReadBufferSize(kReadBufferBytes);
    Transfer transfer(reply, url, maxBodyBytes);
    transfer.watch(limit);
    co_await reply;
    transfer.stopWatching();

    HttpsAnswer answer = transfer.answer();
    if (answer.failure != HttpsAnswer::Failure::none)
        qCInfo(lcHttps) << "GET" << url.toDisplayString() << "failed:" << int(answer.failure) << transfer.failureText();
    reply->deleteLater();
    manager->deleteLater();
    co_return answer;
}

} // namespace qelo
