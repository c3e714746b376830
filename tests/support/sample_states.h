#pragma once

// Sample installer states for the screens' tests (and the report's, in user_texts_test), put in
// through the seam as the real operations would leave them.

#include "core/host_key_store.h"
#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/ssh_runner.h"

#include <QDateTime>

namespace qelo::test::samples {

inline BackupEntry backup(const QString &name, const QDateTime &modified, qint64 sizeBytes)
{
    return BackupEntry{name, modified, sizeBytes};
}

// A controller with a healthy gateway, an older revision than the cloud's and three backups.
inline ControllerInfo healthyInfo()
{
    ControllerInfo info;
    info.ip = QStringLiteral("192.168.0.220");
    info.hostname = QStringLiteral("wirenboard-AB12CD34");
    info.model = QStringLiteral("Wiren Board 8");
    info.serial = QStringLiteral("AB12CD34");
    info.wbVersion = QStringLiteral("wb-2407");
    info.gatewayInstalled = true;
    info.gatewayActive = true;
    info.gatewayHealthy = true;
    info.gatewayVersion = QStringLiteral("1.8.2");
    info.gatewayRevision = QStringLiteral("3f9c2a7d41e0");
    info.mqttActive = true;
    info.sprutFound = false;
    info.backupCount = 3;
    info.backupLatest = QStringLiteral("qelo-manual-20250305-0907.tgz");
    info.backups = {
        backup(QStringLiteral("qelo-manual-20250305-0907.tgz"), QDateTime(QDate(2025, 3, 5), QTime(9, 7)), 5'505'024),
        backup(QStringLiteral("qelo-before-update-20241231-2359.tgz"), QDateTime(QDate(2024, 12, 31), QTime(23, 59)),
               262'144),
        backup(QStringLiteral("qelo-gateway-before-remove.tgz"), QDateTime(QDate(2024, 11, 2), QTime(18, 30)),
               48'234'496),
    };
    info.freeDisk = QStringLiteral("1.2 ГБ");
    info.lanIp = QStringLiteral("192.168.0.220");
    return info;
}

// A clean controller: no gateway, MQTT not running.
inline ControllerInfo freshInfo()
{
    ControllerInfo info = healthyInfo();
    info.hostname = QStringLiteral("wirenboard-77QX01");
    info.serial = QStringLiteral("77QX01");
    info.gatewayInstalled = false;
    info.gatewayActive = false;
    info.gatewayHealthy = false;
    info.gatewayVersion = QStringLiteral("Не установлена");
    info.gatewayRevision.clear();
    info.mqttActive = false;
    info.sprutFound = true;
    info.backupCount = 0;
    info.backupLatest.clear();
    info.backups.clear();
    return info;
}

inline QList<ProgressStep> steps(std::initializer_list<RunStepState> states)
{
    static const QList<QPair<QString, QString>> rows = {
        {QStringLiteral("controller"), QStringLiteral("Подключаемся к контроллеру")},
        {QStringLiteral("download"), QStringLiteral("Скачиваем официальный установщик")},
        {QStringLiteral("backup"), QStringLiteral("Снимаем резервную копию")},
        {QStringLiteral("apply"), QStringLiteral("Обновляем QELO Gateway")},
        {QStringLiteral("verify"), QStringLiteral("Проверяем, что шлюз на связи")},
    };
    QList<ProgressStep> list;
    int i = 0;
    for (RunStepState state : states) {
        list.append(ProgressStep{rows.at(i).first, rows.at(i).second, state});
        ++i;
    }
    return list;
}

inline QString sampleLog(int extraLines = 0)
{
    QString log = QStringLiteral("Подключаемся к 192.168.0.220…\n"
                                 "QELO_STEP=backup\n"
                                 "Копия сохранена: /root/qelo-backups/qelo-before-update-20250305-0912.tgz\n"
                                 "QELO_STEP=update\n"
                                 "Скачиваем сборку 1.9.0 (rev 8d41c0e2)…\n");
    for (int i = 1; i <= extraLines; ++i)
        log += QStringLiteral("[%1] распаковка: gateway/lib/module-%2.so — готово\n")
                   .arg(i, 3, 10, QLatin1Char('0'))
                   .arg(i);
    return log;
}

inline QeloError hostKeyChangedError(const QString &host, int port)
{
    return HostKeyStore::changedKeyError(host, port);
}

} // namespace qelo::test::samples
