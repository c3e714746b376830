// The one table that turns an error's kind into the sentence the user reads.

#include "core/error_messages.h"
#include "core/host_key_store.h"
#include "core/installer_settings.h"

#include <gtest/gtest.h>

namespace qelo {
namespace {

const QString refusedLogin = QStringLiteral(
    "Контроллер не принял логин или пароль. Проверь пользователя (на новом контроллере это root) и пароль.");
const QString outdated =
    QStringLiteral("SSH-сервер контроллера предлагает только устаревшее шифрование, поэтому безопасно "
                   "подключиться нельзя. Обнови прошивку контроллера.");
const QString noAnswer = QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети.");
const QString refusedConnection =
    QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт.");
const QString unreachable = QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера.");

// Every kind of failure has its own sentence; the technical text never decides it.
TEST(ErrorMessages, EachKindHasItsOwnSentence)
{
    const QString vendorHost = QStringLiteral("download.example");
    const struct {
        ErrorKind kind;
        QString detail;
        QString message;
    } cases[] = {
        {ErrorKind::loginRefused, {}, refusedLogin},
        {ErrorKind::passwordLoginOff,
         {},
         QStringLiteral("На контроллере выключен вход по паролю, а ни один SSH-ключ этого компьютера не подошёл. "
                        "Включи на контроллере вход по паролю (PasswordAuthentication yes) или добавь ключ этого "
                        "компьютера в /root/.ssh/authorized_keys.")},
        {ErrorKind::secondFactorRequired,
         {},
         QStringLiteral("Пароль подошёл, но контроллер требует ещё и второй способ входа (SSH-ключ), а подходящего "
                        "ключа на этом компьютере нет. Добавь ключ этого компьютера на контроллер или оставь там "
                        "вход только по паролю.")},
        {ErrorKind::hostKeyChanged, {}, HostKeyStore::changedKeyMessage()},
        {ErrorKind::noCommonAlgorithm, {}, outdated},
        {ErrorKind::controllerUnreachable, {}, unreachable},
        {ErrorKind::controllerRefused, {}, refusedConnection},
        {ErrorKind::controllerSilent, {}, noAnswer},
        {ErrorKind::runLimit, {}, noAnswer},
        {ErrorKind::connectionLost,
         {},
         QStringLiteral("Связь с контроллером оборвалась. Проверь, что он включён и в той же сети.")},
        {ErrorKind::vendorUnreachable, vendorHost,
         QStringLiteral("Сайт download.example недоступен с этого компьютера, установщик не скачан. Проверь "
                        "подключение к интернету.")},
        {ErrorKind::vendorTimedOut, vendorHost,
         QStringLiteral("Сайт download.example не отдал установщик вовремя. Проверь подключение к интернету и "
                        "попробуй ещё раз.")},
        {ErrorKind::vendorStatus, QStringLiteral("404"),
         QStringLiteral("Официальный установщик недоступен (код 404).")},
        {ErrorKind::vendorCut, vendorHost,
         QStringLiteral("Установщик с download.example пришёл не целиком, запускать его нельзя.")},
        {ErrorKind::vendorNotInstaller, vendorHost, QStringLiteral("С download.example пришёл не установщик QELO.")},
        {ErrorKind::probeUnreadable,
         {},
         QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог.")},
        {ErrorKind::handshakeDropped,
         {},
         QStringLiteral("Контроллер оборвал соединение, не дав войти. Проверь, что он включён и в той же сети, и "
                        "попробуй ещё раз.")},
        {ErrorKind::runStopped, {}, QStringLiteral("Операцию остановили по твоей просьбе, не дав ей дойти до конца.")},
        {ErrorKind::runDiskFull,
         {},
         QStringLiteral("На контроллере кончилось место на диске, и операция не смогла дойти до конца. Освободи место "
                        "в /root и повтори.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        // Words that once chose the sentence ("refused", "timeout", "auth") change nothing now.
        const QeloError error(c.kind, QStringLiteral("Connection refused: timeout during auth"), c.detail);
        EXPECT_EQ(friendlySshError(error), c.message);
        EXPECT_FALSE(c.message.contains(QLatin1String("Bad state")));
        EXPECT_EQ(isAuthFailure(error), c.kind == ErrorKind::loginRefused);
    }
    // Only an error of no known kind shows its own text, with its letter case kept.
    EXPECT_EQ(friendlySshError(QeloError(QStringLiteral("Some ODD Error"))),
              QStringLiteral("Не удалось подключиться: Some ODD Error"));
    EXPECT_FALSE(isAuthFailure(QeloError(QStringLiteral("All authentication methods failed"))));
}

// A refused login names no password: the factory one is a setting that may hold a vendor's secret.
TEST(ErrorMessages, ARefusedLoginNamesNoPassword)
{
    const QString sentence =
        friendlySshError(QeloError(ErrorKind::loginRefused, QStringLiteral("All authentication methods failed")));
    EXPECT_EQ(sentence, refusedLogin);
    EXPECT_FALSE(sentence.contains(InstallerSettings().factoryPassword));
}

} // namespace
} // namespace qelo
