/*
 * Tests prepareReply, which turns a message record into a ReplyDraft holding recipients, a
 * subject, a MailQuote and a plain body, along with helpers for quoted HTML, sender verification
 * and links. Recipients come from reply_to, or from from, with the own address and repeats dropped
 * regardless of case. The subject gains Re: or Fwd: unless that same prefix is already there in
 * any case. The date is parsed as ISO time and shown in local time, or left empty when missing or
 * unreadable. Quoted HTML loses held-back images and large inline pictures.
 */
#include "content/reply_draft.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Sample record: To and Cc repeat the sender, Ann and the own address in other spellings and
// cases, so that reply-all has duplicates to drop.
QJsonObject message()
{
    return QJsonObject{
        {"from", "Sam <s@x.test>"},
        {"to", "me@x.test, Ann <a@x.test>, S@X.TEST"},
        {"cc", "a@x.test, Carl <c@x.test>, ME@X.TEST"},
        {"subject", "Budget"},
        {"date", "2024-03-05T14:07:00Z"},
        {"body_html", "<p>Hello</p>"},
        {"body_text", "Hello\nthere"},
    };
}

// Returns a copy of o with key set, so each case changes one field of message().
QJsonObject with(QJsonObject o, const char *key, const char *value)
{
    o.insert(QLatin1String(key), QLatin1String(value));
    return o;
}

} // namespace

TEST(ReplyDraft, RecipientsAndSubject)
{
    struct
    {
        const char *name;
        QJsonObject record;
        bool all;
        bool forward;
        const char *to;
        const char *cc;
        const char *subject;
    } cases[] = {
        {"reply", message(), false, false, "s@x.test", "", "Re: Budget"},
        // The sender's other spelling in To, a repeat of Ann in Cc and our own address in any
        // case are all dropped.
        {"reply all", message(), true, false, "s@x.test", "a@x.test, c@x.test", "Re: Budget"},
        {"reply_to beats from", with(message(), "reply_to", "List <list@x.test>"), true, false,
         "list@x.test", "a@x.test, S@X.TEST, c@x.test", "Re: Budget"},
        {"blank reply_to", with(message(), "reply_to", "  "), false, false, "s@x.test", "",
         "Re: Budget"},
        {"prefix in capitals kept once", with(message(), "subject", "RE: x"), false, false,
         "s@x.test", "", "RE: x"},
        {"forward has no recipients", message(), true, true, "", "", "Fwd: Budget"},
        {"forward prefix kept once", with(message(), "subject", "fwd: y"), false, true, "", "",
         "fwd: y"},
        {"reply to a forward", with(message(), "subject", "Fwd: y"), false, false, "s@x.test", "",
         "Re: Fwd: y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyDraft d = prepareReply(c.record, QStringLiteral("Me@x.test"), c.all, c.forward);
        EXPECT_EQ(d.to, QLatin1String(c.to));
        EXPECT_EQ(d.cc, QLatin1String(c.cc));
        EXPECT_EQ(d.subject, QLatin1String(c.subject));
        EXPECT_EQ(d.quote.forward, c.forward);
    }
}

TEST(ReplyDraft, QuoteAndBody)
{
    const ReplyDraft d = prepareReply(message(), QStringLiteral("me@x.test"), false, false,
                                      QStringLiteral("Thanks!"));
    // Builds the expected date the same way: the record's UTC time converted to local time as
    // dd.MM.yyyy HH:mm, so the test holds in any time zone.
    const QString when = QDateTime(QDate(2024, 3, 5), QTime(14, 7), QTimeZone::utc())
                             .toLocalTime()
                             .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    EXPECT_EQ(d.quote.when, when);
    EXPECT_EQ(d.quote.fromDisplay, QStringLiteral("Sam"));
    EXPECT_EQ(d.quote.from, QStringLiteral("Sam <s@x.test>"));
    EXPECT_EQ(d.quote.to, QStringLiteral("me@x.test, Ann <a@x.test>, S@X.TEST"));
    EXPECT_EQ(d.quote.subject, QStringLiteral("Budget"));
    EXPECT_EQ(d.quote.html, QStringLiteral("<p>Hello</p>"));
    EXPECT_EQ(d.quote.text, QStringLiteral("Hello\nthere"));
    // The body is the opening text followed by the plain quote block, which starts with two
    // newlines; with no opening text, as below, the body starts with those newlines.
    EXPECT_EQ(d.body,
              QStringLiteral("Thanks!\n\n") + when + QStringLiteral(", Sam:\n> Hello\n> there"));

    // No usable date: an empty date; a sender without a name is shown by the address.
    QJsonObject undated = with(message(), "date", "yesterday");
    // A from value without a display name makes the address itself the fromDisplay.
    undated.insert("from", "s@x.test");
    const ReplyDraft u = prepareReply(undated, QStringLiteral("me@x.test"), false, false);
    EXPECT_EQ(u.quote.when, QString());
    EXPECT_EQ(u.quote.fromDisplay, QStringLiteral("s@x.test"));
    EXPECT_EQ(u.body, QStringLiteral("\n\n, s@x.test:\n> Hello\n> there"));
    undated.remove("date");
    // A missing date key, in forward mode and with no own address, also leaves when empty.
    EXPECT_EQ(prepareReply(undated, {}, false, true).quote.when, QString());
}

TEST(ReplyDraft, QuotedHtmlLosesBlockedAndLargeInlineImages)
{
    // A data URL of three million characters, to fall on the large side of the inline-image limit;
    // the "AAAA" picture below falls on the small side.
    const QString big = QStringLiteral("data:image/png;base64,") + QString(3000000, u'A');
    struct
    {
        // A held-back image is found by its data-blocked-src attribute in any case, with double or
        // single quotes and an alt holding ">", and its whole tag is removed. Large data images go
        // whether or not src is quoted; small data and remote images stay byte for byte.
        const char *name;
        QString html;
        QString quoted;
    } cases[] = {
        {"no image", "<p>Hi</p>", "<p>Hi</p>"},
        {"held-back image",
         R"(<p>a<img alt="x>y" data-blocked-src="https://t.test/p.png" src="">b</p>)", "<p>ab</p>"},
        {"held-back, upper case", R"(<IMG DATA-BLOCKED-SRC='https://t.test/p.png'>c)", "c"},
        {"large inline picture", "<img src=\"" + big + "\"><p>d</p>", "<p>d</p>"},
        {"large, unquoted", "<img src=" + big + "><p>d</p>", "<p>d</p>"},
        {"small inline picture kept", R"(<img src="data:image/png;base64,AAAA">)",
         R"(<img src="data:image/png;base64,AAAA">)"},
        {"remote image kept", R"(<img src="https://img.test/a.png" data-x="1">)",
         R"(<img src="https://img.test/a.png" data-x="1">)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotableHtml(c.html), c.quoted);
        QJsonObject record = message();
        record.insert("body_html", c.html);
        // prepareReply applies the same stripping to the quote's html, checked here in forward
        // mode.
        EXPECT_EQ(prepareReply(record, {}, false, true).quote.html, c.quoted);
    }
}

TEST(ReplyDraft, VerifiedSender)
{
    // The cases fit this rule: dmarc must pass and at least one of spf or dkim must pass. A
    // missing dmarc, or an auth value that is not an object, is never verified.
    struct
    {
        QJsonValue auth;
        bool verified;
    } cases[] = {
        {QJsonObject{{"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "pass"}}, true},
        {QJsonObject{{"spf", "fail"}, {"dkim", "pass"}, {"dmarc", "pass"}}, true},
        {QJsonObject{{"spf", "pass"}, {"dkim", "none"}, {"dmarc", "pass"}}, true},
        {QJsonObject{{"spf", "fail"}, {"dkim", "fail"}, {"dmarc", "pass"}}, false},
        {QJsonObject{{"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "fail"}}, false},
        {QJsonObject{{"spf", "pass"}, {"dkim", "pass"}}, false},
        {QJsonValue(QStringLiteral("pass")), false},
        {QJsonValue(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isVerified(c.auth), c.verified);
}

TEST(ReplyDraft, Links)
{
    using Kind = LinkAction::Kind;
    // A mailto link in any case becomes Compose with the address and no query; http, https and tel
    // go External; every other scheme in the table, javascript and file included, is Unhandled.
    struct
    {
        const char *url;
        Kind kind;
        const char *address;
    } cases[] = {
        {"mailto:ann@x.test?subject=Hi%20there", Kind::Compose, "ann@x.test"},
        {"MAILTO:bob@x.test", Kind::Compose, "bob@x.test"},
        {"https://x.test/a", Kind::External, ""},
        {"http://x.test/a", Kind::External, ""},
        {"tel:+4930123", Kind::External, ""},
        {"ftp://x.test/f", Kind::Unhandled, ""},
        {"javascript:alert(1)", Kind::Unhandled, ""},
        {"file:///etc/passwd", Kind::Unhandled, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const LinkAction a = classifyLink(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.address, QLatin1String(c.address));
    }
}
