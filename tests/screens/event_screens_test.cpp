// The message screen's calendar and sender parts against the service stand-in: the event sheet
// writing a calendar file and posting to the mail calendar, the invitation card with the
// user's day and its answers, the source page, unsubscribing (one click on a direct mailbox on
// Dovecot) and blocking.
#include "../ext/ext_test_support.h"

#include "app_window.h"
#include "content/attachment_port.h"
#include "content/mail_event.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "desktop/method_channel.h"
#include "offline_fixture.h"
#include "screens/event_sheet.h"
#include "screens/invitation_card.h"
#include "screens/message_screen.h"
#include "screens/navigator.h"
#include "screens/source_page.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <libical/ical.h>

#include <gtest/gtest.h>

#include <ctime>

using Reply = ServiceStub::Reply;

namespace {

// Message 7 in the inbox: `open()` with its defaults fetches this path, and the tests append
// `/thread`, `/rsvp`, `/raw`, `/invite.ics` and `/unsubscribe` to it for that message's other
// routes.
const QString kRoute = QStringLiteral("/api/v1/messages/inbox/7");

// Looks a key up in the system language, with optional parameters, so the expectations compare
// against the same text the screens show instead of fixed words.
QString t(const char *key, const L::Params &params = {})
{
    return L::system().t(QString::fromLatin1(key), params);
}

// The desktop's side, recorded: files are never opened, sticky notices keep their action.
struct RecordingPort : AttachmentPort
{
    // Every text given to `showNotice` or `showResult`, in order; tests clear it between steps so
    // that a `contains` check only sees the step they are waiting on.
    QStringList notices;
    QList<std::pair<QString, QString>> openedFiles;
    // The action of the latest `showResult`, replaced on each call; the invitation test calls it
    // to take the file the notice offers.
    std::function<void()> lastAction;

    // Always answers with no folder, as if the user closed the picker.
    QCoro::Task<std::optional<QString>> pickFolder(QString, QString) override
    {
        co_return std::nullopt;
    }
    void showProgress(const QString &, const QString &, std::function<void()>) override {}
    void hideProgress() override {}
    void showNotice(const QString &text) override { notices << text; }
    void showResult(const QString &text, const QString &, std::function<void()> action) override
    {
        notices << text;
        lastAction = std::move(action);
    }
    // Only records path and type; the tests read the file at the recorded path themselves.
    void openFile(const QString &path, const QString &mime) override
    {
        openedFiles.append({path, mime});
    }
    void openUrl(const QUrl &) override {}
};

// The local time zone for one test: Qt reads TZ again after tzset().
struct LocalZone
{
    explicit LocalZone(const char *zone)
    {
        // Both the value and whether `TZ` was set at all are kept, so the destructor can tell an
        // unset `TZ` from an empty one and restore exactly the earlier state.
        saved = qgetenv("TZ");
        had = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // Called after changing the variable so the C library, and Qt through it, take up the new
        // zone before any date is computed.
        tzset();
    }
    ~LocalZone()
    {
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        // Called again after restoring, so later tests see the runner's own zone.
        tzset();
    }
    QByteArray saved;
    bool had = false;
};

// A minimal message record as the message route answers it; the subject can be replaced so the
// first test can pass awkward text through the screen.
QJsonObject message(const QString &subject = QStringLiteral("Budget"))
{
    return QJsonObject{
        {"subject", subject},
        {"from", "Sam Sender <sam@example.org>"},
        {"to", "Ann <ann@x.test>"},
        {"date", "2024-03-05T10:15:00Z"},
        {"body_html", "<p>See you there.</p>"},
        {"body_text", "See you there."},
    };
}

QJsonObject invite(bool canReply = true, bool cancelled = false)
{
    QJsonObject o{{"summary", "Budget review"},
                  {"start", "2030-06-05T10:00"},
                  {"end", "2030-06-05T11:00"},
                  {"location", "Room 4"},
                  {"uid", "inv-1"},
                  {"attendees",
                   QJsonArray{QJsonObject{{"email", "ANN@x.test"}, {"name", "Ann"}},
                              QJsonObject{{"email", "sam@example.org"}, {"name", "Sam Sender"}}}}};
    // The two flags are only inserted when true, so the false case is an absent key.
    if (canReply)
        o.insert("can_reply", true);
    if (cancelled)
        o.insert("cancelled", true);
    return o;
}

QJsonObject dayWith(const char *start, const char *end)
{
    // The user's day as the calendar day route answers it: the invitation itself under its uid
    // inv-1 and its own hours, plus one other event whose start and end each test chooses to touch
    // or overlap 10:00–11:00.
    return QJsonObject{{"available", true},
                       {"events",
                        QJsonArray{QJsonObject{{"uid", "inv-1"},
                                               {"start", "2030-06-05T10:00"},
                                               {"end", "2030-06-05T11:00"},
                                               {"summary", "Budget review"}},
                                   QJsonObject{{"uid", "other"},
                                               {"start", start},
                                               {"end", end},
                                               {"summary", "Stand-up"}}}}};
}

// The text of SUMMARY as libical reads it back, and how many events the file holds.
std::pair<QString, int> summaryOf(const QByteArray &ics)
{
    // A null root means the text did not parse; the pair is then empty with a count of 0, so the
    // count assertion fails instead of the test crashing.
    icalcomponent *root = icalparser_parse_string(ics.constData());
    if (!root)
        return {QString(), 0};
    // Counts the VEVENT components directly under the calendar root.
    const int events = icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT);
    icalcomponent *event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    QString summary;
    // libical hands back the unescaped text, which the test compares with what the user typed.
    if (event)
        summary = QString::fromUtf8(icalcomponent_get_summary(event));
    // Freeing the root also frees the event under it, so the summary is copied into a `QString`
    // before this line.
    icalcomponent_free(root);
    return {summary, events};
}

// The runner's end of the mail view channel, answering every call and counting the views
// made and let go: the fixture waits for every view's "dispose", so none is left queued for a
// later test's host.
struct QuietViewHost
{
    // The runner end of the channel the mail views talk over, opened once per fixture.
    MethodChannel channel{QStringLiteral("tervan/mailview"), MethodChannel::End::Runner};
    int created = 0;
    int disposed = 0;
    QuietViewHost()
    {
        // Each call is answered with an empty variant; only "create" and "dispose" move the
        // counters, one each per call.
        channel.setHandler([this](QString method, QVariant) -> QCoro::Task<QVariant> {
            created += method == QLatin1String("create");
            disposed += method == QLatin1String("dispose");
            co_return QVariant();
        });
    }
    // The handler captures `this`, so it is cleared before the counters go away.
    ~QuietViewHost() { channel.setHandler({}); }
};

class EventScreensTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        // The thread of message 7 answers with an empty success, so opening that message finds its
        // thread route registered.
        stub.on("GET", kRoute + QStringLiteral("/thread"), Reply::ok());
        // A fresh port per test, so notices, opened files and the last action start empty.
        port = std::make_shared<RecordingPort>();
    }

    void TearDown() override
    {
        // The window goes first so its views send "dispose"; the wait then lets every created view
        // be let go before the direct mailbox and its server are reset, box before server.
        window.reset();
        EXPECT_TRUE(waitUntil([&] { return host.disposed >= host.created; }));
        box.reset();
        server.reset();
        // The theme is shared through `Prefs` and `Theme` and some tests switch it, so it is put
        // back to light for the next test.
        Prefs::instance().setTheme(QStringLiteral("light"));
        Theme::instance().apply();
        OfflineFixture::TearDown();
    }

    // Registers the record on the message route unless an account API is passed, in which case
    // that mailbox serves the message itself. It builds the screen for that account and waits
    // until the stack shows its third page. On a timeout it prints the screen's error. A second
    // call replaces the window and so destroys the earlier screen.
    MessageScreen *open(const QJsonObject &record, const QString &folder = QStringLiteral("inbox"),
                        const std::shared_ptr<Api> &api = {},
                        const QString &id = QStringLiteral("7"))
    {
        if (!api)
            stub.on("GET", QStringLiteral("/api/v1/messages/%1/%2").arg(folder, id),
                    Reply::ok(record));
        MessageScreenInputs inputs;
        // The item belongs to the given API's address, or to the fixture's account `ann` when none
        // is given.
        inputs.item
            = MailItem::forAccount(summary(id, false, folder), api ? api->email : ann->email);
        auto *screen = new MessageScreen(inputs);
        screen->setAttachmentPort(port);
        window = appWindow(screen, {900, 760});
        // Made the active window so clicks and key presses reach its widgets.
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(waitUntil([&] {
            return screen->findChild<QStackedWidget *>()->currentIndex() == 2;
        })) << screen->state().error.toStdString();
        return screen;
    }

    template<typename T> T *shown(const QString &name = {})
    {
        // Returns the first visible child of the type, matching any object name when `name` is
        // empty; hidden leftovers such as a closed sheet are skipped.
        for (T *w : window->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    EventSheet *sheet()
    {
        EventSheet *s = nullptr;
        // The wait's result is dropped: `s` stays null if no sheet appeared in time, and every
        // caller asserts on that.
        waitUntil([&] { return (s = shown<EventSheet>()) != nullptr; });
        return s;
    }

    // The labels of the message menu, closing it again.
    QStringList menuLabels(MessageScreen *screen)
    {
        screen->findChild<QToolButton *>(QStringLiteral("messageMenu"))->click();
        QMenu *menu = nullptr;
        waitUntil([&] { return (menu = shown<QMenu>()) != nullptr; });
        QStringList labels;
        if (!menu)
            return labels;
        for (QAction *a : menu->actions())
            labels << a->text().section(QLatin1Char('\t'), 0, 0);
        QTest::keyClick(menu, Qt::Key_Escape);
        // Waits for the menu to hide so the next call does not find this one still visible.
        waitUntil([&] { return !menu->isVisible(); });
        return labels;
    }

    // Declared before `window`, so it is destroyed after it even when `TearDown` is not reached.
    QuietViewHost host; // outlives the windows
    std::shared_ptr<RecordingPort> port;
    std::unique_ptr<QWidget> window;
    // Only the direct mailbox test sets these two; `box` is built from `server` and is reset
    // before it.
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<DirectMailbox> box;
};

} // namespace

TEST_F(EventScreensTest, ThePhoneCalendarGetsOneEventWhateverTheSubjectHolds)
{
    // The subject carries reply and forward prefixes, a comma, a semicolon, a carriage return and
    // "X:1", all of which the calendar file must keep from breaking its lines or properties.
    MessageScreen *screen = open(message(QStringLiteral("RE: Fwd:  re : Budget, Q3; review\rX:1")));
    // Not awaited: the sheet stays open while the test drives it.
    QCoro::Task<bool> result = screen->createEvent();
    EventSheet *s = sheet();
    ASSERT_NE(s, nullptr);
    auto *title = s->findChild<QLineEdit *>(QStringLiteral("eventTitle"));
    // The prefixes are stripped; the rest, carriage return included, stays in the title.
    EXPECT_EQ(title->text(), QStringLiteral("Budget, Q3; review\rX:1"));
    // The proposal: the next whole hour, for an hour.
    EXPECT_EQ(s->event().start.time().minute(), 0);
    EXPECT_EQ(s->event().start.secsTo(s->event().endOrDefault()), 3600);
    // Every control is named for screen readers.
    for (QPushButton *b : s->findChildren<QPushButton *>()) {
        if (b->isVisibleTo(s))
            EXPECT_FALSE(b->text().isEmpty() && b->accessibleName().isEmpty())
                << b->objectName().toStdString();
    }
    // The sheet is captured in both themes; waiting `kChangeMs` plus 100 ms lets the theme change
    // finish before each capture.
    for (const char *theme : {"dark", "light"}) {
        Prefs::instance().setTheme(QString::fromLatin1(theme));
        Theme::instance().apply();
        QTest::qWait(Theme::kChangeMs + 100);
        screenshot(*s->window(), QStringLiteral("event-sheet-%1").arg(QString::fromLatin1(theme)));
    }

    // Phone as the destination: saving writes a file and hands it to the port's `openFile`.
    s->findChild<QRadioButton *>(QStringLiteral("eventToPhone"))->click();
    s->findChild<QPushButton *>(QStringLiteral("eventSave"))->click();
    ASSERT_TRUE(waitUntil([&] { return !port->openedFiles.isEmpty(); }));
    // The unawaited task resolves to true once the file has been handed over.
    EXPECT_TRUE(wait(std::move(result)));
    const auto [path, mime] = port->openedFiles.constFirst();
    EXPECT_EQ(mime, QStringLiteral("text/calendar"));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("event")))
        << path.toStdString();
    // The user's own folder, not the shared temporary one.
    EXPECT_FALSE(QFileInfo(path).absolutePath() == QDir::tempPath()) << path.toStdString();
    // The folder holding the file has no group read, other read or other execute permission.
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions()
                  & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFileDevice::Permissions());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray ics = file.readAll();
    const auto [summary, events] = summaryOf(ics);
    EXPECT_EQ(events, 1);
    // Read back through libical, the carriage return of the title comes out as a newline, and
    // there is exactly one event.
    EXPECT_EQ(summary, QStringLiteral("Budget, Q3; review\nX:1"));
    // On the raw line, the comma, semicolon and newline are backslash-escaped as the iCalendar
    // text rules require.
    EXPECT_TRUE(ics.contains("SUMMARY:Budget\\, Q3\\; review\\nX:1\r\n")) << ics.constData();
    // No line starts with "X:", so the carriage return did not open a property of its own, and no
    // line is longer than 75 octets apart from its trailing CR, the iCalendar folding limit.
    for (const QByteArray &line : ics.split('\n')) {
        EXPECT_FALSE(line.startsWith("X:")) << line.constData();
        EXPECT_LE(line.size() - (line.endsWith('\r') ? 1 : 0), 75) << line.constData();
    }
}

TEST_F(EventScreensTest, TheMailCalendarGetsTheOffsetOfEachEventsDate)
{
    // Berlin for the whole test, restored when the guard leaves scope: in 2030 it is 60 minutes
    // ahead in January and 120 in July.
    const LocalZone berlin("Europe/Berlin");
    QJsonObject record = message();
    // Three events: the first has an empty title and no end, the second has both, and the third
    // has a date with no time.
    record.insert("events",
                  QJsonArray{QJsonObject{{"title", ""},
                                         {"start", "2030-01-15T10:00"},
                                         {"text", "Let's meet on the 15th"}},
                             QJsonObject{{"title", "Summer review"},
                                         {"start", "2030-07-15T10:00"},
                                         {"end", "2030-07-15T12:00"},
                                         {"location", "Room 4"}},
                             QJsonObject{{"title", "Third"}, {"start", "2030-08-01"}}});
    stub.on("POST", "/api/v1/calendar/events", Reply::ok());
    MessageScreen *screen = open(record);
    // At most two cards.
    const auto adds = screen->findChildren<QPushButton *>(QStringLiteral("eventAdd"));
    // The third event, dated without a time, gets no card.
    ASSERT_EQ(adds.size(), 2);
    screenshot(*window, QStringLiteral("message-event-cards-light"));

    QList<int> offsets;
    for (QPushButton *add : adds) {
        add->click();
        EventSheet *s = sheet();
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->toMail()); // the default
        s->findChild<QPushButton *>(QStringLiteral("eventSave"))->click();
        // The request list only grows, so the number already seen is kept to wait for this card's
        // new post.
        const qsizetype before = offsets.size();
        ASSERT_TRUE(waitUntil([&] {
            return stub.requestsTo(QStringLiteral("/api/v1/calendar/events")).size() > before;
        }));
        const QJsonObject body
            = stub.requestsTo(QStringLiteral("/api/v1/calendar/events")).constLast().json();
        // The offset is taken from the posted body, in minutes.
        offsets << body.value("tz").toInt();
        if (offsets.size() == 1) {
            // An event without a title takes the message's.
            EXPECT_EQ(body.value("title").toString(), QStringLiteral("Budget"));
            EXPECT_EQ(body.value("start").toString(), QStringLiteral("2030-01-15T10:00"));
            // With no end in the record, the event lasts one hour from its start.
            EXPECT_EQ(body.value("end").toString(), QStringLiteral("2030-01-15T11:00"));
        } else {
            EXPECT_EQ(body.value("end").toString(), QStringLiteral("2030-07-15T12:00"));
            EXPECT_EQ(body.value("location").toString(), QStringLiteral("Room 4"));
        }
        // Waits for both the notice and the sheet's closing before the next card, and clears the
        // notices so the next wait needs a new one.
        ASSERT_TRUE(waitUntil([&] { return port->notices.contains(t("event_saved")); }));
        ASSERT_TRUE(waitUntil([&] { return shown<EventSheet>() == nullptr; }));
        port->notices.clear();
    }
    // January 15 gives 60 and July 15 gives 120: each event's own date decides its offset, not
    // today's.
    EXPECT_EQ(offsets, (QList<int>{60, 120}));

    // An empty title is refused and nothing is posted.
    QCoro::Task<bool> result = screen->createEvent();
    EventSheet *s = sheet();
    ASSERT_NE(s, nullptr);
    // A title of only spaces counts as empty.
    s->findChild<QLineEdit *>(QStringLiteral("eventTitle"))->setText(QStringLiteral("   "));
    s->findChild<QPushButton *>(QStringLiteral("eventSave"))->click();
    ASSERT_TRUE(waitUntil([&] { return port->notices.contains(t("event_no_title")); }));
    // Still the two posts of the cards: the refused save sent nothing.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/calendar/events")).size(), 2);
    EXPECT_TRUE(s->isVisible());
    // Closing the sheet's window without saving makes the `createEvent` task resolve to false.
    s->window()->close();
    EXPECT_FALSE(wait(std::move(result)));
}

TEST_F(EventScreensTest, TheSheetsAssistantFillsAndIsHiddenForADeviceMailbox)
{
    // The sheet's all-day toggle at midnight moves to 10:00–11:00.
    MailEvent day;
    day.title = QStringLiteral("Fair");
    day.start = QDateTime(QDate(2030, 6, 5), QTime(0, 0));
    day.allDay = true;
    // A sheet made directly for the fixture's account, with no message screen around it.
    EventSheet sheet(ann, day, QStringLiteral("inbox"), QStringLiteral("7"), port);
    auto *allDay = sheet.findChild<QCheckBox *>(QStringLiteral("eventAllDay"));
    ASSERT_TRUE(allDay->isChecked());
    EXPECT_TRUE(sheet.findChild<QPushButton *>(QStringLiteral("eventStartTime"))->isHidden());
    // Unchecking all day on a midnight start gives 10:00 to 11:00 on the same day and shows the
    // time button again.
    allDay->click();
    EXPECT_EQ(sheet.event().start, QDateTime(QDate(2030, 6, 5), QTime(10, 0)));
    EXPECT_EQ(sheet.event().endOrDefault(), QDateTime(QDate(2030, 6, 5), QTime(11, 0)));
    EXPECT_FALSE(sheet.findChild<QPushButton *>(QStringLiteral("eventStartTime"))->isHidden());
    // For 2030-06-05 the pickers run from 2029-06-05, a year earlier, to 2033-06-04, the day
    // before three years later.
    const auto [first, last] = EventSheet::dateRange(QDate(2030, 6, 5));
    EXPECT_EQ(first, QDate(2029, 6, 5));
    EXPECT_EQ(last, QDate(2033, 6, 4));

    // The assistant: none found, then one that replaces the event.
    stub.on("POST", "/api/v1/events/extract",
            QList<Reply>{Reply::ok({{"events", QJsonArray{}}}),
                         Reply::ok({{"events",
                                     QJsonArray{QJsonObject{{"title", "Found"},
                                                            {"start", "2030-06-07T15:00"},
                                                            {"location", "Hall B"}}}}})});
    EXPECT_FALSE(sheet.findChild<QPushButton *>(QStringLiteral("eventAi"))->isHidden());
    // Each `fill()` call asks the service once; the first finds nothing and only shows a notice.
    wait(sheet.fill());
    EXPECT_TRUE(port->notices.contains(t("event_ai_none")));
    ASSERT_EQ(stub.requestsTo(QStringLiteral("/api/v1/events/extract")).size(), 1);
    const QJsonObject asked = stub.requestsTo(QStringLiteral("/api/v1/events/extract"))[0].json();
    EXPECT_EQ(asked.value("folder").toString(), QStringLiteral("inbox"));
    EXPECT_EQ(asked.value("id").toString(), QStringLiteral("7"));
    // The request carries the message's folder and id and the system language.
    EXPECT_EQ(asked.value("lang").toString(), L::system().language());
    wait(sheet.fill());
    EXPECT_EQ(sheet.findChild<QLineEdit *>(QStringLiteral("eventTitle"))->text(),
              QStringLiteral("Found"));
    EXPECT_EQ(sheet.findChild<QLineEdit *>(QStringLiteral("eventPlace"))->text(),
              QStringLiteral("Hall B"));
    // The found event replaces title, place and start; it has no end.
    EXPECT_EQ(sheet.event().start, QDateTime(QDate(2030, 6, 7), QTime(15, 0)));

    // A mailbox this device serves has no assistant route: no button.
    const auto device
        = std::make_shared<Api>(QStringLiteral("me@box.test"), QStringLiteral("device"),
                                QStringLiteral("ext"), QStringLiteral("imap"));
    // The same event on an account built as one this device serves; only the account differs from
    // the first sheet.
    EventSheet local(device, day, QStringLiteral("inbox"), QStringLiteral("7"), port);
    EXPECT_TRUE(local.findChild<QPushButton *>(QStringLiteral("eventAi"))->isHidden());
}

TEST_F(EventScreensTest, TheInvitationShowsTheDayAndSendsTheAnswers)
{
    const QString day = QStringLiteral("/api/v1/calendar/day");
    const QString rsvp = kRoute + QStringLiteral("/rsvp");
    // The other event ends at 10:00, exactly when the invitation starts, which the card must not
    // count as a clash.
    stub.on("GET", day, Reply::ok(dayWith("2030-06-05T09:00", "2030-06-05T10:00")));
    QJsonObject record = message();
    record.insert("invite", invite());
    MessageScreen *screen = open(record);
    auto *card = screen->findChild<InvitationCard *>();
    ASSERT_NE(card, nullptr);
    // The card loads the day after it is shown, so the test waits for that.
    ASSERT_TRUE(waitUntil([&] { return card->dayLoaded(); }));
    // Touching is no clash; the invitation itself is not listed.
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("yourDayVerdict"))->text(),
              t("day_no_clash"));
    // One row, the stand-up: the entry with the invitation's uid is left out.
    EXPECT_EQ(card->findChildren<QLabel *>(QStringLiteral("yourDayRow")).size(), 1);
    EXPECT_TRUE(card->findChildren<QLabel *>(QStringLiteral("yourDayClash")).isEmpty());
    const ServiceStub::Request asked = stub.requestsTo(day).constFirst();
    EXPECT_EQ(asked.query.value("date"), QStringLiteral("2030-06-05"));
    // The expected `tz` is the local offset in minutes at the invitation's start, computed the
    // same way, so the check holds in any zone the runner uses.
    EXPECT_EQ(asked.query.value("tz"),
              QString::number(QDateTime(QDate(2030, 6, 5), QTime(10, 0)).offsetFromUtc() / 60));
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("invitationStatus"))->text(), t("inv_none"));
    EXPECT_TRUE(card->findChild<QLabel *>(QStringLiteral("invitationAttendees"))
                    ->text()
                    .startsWith(t("you") + QStringLiteral(", Sam Sender")));

    // Accept, and the service put it in the calendar: the day is fetched again.
    stub.on("POST", rsvp, Reply::ok({{"calendar", true}}));
    // Now the other event runs 10:30–12:00, overlapping 10:00–11:00, so the refreshed day must
    // read busy with one clash.
    stub.on("GET", day, Reply::ok(dayWith("2030-06-05T10:30", "2030-06-05T12:00")));
    card->findChild<QPushButton *>(QStringLiteral("invitation_accepted"))->click();
    ASSERT_TRUE(waitUntil([&] { return port->notices.contains(t("rsvp_sent_saved")); }));
    EXPECT_EQ(stub.requestsTo(rsvp).constFirst().json(), (QJsonObject{{"answer", "accepted"}}));
    // Two requests show the day was fetched again rather than kept.
    ASSERT_TRUE(waitUntil([&] { return stub.requestsTo(day).size() == 2 && card->dayLoaded(); }));
    ASSERT_TRUE(waitUntil([&] {
        return card->findChild<QLabel *>(QStringLiteral("yourDayVerdict"))->text() == t("day_busy");
    }));
    EXPECT_EQ(card->findChildren<QLabel *>(QStringLiteral("yourDayClash")).size(), 1);
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("invitationStatus"))->text(), t("inv_yes"));
    EXPECT_TRUE(card->findChild<QPushButton *>(QStringLiteral("invitation_accepted"))->isChecked());
    // The answer is also written into the screen's held record as `my_status`.
    EXPECT_EQ(screen->state().message->value("invite").toObject().value("my_status").toString(),
              QStringLiteral("accepted"));
    for (const char *theme : {"light", "dark"}) {
        Prefs::instance().setTheme(QString::fromLatin1(theme));
        Theme::instance().apply();
        QTest::qWait(Theme::kChangeMs + 100);
        screenshot(*card, QStringLiteral("invitation-card-%1").arg(QString::fromLatin1(theme)));
    }

    // Maybe, not in the calendar: the notice offers the file, which lands in the user's folder.
    const QByteArray file
        = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Org//EN\r\nMETHOD:REQUEST\r\n"
          "BEGIN:VEVENT\r\nUID:inv-1\r\nDTSTAMP:20300601T080000Z\r\n"
          "DTSTART:20300605T080000Z\r\nDTEND:20300605T090000Z\r\n"
          "SUMMARY:Budget review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // A success without the `calendar` field: the plain "sent" notice, with an action that offers
    // the file.
    stub.on("POST", rsvp, Reply::ok());
    stub.on("GET", kRoute + QStringLiteral("/invite.ics"), Reply::raw(200, file, "text/calendar"));
    port->notices.clear();
    card->findChild<QPushButton *>(QStringLiteral("invitation_tentative"))->click();
    ASSERT_TRUE(waitUntil([&] { return port->notices.contains(t("rsvp_sent")); }));
    EXPECT_EQ(stub.requestsTo(rsvp).constLast().json(), (QJsonObject{{"answer", "tentative"}}));
    // This answer does not refetch the day; the count stays at two.
    EXPECT_EQ(stub.requestsTo(day).size(), 2);
    ASSERT_TRUE(port->lastAction);
    // Running the notice's action downloads the file and hands it to `openFile`.
    port->lastAction();
    ASSERT_TRUE(waitUntil([&] { return !port->openedFiles.isEmpty(); }));
    const auto [path, mime] = port->openedFiles.constFirst();
    EXPECT_EQ(mime, QStringLiteral("text/calendar"));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("invite_7")))
        << path.toStdString();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The written file holds the downloaded bytes unchanged.
    EXPECT_EQ(written.readAll(), file);

    // What is not a calendar is never handed to the calendar application.
    stub.on("GET", kRoute + QStringLiteral("/invite.ics"),
            Reply::raw(200, "<script>alert(1)</script>", "text/calendar"));
    wait(card->addToPhone());
    EXPECT_EQ(port->openedFiles.size(), 1);
    EXPECT_TRUE(port->notices.contains(t("inv_file_bad")));
}

TEST_F(EventScreensTest, ACancelledOrUnanswerableInvitationHasNoButtons)
{
    stub.on("GET", "/api/v1/calendar/day",
            Reply::ok(dayWith("2030-06-05T09:00", "2030-06-05T10:00")));
    // Each case names itself for messages and gives its invitation, the expected status key, and
    // whether the day is still fetched.
    struct
    {
        const char *name;
        QJsonObject invite;
        const char *status;
        bool dayBlock;
    } cases[] = {
        {"cancelled", invite(true, true), "inv_cancelled", false},
        {"no can_reply", invite(false), "inv_none", true},
    };
    for (const auto &c : cases) {
        QJsonObject record = message();
        record.insert("invite", c.invite);
        // Cleared per case so the day-request check only sees this case's requests.
        stub.clearRequests();
        // A message of its own each: no cached copy of another case shows first.
        MessageScreen *screen
            = open(record, QStringLiteral("inbox"), {}, QString::number(20 + int(&c - cases)));
        auto *card = screen->findChild<InvitationCard *>();
        ASSERT_NE(card, nullptr) << c.name;
        for (const char *answer : {"accepted", "tentative", "declined"})
            EXPECT_FALSE(card->findChild<QPushButton *>(QStringLiteral("invitation_")
                                                        + QString::fromLatin1(answer))
                             ->isVisible())
                << c.name;
        EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("invitationStatus"))->text(),
                  t(c.status));
        if (c.dayBlock)
            EXPECT_TRUE(waitUntil([&] { return card->dayLoaded(); })) << c.name;
        else
            EXPECT_TRUE(stub.requestsTo(QStringLiteral("/api/v1/calendar/day")).isEmpty())
                << c.name;
    }
}

TEST_F(EventScreensTest, TheSourcePageShowsTheStartAndTheEmlHoldsAll)
{
    // A raw message of exactly 450,000 bytes, built from numbered lines and cut to size, larger
    // than what the page shows.
    QByteArray raw = "From: sam@example.org\nSubject: Big\n\n";
    while (raw.size() < 450000)
        raw += "line of the message body, long enough to matter " + QByteArray::number(raw.size())
            + '\n';
    raw.truncate(450000);
    stub.on("GET", kRoute + QStringLiteral("/raw"), Reply::raw(200, raw, "message/rfc822"));
    MessageScreen *screen = open(message());
    EXPECT_TRUE(menuLabels(screen).contains(t("source")));
    screen->openSource();
    SourcePage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = window->findChild<SourcePage *>();
        return page && !page->bytes().isEmpty();
    }));
    // The page shows the first 400,000 bytes; the content is ASCII, so characters and bytes count
    // the same.
    EXPECT_EQ(page->shownText().toUtf8(), raw.left(400000));
    auto *save = page->findChild<QPushButton *>(QStringLiteral("sourceSaveEml"));
    ASSERT_TRUE(save->isVisible());
    save->click();
    // Saving hands the file over before `click()` returns, so no wait is needed here.
    ASSERT_EQ(port->openedFiles.size(), 1);
    QFile eml(port->openedFiles[0].first);
    EXPECT_TRUE(QFileInfo(eml).fileName().startsWith(QStringLiteral("message_7")));
    ASSERT_TRUE(eml.open(QIODevice::ReadOnly));
    // The saved file holds the whole message, not just the part shown.
    EXPECT_EQ(eml.readAll(), raw);
    page->findChild<QPushButton *>(QStringLiteral("sourceCopy"))->click();
    EXPECT_TRUE(port->notices.contains(t("copied")));
    // Copying takes the shown text, so the clipboard is as long as the page's text, not the whole
    // message.
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), page->shownText().size());
}

TEST_F(EventScreensTest, BlockingAndUnsubscribingOnTheService)
{
    stub.on("POST", "/api/v1/blocked", Reply::ok());
    stub.on("POST", kRoute + QStringLiteral("/unsubscribe"), Reply::ok());
    QJsonObject record = message();
    // Marks the message as one that offers unsubscribing.
    record.insert("unsubscribe", true);
    MessageScreen *screen = open(record);
    EXPECT_TRUE(menuLabels(screen).contains(t("block_sender")));
    // The task stays pending until the confirmation button is pressed.
    QCoro::Task<> blocking = screen->blockSender();
    QPushButton *go = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (go = shown<QPushButton>(QStringLiteral("confirmGo"))); }));
    EXPECT_EQ(go->text(), t("block"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("pickerTitle"))->text(), t("block_sender"));
    go->click();
    wait(std::move(blocking));
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/blocked")).constFirst().json(),
              (QJsonObject{{"action", "add"}, {"email", "sam@example.org"}}));
    EXPECT_TRUE(port->notices.contains(t("blocked_done", {{"a", "sam@example.org"}})));

    // The service's account: the service sends the request.
    EXPECT_TRUE(menuLabels(screen).contains(t("unsubscribe")));
    // The button in the newsletter bar; its confirmation names the sender by display name.
    screen->findChild<QPushButton *>(QStringLiteral("newsletterUnsubscribe"))->click();
    ASSERT_TRUE(waitUntil([&] { return (go = shown<QPushButton>(QStringLiteral("confirmGo"))); }));
    EXPECT_EQ(go->accessibleDescription(), t("unsubscribe_q", {{"s", "Sam Sender"}}));
    go->click();
    ASSERT_TRUE(waitUntil([&] { return port->notices.contains(t("unsubscribed")); }));
    // After unsubscribing, both the bar and the menu entry are gone.
    EXPECT_FALSE(screen->findChild<QWidget *>(QStringLiteral("newsletterBar"))->isVisible());
    EXPECT_FALSE(menuLabels(screen).contains(t("unsubscribe")));

    // In the junk folder neither the bar nor the entry is offered.
    screen = open(record, QStringLiteral("junk"));
    EXPECT_FALSE(screen->findChild<QWidget *>(QStringLiteral("newsletterBar"))->isVisible());
    EXPECT_FALSE(menuLabels(screen).contains(t("unsubscribe")));
    EXPECT_TRUE(menuLabels(screen).contains(t("not_spam")));
}

TEST_F(EventScreensTest, OneClickUnsubscribeOnADirectMailbox)
{
    // A Dovecot server holds the message; `web` receives the one-click request its header points
    // to.
    server = std::make_unique<DovecotServer>();
    ServiceStub web;
    web.on("POST", QStringLiteral("/one"), Reply::ok());
    SeedMessage m;
    // The headers point the unsubscribe link at `web`'s `/one` and ask for one-click posting as
    // RFC 8058 defines it.
    m.raw = "From: News <news@list.test>\r\nTo: alice@example.test\r\nSubject: News\r\n"
            "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-ID: <n1@list.test>\r\n"
        + ("List-Unsubscribe: <" + web.endpoint() + "/one>\r\n").toUtf8()
        + "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nnews\r\n";
    server->seed(DovecotServer::alice, QStringLiteral("INBOX"), {m});
    box = std::make_unique<DirectMailbox>(*server);
    // The direct mailbox's account is added so the screen can reach it.
    wait(Accounts::instance().add(box->api));
    // The message id is read from the mailbox's own listing of the inbox.
    const QJsonArray items = box->get(QStringLiteral("/messages"),
                                      {{QStringLiteral("folder"), QStringLiteral("inbox")}})
                                 .value(QStringLiteral("items"))
                                 .toArray();
    ASSERT_EQ(items.size(), 1);
    const QString id = items[0].toObject().value("id").toString();
    // With an API given, no route is registered: the message comes from the Dovecot mailbox.
    MessageScreen *screen = open({}, QStringLiteral("inbox"), box->api, id);
    ASSERT_TRUE(screen->state().message.has_value());
    ASSERT_TRUE(screen->findChild<QWidget *>(QStringLiteral("newsletterBar"))->isVisible());
    EXPECT_TRUE(menuLabels(screen).contains(t("unsubscribe")));

    screen->findChild<QPushButton *>(QStringLiteral("newsletterUnsubscribe"))->click();
    QPushButton *go = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (go = shown<QPushButton>(QStringLiteral("confirmGo"))); }));
    // The device sends it, and the question says so.
    EXPECT_EQ(go->accessibleDescription(), t("unsubscribe_q_local", {{"s", "News"}}));
    go->click();
    ASSERT_TRUE(waitUntil([&] { return !web.requestsTo(QStringLiteral("/one")).isEmpty(); }));
    // The device posts the one-click form body to the link itself.
    EXPECT_EQ(web.requestsTo(QStringLiteral("/one")).constFirst().body,
              "List-Unsubscribe=One-Click");
    ASSERT_TRUE(waitUntil([&] {
        return !screen->findChild<QWidget *>(QStringLiteral("newsletterBar"))->isVisible();
    }));
    // Some notice appears; its text is not checked here.
    EXPECT_FALSE(port->notices.isEmpty());
    EXPECT_FALSE(menuLabels(screen).contains(t("unsubscribe")));
}

// The category entry: offered only in the inbox for a message that has a category, naming the
// other category; choosing it posts the sender's new category, changes the held record and the
// list's row, and says so; a refusal changes nothing and shows why.
TEST_F(EventScreensTest, TheCategoryEntryMovesTheSenderBetweenImportantAndNewsletters)
{
    struct Case
    {
        const char *folder;
        const char *category;
        const char *offered; // the entry's text key, or none
    };
    const Case cases[] = {
        {"inbox", "bulk", "cat_move_people"},
        {"inbox", "people", "cat_move_bulk"},
        {"inbox", "", nullptr},
        {"archive", "bulk", nullptr},
    };
    // Each case is a message of its own: a cached copy of another case would be shown first.
    int id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.category);
        QJsonObject record = message();
        record.insert("category", QString::fromLatin1(c.category));
        MessageScreen *screen
            = open(record, QString::fromLatin1(c.folder), {}, QString::number(id++));
        const QStringList labels = menuLabels(screen);
        // Each key is offered exactly when it is the case's key: bulk offers the move to people,
        // people offers the move to bulk, and an empty category or a folder other than the inbox
        // offers neither.
        for (const char *key : {"cat_move_people", "cat_move_bulk"})
            EXPECT_EQ(labels.contains(t(key)), c.offered && qstrcmp(key, c.offered) == 0)
                << key << labels.join(u'|').toStdString();
    }

    QJsonObject record = message();
    record.insert("category", "people");
    MessageScreen *screen = open(record, QStringLiteral("inbox"), {}, QString::number(id));
    // Opens the message menu and triggers the entry with that label; the `ASSERT` and `FAIL`
    // inside only leave the lambda, while still marking the test failed.
    const auto choose = [&](const QString &label) {
        screen->findChild<QToolButton *>(QStringLiteral("messageMenu"))->click();
        QMenu *menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = shown<QMenu>()) != nullptr; }));
        for (QAction *a : menu->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == label) {
                a->trigger();
                return;
            }
        FAIL() << "no entry " << label.toStdString();
    };
    // A refusal with a message: that text is shown as the notice.
    stub.on("POST", "/api/v1/categories",
            Reply::json(403, {{"error", "denied"}, {"message", "Not allowed"}}));
    choose(t("cat_move_bulk"));
    ASSERT_TRUE(waitUntil([&] { return port->notices.contains(QStringLiteral("Not allowed")); }))
        << port->notices.join(u'|').toStdString();
    // The refusal changes neither the held record's category nor the list row's, which stays
    // empty.
    EXPECT_EQ(screen->state().message->value("category").toString(), "people");
    EXPECT_EQ(screen->item().category(), QString());

    // The second attempt succeeds.
    stub.on("POST", "/api/v1/categories", Reply::ok());
    choose(t("cat_move_bulk"));
    ASSERT_TRUE(waitUntil([&] {
        return port->notices.contains(t("cat_moved_bulk", {{"s", "sam@example.org"}}));
    })) << port->notices.join(u'|').toStdString();
    const auto posted = stub.requestsTo(QStringLiteral("/api/v1/categories"));
    // Two posts in all: the refused one and this one.
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted.last().json(),
              (QJsonObject{{"email", "sam@example.org"}, {"category", "bulk"}}));
    EXPECT_EQ(screen->state().message->value("category").toString(), "bulk");
    EXPECT_EQ(screen->item().category(), "bulk");
    // The menu now offers the move back to people.
    EXPECT_TRUE(menuLabels(screen).contains(t("cat_move_people")));
}
