// The credentials screen: subtitles and hints by state, the password field's identity, input
// boxes that write through without notifying, and the controls that start the check. Checks
// go to loopback addresses where nothing listens.

#include "support/ui_harness.h"

#include <QPointer>
#include <QSignalSpy>

namespace qelo::test {
namespace {

const QString kBusy = QStringLiteral("Пробуем зайти заводским паролем — обычно этого достаточно.");
const QString kOwnPassword = QStringLiteral(
    "Заводской пароль не подошёл — значит его меняли. Введи свой. Он используется для одного соединения и "
    "остаётся на этом компьютере: в облако он не отправляется.");
const QString kFactory = QStringLiteral(
    "Заводские данные Wiren Board — пользователь root и заводской пароль — уже подставлены. Пароль используется для "
    "одного соединения и остаётся на этом компьютере: в облако он не отправляется.");

class CredentialsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui.controller().setManualAddress(QStringLiteral("127.79.5.1"));
        ui.seam().setPage(InstallerPage::credentials);
        ui.notify();
    }
    UiHarness ui;
};

TEST_F(CredentialsPage, SubtitleHintAndCheckButtonByState)
{
    struct Case {
        const char *name;
        bool busy;
        bool needsPassword;
        const QString *subtitle;
        const char *hint;
        const char *checkLabel;
    };
    const Case cases[] = {
        {"factory password offered", false, false, &kFactory, "Подставлен заводской — менял, впиши свой",
         "Проверить контроллер"},
        {"own password asked", false, true, &kOwnPassword, "Заводской пароль не подошёл", "Проверить контроллер"},
        {"factory password tried", true, false, &kBusy, "Подставлен заводской — менял, впиши свой", "Проверяем…"},
        {"own password being checked", true, true, &kBusy, "Заводской пароль не подошёл", "Проверяем…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui.seam().setBusy(c.busy);
        ui.seam().setNeedsPassword(c.needsPassword);
        ui.notify();
        EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("Вход на контроллер 127.79.5.1"));
        EXPECT_EQ(ui.text(QStringLiteral("sectionSubtitle")), *c.subtitle);
        EXPECT_EQ(ui.text(QStringLiteral("passwordHint")), QString::fromUtf8(c.hint));
        EXPECT_EQ(ui.color(QStringLiteral("passwordHint")), palette::muted);
        EXPECT_EQ(ui.text(QStringLiteral("checkButton")), QString::fromUtf8(c.checkLabel));
        EXPECT_EQ(ui.enabled(QStringLiteral("checkButton")), !c.busy);
        EXPECT_TRUE(ui.enabled(QStringLiteral("backButton")));
    }
}

// A controller slow to let us in is said to be slow while the check waits, and only then.
TEST_F(CredentialsPage, ASlowControllerIsSaidToBeSlowWhileTheCheckWaits)
{
    const struct {
        bool busy;
        bool slow;
        bool shown;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "busy " << c.busy << ", slow " << c.slow);
        ui.seam().setBusy(c.busy);
        ui.seam().setSlowToAnswer(c.slow);
        ui.notify();
        EXPECT_EQ(ui.isShown(QStringLiteral("slowToAnswerNote")), c.shown);
        if (c.shown) {
            EXPECT_TRUE(
                ui.text(QStringLiteral("slowToAnswerNote")).startsWith(QStringLiteral("Контроллер долго пускает нас")));
        }
    }
}

TEST_F(CredentialsPage, FieldsShowTheControllerFieldsWithTheirLabels)
{
    struct Case {
        const char *field;
        const char *label;
        const char *text;
    };
    const Case cases[] = {{"usernameField", "Пользователь", "root"},
                          {"portField", "SSH-порт", "22"},
                          {"passwordField", "Пароль контроллера", "tulipcloud"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        QQuickItem *field = ui.require(QString::fromUtf8(c.field));
        EXPECT_EQ(field->property("label").toString(), QString::fromUtf8(c.label));
        EXPECT_EQ(UiHarness::textOf(field), QString::fromUtf8(c.text));
    }
    QQuickItem *password = ui.require(QStringLiteral("passwordField"));
    EXPECT_EQ(password->property("displayText").toString(), QStringLiteral("••••••••••"));
    // User two thirds, port one third of their row.
    const qreal user = ui.require(QStringLiteral("usernameField"))->width();
    const qreal port = ui.require(QStringLiteral("portField"))->width();
    EXPECT_NEAR(user / port, 2.0, 0.05);
}

TEST_F(CredentialsPage, TypingWritesEveryFieldWithoutNotifying)
{
    QSignalSpy changes(&ui.controller(), &InstallerController::changed);
    struct Case {
        const char *field;
        const char *typed;
        QString (InstallerController::*read)() const;
    };
    const Case cases[] = {{"usernameField", "admin", &InstallerController::username},
                          {"portField", "2222", &InstallerController::port},
                          {"passwordField", "секрет", &InstallerController::password}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        QQuickItem *field = ui.require(QString::fromUtf8(c.field));
        field->setProperty("text", QString());
        ui.type(field, QString::fromUtf8(c.typed));
        EXPECT_EQ((ui.controller().*c.read)(), QString::fromUtf8(c.typed));
    }
    EXPECT_EQ(changes.count(), 0);

    // A redraw (a scan still running behind this screen) loses nothing and keeps the fields.
    QPointer<QQuickItem> password = ui.require(QStringLiteral("passwordField"));
    ui.seam().setScan(true, false, 48, 254);
    ui.notify();
    EXPECT_EQ(ui.require(QStringLiteral("passwordField")), password.data());
    EXPECT_EQ(ui.text(QStringLiteral("passwordField")), QStringLiteral("секрет"));
    EXPECT_EQ(ui.text(QStringLiteral("usernameField")), QStringLiteral("admin"));
    EXPECT_EQ(ui.text(QStringLiteral("portField")), QStringLiteral("2222"));
}

TEST_F(CredentialsPage, PasswordFieldIsANewOneWhenThePasswordIsAsked)
{
    QPointer<QQuickItem> factoryField = ui.require(QStringLiteral("passwordField"));
    EXPECT_EQ(factoryField->property("identity").toString(), QStringLiteral("pwd-false"));
    factoryField->forceActiveFocus();
    factoryField->setProperty("cursorPosition", 3);

    // What the silent check does when the factory password is rejected.
    ui.seam().setNeedsPassword(true);
    ui.seam().replacePassword(QString());
    ui.notify();

    QQuickItem *ownField = ui.require(QStringLiteral("passwordField"));
    EXPECT_TRUE(factoryField.isNull() || !factoryField->isVisible());
    EXPECT_NE(ownField, factoryField.data());
    EXPECT_EQ(ownField->property("identity").toString(), QStringLiteral("pwd-true"));
    EXPECT_EQ(UiHarness::textOf(ownField), QString());
    EXPECT_EQ(ownField->property("cursorPosition").toInt(), 0);
    // The asking field takes the focus of its own accord: the next keystroke is the password.
    EXPECT_TRUE(ownField->hasActiveFocus());
    for (const QChar c : QStringLiteral("Дом-2024"))
        QTest::sendKeyEvent(QTest::Click, ui.window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    EXPECT_EQ(ui.controller().password(), QStringLiteral("Дом-2024"));

    // Back to the factory password (another controller): its field waits for no typing.
    ui.seam().setNeedsPassword(false);
    ui.seam().replacePassword(QStringLiteral("tulipcloud"));
    ui.notify();
    EXPECT_FALSE(ui.require(QStringLiteral("passwordField"))->hasActiveFocus());
}

// The eye shows what was typed (a Cyrillic password typed in the wrong layout is otherwise
// invisible) and hides it again; the password itself does not change.
TEST_F(CredentialsPage, TheEyeShowsAndHidesThePassword)
{
    QQuickItem *field = ui.require(QStringLiteral("passwordField"));
    field->setProperty("text", QString());
    QMetaObject::invokeMethod(field, "textEdited");
    ui.type(field, QStringLiteral("ljv"));
    QQuickItem *eye = ui.require(QStringLiteral("passwordRevealButton"));
    EXPECT_EQ(UiHarness::textOf(eye), QStringLiteral("Показать пароль"));
    EXPECT_EQ(field->property("echoMode").toInt(), 2); // TextInput.Password
    EXPECT_NE(field->property("displayText").toString(), UiHarness::textOf(field));

    ui.click(eye);
    EXPECT_EQ(field->property("echoMode").toInt(), 0); // TextInput.Normal
    EXPECT_EQ(field->property("displayText").toString(), QStringLiteral("ljv"));
    EXPECT_EQ(UiHarness::textOf(eye), QStringLiteral("Скрыть пароль"));

    ui.press(eye, Qt::Key_Space);
    EXPECT_EQ(field->property("echoMode").toInt(), 2);
    EXPECT_EQ(ui.controller().password(), QStringLiteral("ljv"));
    // The eye stays clear of the typed text.
    EXPECT_GE(eye->mapToItem(field, QPointF(0, 0)).x(), field->width() - field->property("rightPadding").toReal());
}

// The factory password is never shown: the box that holds it, also with typing added to it, has
// no eye and stays masked; the texts name it only as "заводской пароль".
TEST_F(CredentialsPage, TheFactoryPasswordIsNeverShown)
{
    QQuickItem *field = ui.require(QStringLiteral("passwordField"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("passwordRevealButton")));
    ui.type(field, QStringLiteral("ljv"));
    EXPECT_EQ(ui.controller().password(), QStringLiteral("tulipcloudljv"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("passwordRevealButton")));
    EXPECT_EQ(field->property("echoMode").toInt(), 2);

    for (bool needsPassword : {false, true}) {
        ui.seam().setNeedsPassword(needsPassword);
        ui.notify();
        for (const char *name : {"sectionSubtitle", "passwordHint"}) {
            EXPECT_FALSE(ui.text(QString::fromUtf8(name)).contains(QStringLiteral("tulipcloud"))) << name;
        }
    }
    // The controller puts the factory password in again (the next controller): no eye, masked,
    // whatever the user had revealed before.
    ui.seam().setNeedsPassword(false);
    ui.seam().replacePassword(QString());
    ui.notify();
    ui.type(ui.require(QStringLiteral("passwordField")), QStringLiteral("own"));
    ui.click(QStringLiteral("passwordRevealButton"));
    ui.seam().replacePassword(QStringLiteral("tulipcloud"));
    ui.notify();
    field = ui.require(QStringLiteral("passwordField"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("passwordRevealButton")));
    EXPECT_EQ(field->property("echoMode").toInt(), 2);
    EXPECT_EQ(field->property("displayText").toString(), QStringLiteral("••••••••••"));
}

TEST_F(CredentialsPage, EscapeGoesBackAsBackDoes)
{
    ui.require(QStringLiteral("usernameField"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    ui.settle();
    EXPECT_EQ(ui.controller().page(), InstallerPage::discovery);
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
}

// Counts the reads of the password property that the window makes: the property shadows the
// controller's own, with the same notification, so that the engine reads it through here.
class PasswordReadCounter : public InstallerController {
    Q_OBJECT
    Q_PROPERTY(QString password READ countedPassword WRITE setPassword NOTIFY passwordReplaced)

public:
    using InstallerController::InstallerController;
    QString countedPassword() const
    {
        ++m_reads;
        return password();
    }
    int reads() const { return m_reads; }

private:
    mutable int m_reads = 0;
};

// Each read of the controller's password is a copy of it that the controller cannot wipe: the box
// reads it when the screen opens and when the controller puts a password in, never on
// notifications of other things (a scan running behind the screen, a check's progress and log)
// while the user types.
TEST(CredentialsPasswordBox, ReadsThePasswordOnlyWhenTheScreenOpensOrTheControllerReplacesIt)
{
    const QMetaObject &real = InstallerController::staticMetaObject;
    const QMetaObject &counted = PasswordReadCounter::staticMetaObject;
    ASSERT_EQ(counted.property(counted.indexOfProperty("password")).notifySignal().methodSignature(),
              real.property(real.indexOfProperty("password")).notifySignal().methodSignature())
        << "the counter must notify as the controller does";

    PasswordReadCounter *counter = nullptr;
    UiHarness ui(std::nullopt, [&](const InstallerSettings &settings) {
        auto controller = std::make_unique<PasswordReadCounter>(settings);
        counter = controller.get();
        return controller;
    });
    EXPECT_EQ(counter->reads(), 0);
    ui.controller().setManualAddress(QStringLiteral("127.79.5.1"));
    ui.seam().setPage(InstallerPage::credentials);
    ui.notify();
    EXPECT_EQ(ui.text(QStringLiteral("passwordField")), QStringLiteral("tulipcloud"));
    const int atOpen = counter->reads();
    EXPECT_GT(atOpen, 0) << "the box read the password past the counter";

    QQuickItem *field = ui.require(QStringLiteral("passwordField"));
    field->setProperty("text", QString());
    ui.type(field, QStringLiteral("секрет"));
    EXPECT_EQ(ui.controller().password(), QStringLiteral("секрет"));
    for (int checked = 0; checked < 254; checked += 64) {
        ui.seam().setScan(true, false, checked, 254);
        ui.seam().appendLog(QStringLiteral("строка вывода\n"));
        ui.notify();
    }
    ui.seam().setBusy(true);
    ui.notify();
    ui.seam().setBusy(false);
    ui.notify();
    EXPECT_EQ(counter->reads(), atOpen);
    EXPECT_EQ(ui.text(QStringLiteral("passwordField")), QStringLiteral("секрет"));
    EXPECT_EQ(ui.controller().password(), QStringLiteral("секрет"));

    // The controller puts its own in, also the very one the box showed when it opened: the box
    // shows it, with the cursor after it.
    for (const QString &replacement : {QStringLiteral("tulipcloud"), QString()}) {
        SCOPED_TRACE(replacement.toStdString());
        const int before = counter->reads();
        ui.seam().replacePassword(replacement);
        ui.notify();
        EXPECT_GT(counter->reads(), before);
        QQuickItem *box = ui.require(QStringLiteral("passwordField"));
        EXPECT_EQ(UiHarness::textOf(box), replacement);
        EXPECT_EQ(box->property("cursorPosition").toInt(), replacement.size());
        ui.type(box, QStringLiteral("ещё"));
        EXPECT_EQ(ui.controller().password(), replacement + QStringLiteral("ещё"));
    }
}

TEST_F(CredentialsPage, EnterInThePasswordFieldChecksOnlyWhenNotBusy)
{
    ui.controller().setPort(QStringLiteral("1"));
    ui.seam().setBusy(true);
    ui.notify();
    ui.press(QStringLiteral("passwordField"), Qt::Key_Return);
    spinFor(200ms);
    EXPECT_TRUE(ui.controller().log().isEmpty());
    EXPECT_TRUE(ui.controller().busy());

    ui.seam().setBusy(false);
    ui.notify();
    ui.press(QStringLiteral("passwordField"), Qt::Key_Return);
    EXPECT_TRUE(ui.controller().log().startsWith(QStringLiteral("Подключаемся к 127.79.5.1")))
        << ui.controller().log().toStdString();
    ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 20s));
    ui.settle();
    EXPECT_TRUE(ui.isShown(QStringLiteral("_ErrorBanner")));
    EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
}

TEST_F(CredentialsPage, CheckButtonStartsAVisibleCheck)
{
    // What the screen shows at each notification, read after the screen has followed it.
    struct Seen {
        bool busy;
        QString label;
        bool enabled;
        QString subtitle;
    };
    std::vector<Seen> seen;
    QObject::connect(&ui.controller(), &InstallerController::changed, ui.window(), [&] {
        seen.push_back({ui.controller().busy(), ui.text(QStringLiteral("checkButton")),
                        ui.enabled(QStringLiteral("checkButton")), ui.text(QStringLiteral("sectionSubtitle"))});
    });
    ui.controller().setPort(QStringLiteral("1"));
    ui.click(QStringLiteral("checkButton"));
    ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 20s));
    ui.settle();

    EXPECT_TRUE(ui.controller().log().startsWith(QStringLiteral("Подключаемся к 127.79.5.1")));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen.front().busy);
    EXPECT_EQ(seen.front().label, QStringLiteral("Проверяем…"));
    EXPECT_FALSE(seen.front().enabled);
    EXPECT_EQ(seen.front().subtitle, kBusy);
    EXPECT_EQ(ui.text(QStringLiteral("errorBannerText")),
              QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт."));
    EXPECT_EQ(ui.text(QStringLiteral("checkButton")), QStringLiteral("Проверить контроллер"));
    EXPECT_TRUE(ui.enabled(QStringLiteral("checkButton")));
}

TEST_F(CredentialsPage, BackGoesToTheListEvenWhileBusy)
{
    ui.seam().setBusy(true);
    ui.notify();
    ui.press(QStringLiteral("backButton"), Qt::Key_Space);
    EXPECT_EQ(ui.controller().page(), InstallerPage::discovery);
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
}

} // namespace
} // namespace qelo::test

#include "credentials_page_test.moc"
