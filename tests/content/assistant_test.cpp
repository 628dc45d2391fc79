// The assistant's logic: the plain body, the chunks a device translates, the fields a mailbox
// served by this device sends along, reading device answers, and the choice between the
// device's engine and the service (a scripted engine here; the service through its stand-in).
#include "content/assistant.h"
#include "content/assistant_text.h"
#include "content/on_device.h"
#include "core/api.h"
#include "offline_fixture.h"
#include "wait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;
using namespace AssistantText;

namespace {

// Builds the long bodies the chunk table measures, so each case states its sizes as counts of one
// repeated character.
QString repeat(QChar c, qsizetype n)
{
    return QString(n, c);
}

// A device engine whose answers a case scripts; it records what it was asked.
class ScriptedDevice : public OnDevice
{
public:
    // What detect answers for any text; std::nullopt plays a device that finds no language, which
    // ends the device path right after "detect".
    std::optional<QString> detected;
    QStringList summaryLanguages; // summaries available in these
    bool translates = false; // translateStatus answers "installed", else "unsupported"
    std::optional<QString> answer; // what summarize gives
    // Left empty, no translation is cut; set to the reader's or to English, that direction returns
    // one text fewer than it was given.
    QString dropGoingTo; // a translation into this language loses its last text

    // Only detect, translate and summarize write here, so the expected call lists leave out
    // translateStatus and summaryAvailable.
    QStringList calls;
    // Every list handed to translate is kept, even when the device then answers nothing.
    QList<QStringList> translated;
    // Only the last entry of this list and of inputs is checked: the prompt of the final summarize
    // call.
    QStringList instructions;
    QStringList inputs;

    QCoro::Task<std::optional<QString>> detect(QString) override
    {
        calls << QStringLiteral("detect");
        co_return detected;
    }
    QCoro::Task<std::optional<QStringList>> translate(QStringList texts, QString from,
                                                      QString to) override
    {
        // Recorded before the translates check, so a translate the assistant attempts shows up
        // even on a device that cannot translate.
        calls << QStringLiteral("translate %1>%2").arg(from, to);
        translated << texts;
        if (!translates)
            co_return std::nullopt;
        QStringList out;
        for (const QString &t : texts)
            out << QStringLiteral("[%1] %2 ").arg(to, t.trimmed());
        // The emptiness check keeps removeLast from running on an empty list, which QList does not
        // allow.
        if (to == dropGoingTo && !out.isEmpty())
            out.removeLast();
        co_return out;
    }
    QCoro::Task<QString> translateStatus(QString, QString) override
    {
        co_return translates ? QStringLiteral("installed") : QStringLiteral("unsupported");
    }
    QCoro::Task<std::optional<QString>> summarize(QString text, QString language,
                                                  QString instruction) override
    {
        calls << QStringLiteral("summarize ") + language;
        inputs << text;
        instructions << instruction;
        co_return answer;
    }
    QCoro::Task<bool> summaryAvailable(QString language) override
    {
        // An exact string match, so a list holding "en" says nothing about "en-US".
        co_return summaryLanguages.contains(language);
    }
};

// A German message with two own lines, a blank line and two "> " quoted lines; the device
// translation case depends on the quoted lines staying as written.
QJsonObject record()
{
    QJsonObject o;
    o.insert(QStringLiteral("subject"), QStringLiteral("Termin"));
    o.insert(QStringLiteral("from"), QStringLiteral("Sam <sam@example.org>"));
    o.insert(QStringLiteral("to"), QStringLiteral("ann@x.test"));
    o.insert(QStringLiteral("message_id"), QStringLiteral("<m1@example.org>"));
    o.insert(QStringLiteral("body_text"),
             QStringLiteral("Hallo Ann,\n\nFreitag passt.\n> Geht Freitag?\n> Ann"));
    o.insert(QStringLiteral("body_html"), QStringLiteral("<p>Hallo Ann</p>"));
    return o;
}

// A JSON object wrapped in chatter with an empty "agreed", so the parser must find the braced span
// and the blank field has to come back blank after translation.
const char *kDeviceAnswer = "Sure! {\"about\": \"Meeting\", \"agreed\": \"\", \"todo\": "
                            "\"Confirm\", \"replies\": [\"Yes\", \"No\"]} Hope this helps.";

} // namespace

TEST(AssistantText, PlainBodyPrefersTheTextAndReadsHtmlAsText)
{
    struct Case
    {
        const char *name;
        const char *text;
        const char *html;
        const char *expected;
    } cases[] = {
        {"text", "Plain words", "<p>Other</p>", "Plain words"},
        {"text with tags", "<p>Tagged <b>words</b></p>", "<p>Other</p>", "Tagged words"},
        {"blank text", " \n ", "<p>From <i>html</i></p>", "From html"},
        {"nothing", "", "", ""},
    };
    // "tags" shows that markup inside body_text is also stripped, and "blank text" shows that
    // whitespace-only text counts as missing and the HTML is read instead.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject o;
        o.insert(QStringLiteral("body_text"), QString::fromUtf8(c.text));
        o.insert(QStringLiteral("body_html"), QString::fromUtf8(c.html));
        EXPECT_EQ(plainBody(o), QString::fromUtf8(c.expected));
    }
}

// The sizes imply a chunk limit of 1000 and an input cut at 8000; only a single line longer than
// the limit may make a bigger chunk.
TEST(AssistantText, ChunksHoldWholeLinesOfTheFirst8000Characters)
{
    const QString line400 = repeat(u'a', 400);
    struct Case
    {
        const char *name;
        QString body;
        QList<qsizetype> sizes; // of the chunks
    };
    const QList<Case> cases{
        {"empty", QString(), {}},
        {"short", QStringLiteral("one\ntwo"), {7}},
        // 400 + 1 + 400 = 801; one more line would make 1202: a new chunk.
        {"three lines", line400 + u'\n' + line400 + u'\n' + line400, {801, 400}},
        // Exactly 1000 stays one chunk.
        {"to the limit", repeat(u'b', 499) + u'\n' + repeat(u'c', 500), {1000}},
        {"a long line alone", repeat(u'd', 1500) + QStringLiteral("\nend"), {1500, 3}},
        {"blank last chunk dropped", repeat(u'e', 999) + QStringLiteral("\n  "), {999}},
        // Only the first 8000 characters: 20 lines of 400 + breaks, cut inside the 20th.
        {"cut at 8000",
         QStringList(25, line400).join(u'\n'),
         {801, 801, 801, 801, 801, 801, 801, 801, 801, 782}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList got = chunks(c.body);
        QList<qsizetype> sizes;
        for (const QString &chunk : got)
            sizes << chunk.size();
        EXPECT_EQ(sizes, c.sizes);
        // An oversized chunk must hold no line break, like the 1500-character line, which is kept
        // whole rather than split.
        for (const QString &chunk : got)
            EXPECT_TRUE(chunk.size() <= kChunkSize || !chunk.contains(u'\n'));
        // Nothing but a blank end is lost or reordered within the first 8000 characters.
        EXPECT_TRUE(c.body.left(kChunkInput).startsWith(got.join(u'\n')));
        // With the prefix check above, only trailing whitespace may be missing, as in "blank last
        // chunk dropped", where "\n  " goes.
        EXPECT_EQ(got.join(u'\n').trimmed(), c.body.left(kChunkInput).trimmed());
    }
}

TEST(AssistantText, InlineFieldsCarryTheHtmlOnlyWithoutAPlainBody)
{
    QJsonObject m = record();
    // When the plain body is not empty the fields carry it and leave out "html".
    QJsonObject f = inlineFields(m);
    EXPECT_EQ(f.value("body").toString(), plainBody(m));
    EXPECT_FALSE(f.contains("html"));
    EXPECT_EQ(f.value("subject").toString(), QStringLiteral("Termin"));
    EXPECT_EQ(f.value("from").toString(), QStringLiteral("Sam <sam@example.org>"));
    EXPECT_EQ(f.value("to").toString(), QStringLiteral("ann@x.test"));
    EXPECT_EQ(f.value("message_id").toString(), QStringLiteral("<m1@example.org>"));

    // Here the plain body is empty because the HTML is only an image, so the raw HTML goes along
    // under "html".
    m.insert(QStringLiteral("body_text"), QString());
    m.insert(QStringLiteral("body_html"), QStringLiteral("<img src=x>"));
    f = inlineFields(m);
    EXPECT_EQ(f.value("body").toString(), QString());
    EXPECT_EQ(f.value("html").toString(), QStringLiteral("<img src=x>"));

    // Only a mailbox served by this device sends them.
    Assistant::MessageRef ref;
    ref.folder = QStringLiteral("inbox");
    ref.id = QStringLiteral("5");
    ref.record = record();
    ref.api = std::make_shared<Api>(QStringLiteral("a@x.test"), QStringLiteral("tok"));
    QJsonObject body = Assistant::messageRequest(ref, QStringLiteral("ru"));
    // QJsonObject::keys() is sorted, so this exact list is checked without depending on insertion
    // order: the two-argument Api sends only folder, id and lang.
    EXPECT_EQ(body.keys(), (QStringList{"folder", "id", "lang"}));
    // The three-argument Api gets the inline fields added next to id and lang.
    ref.api = std::make_shared<Api>(QStringLiteral("a@x.test"), QStringLiteral("device"),
                                    QStringLiteral("ext"));
    body = Assistant::messageRequest(ref, QStringLiteral("ru"));
    EXPECT_EQ(body.value("lang").toString(), QStringLiteral("ru"));
    EXPECT_EQ(body.value("id").toString(), QStringLiteral("5"));
    EXPECT_EQ(body.value("subject").toString(), QStringLiteral("Termin"));
    EXPECT_EQ(body.value("message_id").toString(), QStringLiteral("<m1@example.org>"));
}

TEST(AssistantText, DeviceAnswersAndTranslatedSummaries)
{
    struct Case
    {
        const char *name;
        const char *answer;
        bool parses;
    } cases[] = {
        {"span inside prose", kDeviceAnswer, true},
        {"no braces", "I cannot help with that.", false},
        {"broken json", "{\"about\": \"x\",}", false},
        {"closing before opening", "} nothing {", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is cut from its braces before parsing; a span that does not parse, no braces,
        // or a "}" before the "{" give std::nullopt.
        const std::optional<QJsonObject> s = parseSummary(QString::fromUtf8(c.answer));
        ASSERT_EQ(s.has_value(), c.parses);
        if (s) {
            // Every parsed summary is marked as made by the device.
            EXPECT_EQ(s->value("engine").toString(), QStringLiteral("device"));
            EXPECT_EQ(s->value("about").toString(), QStringLiteral("Meeting"));
        }
    }

    const QJsonObject summary = *parseSummary(QString::fromUtf8(kDeviceAnswer));
    const QStringList texts = summaryTexts(summary);
    EXPECT_EQ(texts, (QStringList{"Meeting", " ", "Confirm", "Yes", "No"}));
    // Translations come back trimmed: " Встреча " becomes "Встреча", "Нет " becomes "Нет". The
    // slot that was blank stays blank although the translator sent "что-то".
    const std::optional<QJsonObject> back = withTranslatedTexts(
        summary, QStringList{" Встреча ", "что-то", "Подтвердить", "Да", "Нет "});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value("about").toString(), QStringLiteral("Встреча"));
    EXPECT_EQ(back->value("agreed").toString(), QString()); // blank stays blank
    EXPECT_EQ(back->value("replies").toArray().last().toString(), QStringLiteral("Нет"));
    // Four texts for five slots give std::nullopt, not a partial summary.
    EXPECT_FALSE(withTranslatedTexts(summary, QStringList{"a", "b", "c", "d"}));
}

TEST(AssistantText, ADeviceTranslationTouchesOnlyOwnLinesOfTheFirst800)
{
    QStringList lines;
    // The lines cycle quoted, own text, blank. Own text sits at 1, 4, … and only those below 800
    // count: (799 − 1) / 3 + 1 = 267.
    for (int i = 0; i < 900; ++i)
        lines << (i % 3 == 0       ? QStringLiteral("> quoted")
                      : i % 3 == 1 ? QStringLiteral("text")
                                   : QStringLiteral("  "));
    const QList<qsizetype> picked = translatableLines(lines);
    ASSERT_FALSE(picked.isEmpty());
    EXPECT_LT(picked.constLast(), kMaxLines);
    for (qsizetype i : picked)
        EXPECT_EQ(lines.at(i), QStringLiteral("text"));
    EXPECT_EQ(picked.size(), 267); // lines 1, 4, … 799
}

class AssistantTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        QJsonObject service;
        service.insert(QStringLiteral("about"), QStringLiteral("from the service"));
        // Every case of this fixture finds a service summary whose "about" tells it apart from the
        // device's "Meeting".
        stub.on("POST", "/api/v1/summary", Reply::ok(service));
    }
    Assistant::MessageRef ref() const
    {
        Assistant::MessageRef r;
        r.api = ann;
        r.folder = QStringLiteral("inbox");
        r.id = QStringLiteral("7");
        r.record = record();
        return r;
    }
    int summaryRequests() const
    {
        // Counts only requests made since the last clearRequests, so each case sees its own.
        return int(stub.requestsTo(QStringLiteral("/api/v1/summary")).size());
    }
};

// Which engine makes the summary: the device when it can, else (and whenever the device gives
// nothing usable) the service.
TEST_F(AssistantTest, SummaryOnTheDeviceWhenItCanElseTheService)
{
    struct Case
    {
        const char *name;
        std::optional<QString> detected;
        QStringList summaryLanguages;
        bool translates;
        const char *answer; // nullptr: the engine gives none
        const char *dropGoingTo;
        bool serviceOnly;
        QString language;
        bool byDevice;
        QStringList calls; // what the device was asked, in order
    };
    // Where a case detects a language it is German; the path then depends on whether the reader's
    // language, only English, or neither has summaries.
    const QString de = QStringLiteral("de");
    // "direct" summarizes in Russian with no translation. With only English on hand, the body goes
    // de>en, is summarized, and comes back en>ru, unless the reader reads English. A short forward
    // translation stops before summarize. A short backward one falls to the service after
    // summarize. Without translation the device stops after detect, and translate is never tried.
    // With serviceOnly the device is never asked.
    const QList<Case> cases{
        {"no engine", std::nullopt, {}, false, nullptr, "", false, "ru", false, {"detect"}},
        {"direct",
         de,
         {"ru", "de"},
         false,
         kDeviceAnswer,
         "",
         false,
         "ru",
         true,
         {"detect", "summarize ru"}},
        {"direct, unreadable answer",
         de,
         {"ru", "de"},
         false,
         "no json here",
         "",
         false,
         "ru",
         false,
         {"detect", "summarize ru"}},
        {"through English and back",
         de,
         {"ru", "en"},
         true,
         kDeviceAnswer,
         "",
         false,
         "ru",
         true,
         {"detect", "translate de>en", "summarize en", "translate en>ru"}},
        {"through English, for an English reader",
         de,
         {"en"},
         true,
         kDeviceAnswer,
         "",
         false,
         "en",
         true,
         {"detect", "translate de>en", "summarize en"}},
        {"into English comes back short",
         de,
         {"en"},
         true,
         kDeviceAnswer,
         "en",
         false,
         "ru",
         false,
         {"detect", "translate de>en"}},
        {"back translation of the wrong length",
         de,
         {"en"},
         true,
         kDeviceAnswer,
         "ru",
         false,
         "ru",
         false,
         {"detect", "translate de>en", "summarize en", "translate en>ru"}},
        {"no language, no summaries here",
         std::nullopt,
         {"en"},
         true,
         kDeviceAnswer,
         "",
         false,
         "ru",
         false,
         {"detect"}},
        {"cannot translate to English",
         de,
         {"en"},
         false,
         kDeviceAnswer,
         "",
         false,
         "ru",
         false,
         {"detect"}},
        {"the service asked for", de, {"ru", "de"}, true, kDeviceAnswer, "", true, "ru", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        device.detected = c.detected;
        device.summaryLanguages = c.summaryLanguages;
        device.translates = c.translates;
        if (c.answer)
            device.answer = QString::fromUtf8(c.answer);
        // The empty string of most cases matches no target language, so nothing is dropped.
        device.dropGoingTo = QString::fromLatin1(c.dropGoingTo);
        // Clears the requests so that summaryRequests counts only this case's fallback, which must
        // be exactly one or none.
        stub.clearRequests();
        const QJsonObject s = wait(Assistant::summarize(device, ref(), c.language, c.serviceOnly));
        EXPECT_EQ(device.calls, c.calls);
        EXPECT_EQ(summaryRequests(), c.byDevice ? 0 : 1);
        if (c.byDevice) {
            EXPECT_EQ(s.value("engine").toString(), QStringLiteral("device"));
            // The prompt names the recipient from the record's "to", and the input begins with a
            // From/To/Subject header built from the record.
            EXPECT_TRUE(
                device.instructions.constLast().contains(QStringLiteral("recipient ann@x.test.")));
            EXPECT_TRUE(device.inputs.constLast().startsWith(
                QStringLiteral("From: Sam <sam@example.org>\nTo: ann@x.test\nSubject: ")));
        } else {
            EXPECT_EQ(s.value("about").toString(), QStringLiteral("from the service"));
            const QJsonObject asked
                = stub.requestsTo(QStringLiteral("/api/v1/summary")).constLast().json();
            EXPECT_EQ(asked.value("folder").toString(), QStringLiteral("inbox"));
            EXPECT_EQ(asked.value("id").toString(), QStringLiteral("7"));
            EXPECT_EQ(asked.value("lang").toString(), c.language);
            EXPECT_FALSE(asked.contains("inline"));
            EXPECT_FALSE(asked.contains("body")); // the service reads its own mail
        }
    }

    // The way through English: the body's chunks and the subject go over, the summary comes
    // back in Russian with its blank part still blank.
    ScriptedDevice device;
    // A regional code, "de-AT", still takes the way through English, since only English has
    // summaries.
    device.detected = QStringLiteral("de-AT");
    device.summaryLanguages = QStringList{"en"};
    device.translates = true;
    device.answer = QString::fromUtf8(kDeviceAnswer);
    const QJsonObject s = wait(Assistant::summarize(device, ref(), "ru", false));
    // Two translations: one forward, of the body chunks plus the subject, and one back, of the
    // summary texts.
    ASSERT_EQ(device.translated.size(), 2);
    EXPECT_EQ(device.translated[0].constLast(), QStringLiteral("Termin"));
    // The subject rides as the last text after the chunks of the plain body, so it needs no call
    // of its own.
    EXPECT_EQ(device.translated[0].size(), chunks(plainBody(record())).size() + 1);
    // The prompt's subject is the English one from the forward translation.
    EXPECT_TRUE(device.inputs.constLast().contains(QStringLiteral("Subject: [en] Termin")));
    EXPECT_TRUE(device.instructions.constLast().contains(QStringLiteral("code \"en\"")));
    // "[ru] Meeting" has lost the scripted trailing space: summary texts are trimmed after the way
    // back.
    EXPECT_EQ(s.value("about").toString(), QStringLiteral("[ru] Meeting"));
    // The blank field went out as " " and came back as "[ru]" plus spaces, yet it stays blank.
    EXPECT_EQ(s.value("agreed").toString(), QString());
    EXPECT_EQ(s.value("replies").toArray().size(), 2);
}

// Translation: on the device only when the person chose it and the device can; a message
// already in the target language says so without a request.
TEST_F(AssistantTest, TranslationOnTheDeviceWhenChosenAndPossible)
{
    QJsonObject translated;
    translated.insert(QStringLiteral("subject"), QStringLiteral("Встреча"));
    translated.insert(QStringLiteral("body"), QStringLiteral("Пятница подходит."));
    translated.insert(QStringLiteral("source_lang"), QStringLiteral("de"));
    QJsonObject same;
    same.insert(QStringLiteral("same_language"), true);
    struct Case
    {
        const char *name;
        const char *engine;
        std::optional<QString> detected;
        bool translates;
        bool serviceOnly;
        const char *by; // "device", "service", "same"
    };
    // "ru-RU" matches the target "ru" by its language part, so the answer is "same" without a
    // request. "improve with the service" sends it to the service although the device could
    // translate it.
    const QList<Case> cases{
        {"device chosen, none here", "device", std::nullopt, false, false, "service"},
        {"device chosen and able", "device", QStringLiteral("de"), true, false, "device"},
        {"already Russian", "device", QStringLiteral("ru-RU"), true, false, "same"},
        {"device cannot translate it", "device", QStringLiteral("de"), false, false, "service"},
        {"service chosen", "service", QStringLiteral("de"), true, false, "service"},
        {"improve with the service", "device", QStringLiteral("de"), true, true, "service"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        device.detected = c.detected;
        device.translates = c.translates;
        stub.clearRequests();
        stub.on("POST", "/api/v1/translate", Reply::ok(translated));
        const Assistant::Translation t = wait(Assistant::translate(
            device, ref(), QStringLiteral("ru"), QString::fromLatin1(c.engine), c.serviceOnly));
        const QString by = QString::fromLatin1(c.by);
        // Exactly one service request on the service path; none when the device translated or
        // found the same language.
        EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/translate")).size(),
                  by == QLatin1String("service") ? 1 : 0);
        EXPECT_EQ(t.sameLanguage, by == QLatin1String("same"));
        if (by == QLatin1String("service")) {
            EXPECT_EQ(t.record.value("subject").toString(), QStringLiteral("Встреча"));
            // The record is the reply's content, without an "ok" key.
            EXPECT_FALSE(t.record.contains("ok"));
            const QJsonObject asked
                = stub.requestsTo(QStringLiteral("/api/v1/translate")).constLast().json();
            EXPECT_EQ(asked.value("lang").toString(), QStringLiteral("ru"));
            EXPECT_EQ(asked.value("id").toString(), QStringLiteral("7"));
        }
        if (by == QLatin1String("device")) {
            // Own lines translated, quoted and blank lines as written, the subject too.
            EXPECT_EQ(t.record.value("engine").toString(), QStringLiteral("device"));
            EXPECT_EQ(t.record.value("source_lang").toString(), QStringLiteral("de"));
            // Unlike summaries, the subject keeps the scripted trailing space. The body is
            // translated line by line: the two own lines change, while the blank line and the
            // quoted lines stay as written.
            EXPECT_EQ(t.record.value("subject").toString(), QStringLiteral("[ru] Termin "));
            EXPECT_EQ(t.record.value("body").toString(),
                      QStringLiteral("[ru] Hallo Ann, \n\n[ru] Freitag passt. \n> Geht "
                                     "Freitag?\n> Ann"));
        }
    }

    // The service finds the message already in Russian.
    stub.on("POST", "/api/v1/translate", Reply::ok(same));
    // A service answer of same_language gives sameLanguage and an empty record.
    const Assistant::Translation t = wait(Assistant::translate(
        OnDevice::platform(), ref(), QStringLiteral("ru"), QStringLiteral("device"), false));
    EXPECT_TRUE(t.sameLanguage);
    EXPECT_TRUE(t.record.isEmpty());
}

TEST_F(AssistantTest, NoOnDeviceMakesNothing)
{
    // Each method of NoOnDevice answers empty, false or "unsupported", and the assistant's device
    // paths give std::nullopt with it.
    NoOnDevice none;
    EXPECT_FALSE(wait(none.detect(QStringLiteral("Hallo"))));
    EXPECT_FALSE(wait(none.translate(QStringList{"a"}, "de", "en")));
    EXPECT_EQ(wait(none.translateStatus("de", "en")), QStringLiteral("unsupported"));
    EXPECT_FALSE(wait(none.summarize("text", "en", "do")));
    EXPECT_FALSE(wait(none.summaryAvailable("en")));
    EXPECT_FALSE(wait(Assistant::deviceSummary(none, ref(), "en")));
    EXPECT_FALSE(wait(Assistant::deviceTranslation(none, ref(), "en")));
}
