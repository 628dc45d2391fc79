// The message reply of a direct mailbox against a real Dovecot: Japanese mail decoded, the HTML
// cleaned before it reaches the view, and the facts the message screen shows beside it.
#include "ext_test_support.h"

#include "ext/ext_backend.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// Builds a seed that carries only the given raw message bytes, so headers, charsets and transfer
// encodings reach the server exactly as written here.
SeedMessage raw(const QByteArray &bytes)
{
    SeedMessage m;
    m.raw = bytes;
    return m;
}

// Fetches one INBOX message through the mailbox's JSON API; in these tests ids 1, 2 and 3 follow
// the order of seeding, and an empty query leaves the server's defaults in force, which mark the
// message read.
QJsonObject open(DirectMailbox &box, int id, const Api::Query &query = {})
{
    return box.get(QStringLiteral("/messages/inbox/%1").arg(id), query);
}

} // namespace

TEST(ExtMessage, JapaneseMailIsShownRight)
{
    DovecotServer server;
    // Three messages: the first folds its subject into two ISO-2022-JP encoded words and has an
    // 8bit Shift_JIS body, the second has an EUC-JP HTML body with no transfer encoding header,
    // the third a 7bit ISO-2022-JP plain body.
    server.seed(
        DovecotServer::alice, QStringLiteral("INBOX"),
        {raw("From: =?ISO-2022-JP?B?GyRCRnxLXDhsJE4bKEI=?= <taro@example.jp>\r\n"
             "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE4bKEI=?=\r\n"
             " =?ISO-2022-JP?B?GyRCN29MPiRHJDkbKEI=?=\r\n"
             "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=Shift_JIS\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n"
             "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x87\x40\x81\x60\x90\xa2\x8a\x45\r\n"),
         raw("From: a@example.jp\r\nSubject: euc\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/html; charset=EUC-JP\r\n\r\n"
             "\x3c\x70\x3e\xc5\xec\xb5\xfe\xa5\xbf\xa5\xef\xa1\xbc\x3c\x2f\x70\x3e\r\n"),
         raw("From: a@example.jp\r\nSubject: jis\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: "
             "7bit\r\n\r\n"
             "\x1b\x24\x42\x4b\x5c\x4a\x38\x21\x27\x25\x46\x25\x39\x25\x48\x1b\x28\x42\r\n")});
    DirectMailbox box(server);

    const QJsonObject sjis = open(box, 1);
    // The two folded encoded words must join into one string, with no space left from the fold.
    EXPECT_EQ(sjis.value("subject").toString(), QString::fromUtf8("日本語の件名です"));
    EXPECT_EQ(sjis.value("from").toString(), QString::fromUtf8("日本語の <taro@example.jp>"));
    EXPECT_EQ(sjis.value("body_text").toString().trimmed(), QString::fromUtf8("こんにちは①～世界"));
    // The list view must decode the same header; with three messages seeded, the first one sits at
    // index 2 of items.
    EXPECT_EQ(box.get(QStringLiteral("/messages")).value("items")[2]["subject"].toString(),
              QString::fromUtf8("日本語の件名です"));

    const QJsonObject euc = open(box, 2);
    EXPECT_TRUE(euc.value("body_html").toString().contains(QString::fromUtf8("東京タワー")));
    // An HTML-only message still gets body_text: the tags are stripped and the result is compared
    // as is, without trimming.
    EXPECT_EQ(euc.value("body_text").toString(), QString::fromUtf8("東京タワー"));
    EXPECT_EQ(open(box, 3).value("body_text").toString().trimmed(),
              QString::fromUtf8("本文：テスト"));
}

TEST(ExtMessage, RemoteContentIsHeldBackUnlessTheSenderIsKnown)
{
    // One multipart/related body shared by both senders: a script, an event handler, a 1x1 pixel,
    // an unquoted upper-case IMG, a plain-http image, a CSS background URL, and a cid: image
    // backed by a base64 part.
    const QByteArray html
        = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
          "Content-Type: text/html; charset=utf-8\r\n\r\n"
          "<html><body><script>alert(1)</script><p onclick=\"steal()\">Hi</p>"
          "<img src=\"https://track.test/p.gif\" width=\"1\" height=\"1\">"
          "<IMG SRC=https://img.test/a.png><img src=\"http://img.test/b.png\">"
          "<div style=\"background:url('https://img.test/bg.png')\">x</div>"
          "<img src=\"cid:logo@x\"></body></html>\r\n"
          "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n";
    DovecotServer server;
    // The stranger's message carries Authentication-Results and List-Unsubscribe headers; the
    // colleague's, from the mailbox's own example.test domain, carries neither.
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {raw("From: Stranger <who@other.test>\r\nSubject: s\r\n"
                     "Authentication-Results: mx.test; SPF=pass smtp.mailfrom=other.test;\r\n"
                     " dkim=fail\r\nList-Unsubscribe: <https://other.test/u>\r\n"
                     + html),
                 raw("From: Colleague <bob@example.test>\r\nSubject: c\r\n" + html)});
    DirectMailbox box(server);

    const QJsonObject hidden = open(box, 1);
    const QString body = hidden.value("body_html").toString();
    EXPECT_FALSE(hidden.value("images_known").toBool());
    // No attribute that loads (data-blocked-src only keeps the address) points outside.
    static const QRegularExpression remoteSrc(
        QStringLiteral(R"((?<![-\w])src\s*=\s*["']?\s*(https?:)?//)"),
        QRegularExpression::CaseInsensitiveOption);
    // The lookbehind skips hyphenated names such as data-blocked-src, so only a real src with an
    // absolute or protocol-relative http(s) address fails here.
    EXPECT_FALSE(body.contains(remoteSrc)) << body.toStdString();
    EXPECT_TRUE(body.contains("data-blocked-src=\"https://img.test/a.png\""));
    EXPECT_FALSE(body.contains("url('https", Qt::CaseInsensitive)) << body.toStdString();
    EXPECT_FALSE(body.contains("script", Qt::CaseInsensitive)) << body.toStdString();
    EXPECT_FALSE(body.contains("onclick", Qt::CaseInsensitive));
    // The cid: reference is inlined from its related part as a data URL, so it shows without any
    // remote load.
    EXPECT_TRUE(body.contains("data:image/png;base64,iVBORw0KGgo="));
    EXPECT_EQ(hidden.value("blocked_images").toInt(), 3);
    const QJsonArray trackers = hidden.value("trackers").toArray();
    ASSERT_EQ(trackers.size(), 1);
    EXPECT_EQ(trackers[0]["host"].toString(), "track.test");
    EXPECT_EQ(trackers[0]["kind"].toString(), "pixel");
    // Only spf and dkim are read from the folded header, with the key lower-cased from "SPF"; the
    // mx.test id and smtp.mailfrom are left out.
    EXPECT_EQ(hidden.value("auth").toObject(), QJsonObject({{"spf", "pass"}, {"dkim", "fail"}}));
    EXPECT_TRUE(hidden.value("unsubscribe").toBool());
    EXPECT_TRUE(hidden.value("seen").toBool());

    // images=1 lifts the block for this request alone, so nothing is counted as blocked.
    const QJsonObject asked = open(box, 1, {{"images", "1"}});
    EXPECT_TRUE(asked.value("body_html").toString().contains("https://img.test/a.png"));
    EXPECT_EQ(asked.value("blocked_images").toInt(), 0);

    // mark_seen=0 opens the message without setting its read flag.
    const QJsonObject colleague = open(box, 2, {{"mark_seen", "0"}});
    EXPECT_TRUE(colleague.value("images_known").toBool());
    EXPECT_TRUE(colleague.value("body_html").toString().contains("http://img.test/b.png"));
    EXPECT_FALSE(colleague.value("seen").toBool());
    EXPECT_TRUE(colleague.value("auth").isNull());
    EXPECT_FALSE(colleague.value("unsubscribe").toBool());
    // The text is derived from the cleaned HTML: the script is gone, so it starts at the paragraph
    // and holds no markup.
    EXPECT_TRUE(colleague.value("body_text").toString().startsWith("Hi"));
    EXPECT_FALSE(colleague.value("body_text").toString().contains('<'));
}

TEST(ExtMessage, WhoseImagesLoadWithoutAsking)
{
    // Images load without asking exactly where this table says so: a sender in the mailbox's own
    // non-public domain, or a message in sent or drafts with a non-empty sender.
    const struct
    {
        const char *sender, *folder, *mailbox;
        bool known;
    } cases[] = {
        {"boss@corp.test", "inbox", "me@corp.test", true},
        {"stranger@gmail.com", "inbox", "me@gmail.com", false}, // a public provider's domain
        {"stranger@mail.ru", "inbox", "me@mail.ru", false},
        {"boss@corp.test", "inbox", "me@other.test", false},
        {"boss@corp.test", "sent", "me@other.test", true},
        {"boss@corp.test", "drafts", "me@other.test", true},
        {"", "sent", "me@other.test", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtBackend::imagesKnown(QString::fromUtf8(c.sender), QString::fromUtf8(c.folder),
                                          QString::fromUtf8(c.mailbox)),
                  c.known)
            << c.sender << " " << c.folder << " " << c.mailbox;
}
