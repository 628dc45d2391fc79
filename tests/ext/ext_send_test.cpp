// Sending from a direct mailbox through the real aiosmtpd server, with the copies, drafts and
// reply threading on a real Dovecot, and unsubscribing through the HTTPS stand-in.
#include "ext_test_support.h"

#include "content/mime_message.h"
#include "content/mime_part.h"
#include "core/send_request.h"
#include "ext/ext_error.h"

#include "service_stub.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gmime/gmime.h>

namespace {

// A Dovecot with alice's mailbox and an SMTP server that takes alice's password.
struct Sender
{
    // Member order matters here: server is declared before smtp and box, so it is built first and
    // box(server) gets a live Dovecot. The SMTP server takes alice's password and offers the
    // sign-in methods named by auth; the defaults offer both PLAIN and LOGIN.
    explicit Sender(SmtpServer::Auth auth = SmtpServer::Auth::PlainAndLogin,
                    const QString &provider = QStringLiteral("imap"))
        : smtp(auth, DovecotServer::alice.password), box(server)
    {
        // The display name given here is what the From header carries in the rich reply test. The
        // provider decides whether a copy is filed in "sent": with "imap" a copy appears there,
        // with "gmail" none does.
        box.useSmtp(smtp, provider, QStringLiteral("Алиса Тестова"));
    }

    // Waits for the API's reply and returns its JSON, whose "message" field the tests read; a
    // refusal surfaces as a thrown ApiError.
    QJsonObject send(const SendRequest &r) { return wait(box.api->send(r)); }
    // Returns the ApiError the send throws. If the send succeeds instead, the test is marked
    // failed and an error with an empty code comes back, so the caller's own checks fail too.
    ApiError refusal(const SendRequest &r)
    {
        try {
            wait(box.api->send(r));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "sent: " << r.subject.toStdString();
        return ApiError(QString());
    }
    // Lists a folder through GET /messages?folder=...; a reply without "items" gives an empty
    // array, which the emptiness checks count as nothing stored.
    QJsonArray items(const QString &folder)
    {
        return box.get(QStringLiteral("/messages"), {{QStringLiteral("folder"), folder}})
            .value(QStringLiteral("items"))
            .toArray();
    }

    DovecotServer server;
    SmtpServer smtp;
    DirectMailbox box;
};

// A plain one-line message; tests change only the fields they care about.
SendRequest request(const QString &to, const QString &subject)
{
    SendRequest r;
    r.to = to;
    r.subject = subject;
    r.bodyText = QStringLiteral("Hello");
    return r;
}

// Writes bytes to a file under the temporary directory and returns its full path. A failed open
// only marks the test failed, and the path still comes back. The QFile closes when it goes out of
// scope, which flushes the data before the file is attached.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// Envelope recipients in the order the server saw them, taken from the received message's
// "rcpt_tos" list.
QStringList rcpts(const SmtpServer::Received &r)
{
    QStringList out;
    for (const QJsonValue &v : r.envelope.value(QStringLiteral("rcpt_tos")).toArray())
        out << v.toString();
    return out;
}

// Walks down the MIME tree from the top part. An empty path gives the top part itself; {0, 1}
// gives the second child of the first child. Each index but the last must land on a multipart.
GMimeObject *partAt(const MimeMessage &m, std::initializer_list<int> path)
{
    GMimeObject *o = g_mime_message_get_mime_part(m.gmime());
    for (int i : path)
        o = g_mime_multipart_get_part(GMIME_MULTIPART(o), i);
    return o;
}

// Decoded body of a leaf part as UTF-8; a part that does not decode yields an empty string.
QString text(GMimeObject *o)
{
    return QString::fromUtf8(MimeParts::decodedBytes(GMIME_PART(o)).value_or(QByteArray()));
}

} // namespace

TEST(ExtSend, ARichReplyArrivesWholeAndIsKeptInSent)
{
    Sender s;
    SeedMessage original;
    original.raw = "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Plans\r\n"
                   "Message-ID: <orig@example.test>\r\nReferences: <root@example.test>\r\n\r\n"
                   "Shall we?\r\n";
    s.server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {original});
    // The inbox holds only the seeded message, so item 0 is the one being answered.
    const QString originalId = s.items(QStringLiteral("inbox"))[0][QStringLiteral("id")].toString();

    QTemporaryDir dir;
    QByteArray binary;
    // Because 7 is odd, i * 7 modulo 256 cycles through every byte value. The attachment therefore
    // holds zeros, CR and LF bytes, which must survive encoding unchanged.
    for (int i = 0; i < 70000; ++i)
        binary += char(i * 7);
    const QString file = writeFile(dir, QStringLiteral("見積書.pdf"), binary);

    // The comma inside the quoted name must not split the address, while the semicolon must. The
    // result is exactly john and bob in To, with "Doe, John" kept as one name.
    SendRequest r = request(QStringLiteral("\"Doe, John\" <john@example.test>; bob@example.test"),
                            QStringLiteral("Re: Планы на декабрь"));
    r.cc = QStringLiteral("Carol <carol@example.test>");
    r.bodyText = QStringLiteral("Да, давай.\n\n> Shall we?");
    r.bodyHtml
        = QStringLiteral("<!DOCTYPE html><html><body><p>Да, <b>давай</b>.</p></body></html>");
    r.attachments = {file};
    r.replyFolder = QStringLiteral("inbox");
    r.replyId = originalId;
    EXPECT_EQ(s.send(r).value(QStringLiteral("message")).toString(),
              QStringLiteral("Message sent"));

    const QList<SmtpServer::Received> got = s.smtp.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].envelope.value(QStringLiteral("mail_from")).toString(),
              QStringLiteral("alice@example.test"));
    // Envelope recipients follow To and then Cc, and carry bare addresses without display names.
    EXPECT_EQ(rcpts(got[0]),
              (QStringList{QStringLiteral("john@example.test"), QStringLiteral("bob@example.test"),
                           QStringLiteral("carol@example.test")}));
    // The greeting name is example.test, the domain part of alice's address.
    EXPECT_EQ(got[0].envelope.value(QStringLiteral("helo")).toString(),
              QStringLiteral("example.test"));

    const MimeMessage m = MimeMessage::parse(got[0].content);
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(m.gmime())),
              QStringLiteral("Re: Планы на декабрь"));
    InternetAddressList *to = g_mime_message_get_to(m.gmime());
    ASSERT_EQ(internet_address_list_length(to), 2);
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 0)), "Doe, John");
    InternetAddressList *from = g_mime_message_get_from(m.gmime());
    EXPECT_EQ(
        QString::fromUtf8(internet_address_get_name(internet_address_list_get_address(from, 0))),
        QStringLiteral("Алиса Тестова"));
    EXPECT_EQ(m.header("In-Reply-To"), "<orig@example.test>");
    EXPECT_EQ(m.header("References"), "<root@example.test> <orig@example.test>");
    EXPECT_TRUE(m.header("Message-Id").endsWith("@example.test>"));

    // The expected layout: a multipart/mixed top whose first child holds the plain and HTML
    // bodies, and whose second child is the attachment.
    EXPECT_EQ(MimeParts::mediaType(partAt(m, {})), "multipart/mixed");
    EXPECT_EQ(MimeParts::mediaType(partAt(m, {0, 0})), "text/plain");
    // The LF line breaks typed in the body go out as CRLF.
    EXPECT_EQ(text(partAt(m, {0, 0})), QStringLiteral("Да, давай.\r\n\r\n> Shall we?"));
    EXPECT_STREQ(g_mime_object_get_content_type_parameter(partAt(m, {0, 1}), "charset"), "utf-8");
    EXPECT_TRUE(text(partAt(m, {0, 1})).contains(QStringLiteral("<b>давай</b>")));
    GMimeObject *attached = partAt(m, {1});
    EXPECT_EQ(MimeParts::mediaType(attached), "application/pdf");
    EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(attached))),
              QStringLiteral("見積書.pdf"));
    EXPECT_EQ(MimeParts::decodedBytes(GMIME_PART(attached)).value(), binary);

    // The copy in "sent" is the message as sent, already read.
    const QJsonArray sent = s.items(QStringLiteral("sent"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][QStringLiteral("subject")].toString(),
              QStringLiteral("Re: Планы на декабрь"));
    EXPECT_TRUE(sent[0][QStringLiteral("seen")].toBool());
    // The raw copy fetched back from "sent" must match the delivered bytes exactly, not merely in
    // its headers.
    const QByteArray copy = wait(s.box.api->bytes(
        QStringLiteral("/messages/sent/%1/raw").arg(sent[0][QStringLiteral("id")].toString())));
    EXPECT_EQ(copy, got[0].content);
}

TEST(ExtSend, RefusalsLeaveNothingBehind)
{
    Sender s;
    QTemporaryDir dir;
    // One accepted and one refused recipient fail the whole send as "smtp" with status 502. The
    // checks at the end show nothing was delivered or filed.
    SendRequest refusedRecipient
        = request(QStringLiteral("bob@example.test, refused@example.test"), QStringLiteral("one"));
    const ApiError smtp = s.refusal(refusedRecipient);
    EXPECT_EQ(smtp.error, QStringLiteral("smtp"));
    EXPECT_EQ(smtp.status, 502);
    EXPECT_TRUE(smtp.message.startsWith(QStringLiteral("The server rejected the message: ")))
        << smtp.message.toStdString();

    SendRequest unreadable = request(QStringLiteral("bob@example.test"), QStringLiteral("two"));
    unreadable.attachments = {dir.filePath(QStringLiteral("missing.pdf"))};
    // Every case here is refused with status 400 before anything reaches the SMTP server. They
    // cover an address without '@', an empty address part, CRLF smuggling an SMTP command, CRLF
    // inside a display name, and an attachment file that does not exist.
    const struct
    {
        SendRequest request;
        const char *code;
    } cases[] = {
        {request(QStringLiteral("bob"), QStringLiteral("no at")), "bad_request"},
        {request(QStringLiteral("bob@example.test, \"x\" <@>"), QStringLiteral("bad")),
         "bad_request"},
        {request(QStringLiteral("bob@example.test\r\nRCPT TO:<evil@evil.test>"),
                 QStringLiteral("smuggled")),
         "bad_request"},
        {request(QStringLiteral("\"Bob\r\nBcc: evil@evil.test\" <bob@example.test>"),
                 QStringLiteral("broken name")),
         "bad_request"},
        {unreadable, "attachment_unreadable"},
    };
    for (const auto &c : cases) {
        const ApiError e = s.refusal(c.request);
        EXPECT_EQ(e.error, QLatin1String(c.code)) << c.request.subject.toStdString();
        EXPECT_EQ(e.status, 400);
    }
    SendRequest later = request(QStringLiteral("bob@example.test"), QStringLiteral("later"));
    // Scheduling a send for later is refused outright for this mailbox with "ext_unsupported".
    later.sendAt = QDateTime::currentDateTimeUtc().addDays(1);
    EXPECT_EQ(s.refusal(later).error, QStringLiteral("ext_unsupported"));

    // The engine itself sends nothing without a recipient.
    OutgoingMail nobody;
    nobody.from = Addr{QString(), s.box.api->email};
    nobody.subject = QStringLiteral("nobody");
    try {
        wait(s.box.mail()->send(nobody));
        ADD_FAILURE() << "sent to nobody";
    } catch (const ExtError &e) {
        EXPECT_EQ(e.code, QStringLiteral("bad_request"));
    }

    // None of the refusals above may have delivered mail or left a copy in "sent".
    EXPECT_TRUE(s.smtp.received().isEmpty());
    EXPECT_TRUE(s.items(QStringLiteral("sent")).isEmpty());
}

TEST(ExtSend, LoginWhenPlainIsRefusedAndNoCopyWhereTheProviderKeepsOne)
{
    // With only LOGIN offered, the send must succeed without PLAIN. The "gmail" provider means no
    // copy is filed in "sent".
    Sender s(SmtpServer::Auth::LoginOnly, QStringLiteral("gmail"));
    // An empty To sends the message to the sender's own address, as the envelope check below
    // shows.
    EXPECT_EQ(s.send(request({}, QStringLiteral("to myself"))).value(QStringLiteral("message")),
              QStringLiteral("Message sent"));
    const auto got = s.smtp.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(rcpts(got[0]), QStringList{QStringLiteral("alice@example.test")});
    EXPECT_EQ(got[0].envelope.value(QStringLiteral("auth_user")).toString(),
              QStringLiteral("alice@example.test"));
    EXPECT_TRUE(s.items(QStringLiteral("sent")).isEmpty());

    // A wrong password is the outgoing server's refusal.
    ExtConfig c = wait(ExtConfig::load(s.box.api->email)).value();
    c.password = QStringLiteral("wrong");
    wait(c.save());
    const ApiError e = s.refusal(request(QStringLiteral("bob@example.test"), QStringLiteral("x")));
    // A rejected password is reported as "ext_auth" with status 401, not as an unreachable server.
    EXPECT_EQ(e.error, QStringLiteral("ext_auth"));
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.message, QStringLiteral("The outgoing server rejected the password"));
}

TEST(ExtSend, DraftsAreStoredNotSent)
{
    Sender s;
    SendRequest draft = request({}, QStringLiteral("Черновик"));
    draft.action = QStringLiteral("draft");
    // A draft is only stored, so an unparseable address is accepted here and nothing reaches the
    // SMTP server.
    draft.to = QStringLiteral("not yet an address");
    EXPECT_EQ(s.send(draft).value(QStringLiteral("message")), QStringLiteral("Draft saved"));
    EXPECT_TRUE(s.smtp.received().isEmpty());
    const QJsonArray drafts = s.items(QStringLiteral("drafts"));
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts[0][QStringLiteral("subject")].toString(), QStringLiteral("Черновик"));
    // Saved drafts are flagged as read.
    EXPECT_TRUE(drafts[0][QStringLiteral("seen")].toBool());
}

TEST(ExtSend, TypedTextNeverAddsAHeaderOrACommandOnTheWire)
{
    Sender s;
    ExtConfig c = wait(ExtConfig::load(s.box.api->email)).value();
    // The display name holds CRLF, a lone LF and a NUL. None of these may start a header line of
    // its own.
    c.displayName
        = QStringLiteral("Alice\r\nBcc: evil@evil.test") + QChar(0) + QStringLiteral("\nX-Evil: 1");
    wait(c.save());
    QTemporaryDir dir;
    SendRequest r = request(QStringLiteral("\"Bob\" <bob@example.test>"),
                            QStringLiteral("Hi\r\nBcc: evil@evil.test\r\n\r\nforged") + QChar(0)
                                + QStringLiteral("body"));
    // The attachment's file name also carries a CRLF and a forged header.
    r.attachments = {writeFile(dir, QStringLiteral("a\r\nX-Evil: 1.txt"), "data")};
    s.send(r);

    const auto got = s.smtp.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(rcpts(got[0]), QStringList{QStringLiteral("bob@example.test")});
    const QByteArray content = got[0].content;
    // Raw line scan: a forged Bcc or X-Evil header would show up here as a line start, even if a
    // MIME parser read past it.
    for (const QByteArray &line : content.split('\n'))
        EXPECT_FALSE(line.startsWith("Bcc") || line.startsWith("X-Evil")) << line.constData();
    const MimeMessage m = MimeMessage::parse(content);
    EXPECT_FALSE(m.hasHeader("Bcc"));
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(m.gmime())),
              QStringLiteral("Hi Bcc: evil@evil.test forged body"));
    EXPECT_FALSE(content.contains('\0'));
    // With a single text body and one attachment, the text is the first child of the top part and
    // keeps its original content.
    EXPECT_EQ(text(partAt(m, {0})), QStringLiteral("Hello"));
}

TEST(ExtSend, UnsubscribeOneClickThenMailThenVisit)
{
    Sender s;
    ServiceStub web;
    // The stub serves three endpoints: a one-click target that succeeds, a page to visit, and a
    // one-click target that fails with 500.
    web.on("POST", QStringLiteral("/one"), ServiceStub::Reply::ok());
    web.on("GET", QStringLiteral("/visit"), ServiceStub::Reply::raw(200, "bye", "text/html"));
    web.on("POST", QStringLiteral("/broken"), ServiceStub::Reply::raw(500, "no", "text/plain"));
    const QString base = web.endpoint();
    // Builds a list message with the given List-Unsubscribe header. A List-Unsubscribe-Post header
    // is added only when post is non-empty.
    const auto list = [](const QString &unsubscribe, const QString &post) {
        SeedMessage m;
        m.raw = "From: news@list.test\r\nTo: alice@example.test\r\nSubject: News\r\n"
            + ("List-Unsubscribe: " + unsubscribe + "\r\n").toUtf8()
            + (post.isEmpty() ? QByteArray() : ("List-Unsubscribe-Post: " + post + "\r\n").toUtf8())
            + "\r\nnews\r\n";
        return m;
    };
    s.server.seed(
        DovecotServer::alice, QStringLiteral("INBOX"),
        {list(QStringLiteral("<mailto:leave@list.test>, <%1/one>").arg(base),
              QStringLiteral("List-Unsubscribe=One-Click")),
         list(QLatin1Char('<') + base
                  + QStringLiteral("/visit>, <mailto:leave@list.test?subject=Stop%0D%0ABcc:%20x@"
                                   "evil.test&body=please%0Aremove>"),
              {}),
         list(QStringLiteral("<%1/visit>").arg(base), {}),
         list(QStringLiteral("<mailto:a@list.test,b@evil.test>"), {}),
         list(QStringLiteral("<mailto:leave@list.test?bcc=evil@evil.test>"), {}),
         list(QStringLiteral("<%1/broken>").arg(base),
              QStringLiteral("List-Unsubscribe=One-Click")),
         list(QStringLiteral("<http://plain.test/x>"), {}),
         list(QStringLiteral("<mailto:a@list.test?cc=b@evil.test>, <%1/visit>").arg(base), {})});
    QStringList ids;
    const QJsonArray inbox = s.items(QStringLiteral("inbox"));
    // The inbox lists newest first, so it is read backwards to make ids[n] the n-th seeded
    // message.
    for (qsizetype i = inbox.size() - 1; i >= 0; --i) // oldest first
        ids << inbox[i][QStringLiteral("id")].toString();
    ASSERT_EQ(ids.size(), 8);
    const auto unsubscribe = [&](int n) {
        return s.box.post(QStringLiteral("/messages/inbox/%1/unsubscribe").arg(ids[n]), {})
            .value(QStringLiteral("message"))
            .toString();
    };

    // Message 0 offers one-click, which wins over its mailto link. One form-encoded POST is made,
    // and no mail is sent.
    EXPECT_EQ(unsubscribe(0), QStringLiteral("Unsubscribed"));
    ASSERT_EQ(web.requestsTo(QStringLiteral("/one")).size(), 1);
    const ServiceStub::Request oneClick = web.requestsTo(QStringLiteral("/one"))[0];
    EXPECT_EQ(oneClick.body, "List-Unsubscribe=One-Click");
    EXPECT_EQ(oneClick.headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(s.smtp.received().isEmpty());

    // No one-click: mail goes before a visit, with the link's subject and body on one line.
    EXPECT_EQ(unsubscribe(1), QStringLiteral("Unsubscribe email sent"));
    auto got = s.smtp.received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(rcpts(got[0]), QStringList{QStringLiteral("leave@list.test")});
    const MimeMessage m = MimeMessage::parse(got[0].content);
    EXPECT_FALSE(m.hasHeader("Bcc"));
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(m.gmime())),
              QStringLiteral("Stop Bcc: x@evil.test"));
    EXPECT_EQ(text(partAt(m, {})).trimmed(), QStringLiteral("please remove"));
    EXPECT_TRUE(web.requestsTo(QStringLiteral("/visit")).isEmpty());

    // Message 2 has only an HTTPS link, so it is visited with a GET.
    EXPECT_EQ(unsubscribe(2), QStringLiteral("Unsubscribed"));
    EXPECT_EQ(web.requestsTo(QStringLiteral("/visit")).size(), 1);

    // Links that would write to more than one address, a refused one-click, and plain HTTP.
    for (int n : {3, 4, 5, 6}) {
        try {
            unsubscribe(n);
            ADD_FAILURE() << "unsubscribed from " << n;
        } catch (const ApiError &e) {
            EXPECT_EQ(e.error, QStringLiteral("unsubscribe_failed")) << n;
            EXPECT_EQ(e.status, 502);
        }
    }
    EXPECT_EQ(s.smtp.received().size(), 1);
    // A mail link that is refused leaves the visit.
    EXPECT_EQ(unsubscribe(7), QStringLiteral("Unsubscribed"));
    EXPECT_EQ(web.requestsTo(QStringLiteral("/visit")).size(), 2);
    EXPECT_EQ(s.smtp.received().size(), 1);
}

TEST(ExtSend, VerifyNeedsBothServersToAcceptTheSignIn)
{
    Sender s;
    const ExtConfig good = wait(ExtConfig::load(s.box.api->email)).value();
    // The saved configuration passes verification with no exception.
    wait(ExtMail::verify(good));

    // Returns the ExtError that verification throws. If verification passes instead, the test is
    // marked failed and an empty error comes back.
    const auto failure = [](const ExtConfig &c) -> ExtError {
        try {
            wait(ExtMail::verify(c));
        } catch (const ExtError &e) {
            return e;
        }
        ADD_FAILURE() << "verified " << c.smtpHost.toStdString();
        return ExtError({}, {}, 0);
    };
    ExtConfig noSmtp = good;
    noSmtp.smtpPort = s.smtp.starttlsPort(); // TLS spoken to a port that expects plain text
    EXPECT_EQ(failure(noSmtp).code, QStringLiteral("smtp_unreachable"));
    ExtConfig wrong = good;
    wrong.password = QStringLiteral("wrong");
    // A wrong password fails verification as "ext_auth", not as an unreachable server.
    EXPECT_EQ(failure(wrong).code, QStringLiteral("ext_auth"));
}
