// The IMAP client against a real Dovecot: sign-in paths, both kinds of TLS, each folder layout,
// and every command with its results checked.
#include "net/imap_body.h"
#include "net/imap_connection.h"

#include "cli_runner.h"
#include "dovecot_server.h"
#include "test_cert.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Imap;
using Variant = DovecotServer::Variant;

namespace {

// Picks the implicit-TLS or STARTTLS port to match security. The ten-second response timeout makes
// a stalled command fail the test instead of hanging it.
Connection::Options options(const DovecotServer &server, Security security)
{
    Connection::Options o;
    o.host = server.host();
    o.port = security == Security::Tls ? server.tlsPort() : server.starttlsPort();
    o.security = security;
    o.responseTimeout = std::chrono::seconds(10);
    return o;
}

// Encodes the text as a UTF-8 encoded word in Base64, so a non-ASCII subject fits in a raw header.
// The ENVELOPE check later expects this exact string back.
QByteArray encodedWord(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// Every seeded message is multipart, with a text part and a base64 attachment, so BODYSTRUCTURE
// always has two children. The Message-ID comes from the subject's hash, so equal subjects share
// an ID.
SeedMessage message(const QString &subject, const QString &body = QStringLiteral("Hello"))
{
    SeedMessage m;
    m.raw = "From: Ann <ann@x.test>\r\nTo: alice@example.test\r\nSubject: " + encodedWord(subject)
        + "\r\nMessage-ID: <" + QByteArray::number(qHash(subject))
        + "@x.test>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n"
          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n--b0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        + body.toUtf8()
        + "\r\n--b0\r\nContent-Type: application/pdf; name=r.pdf\r\nContent-Disposition: "
          "attachment; filename=r.pdf\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b0--\r\n";
    return m;
}

// The value of a FETCH item by its name, wherever the server put it.
Value attribute(const Response &r, const char *name)
{
    const Value *value = r.fetchItem(name);
    // A missing item records a failure but still returns an empty Value, so the caller's later
    // checks run and report too.
    if (!value)
        ADD_FAILURE() << "no item " << name;
    return value ? *value : Value();
}

// The name of the bin in each server layout. The final return covers values outside the switch.
QString trashFolder(Variant v)
{
    switch (v) {
    case Variant::SpecialUse:
        return QStringLiteral("Trash");
    case Variant::Plain:
        return QStringLiteral("Deleted Items");
    case Variant::DotDelimiter:
        return QStringLiteral("INBOX.Trash");
    case Variant::Gmail:
        return QStringLiteral("[Gmail]/Trash");
    }
    return {};
}

// Returned as bytes because the caller turns it into a std::string for SCOPED_TRACE and into a
// QString for folder names.
QByteArray sentFolder(Variant v)
{
    switch (v) {
    case Variant::SpecialUse:
        return "Sent";
    case Variant::Plain:
        return "Sent Items";
    case Variant::DotDelimiter:
        return "INBOX.Sent";
    case Variant::Gmail:
        return "[Gmail]/Sent Mail";
    }
    return {};
}

} // namespace

TEST(ImapConnection, SignsInAndWorksOverBothKindsOfTlsInEveryLayout)
{
    // Each layout gets its own server, seeded with one non-ASCII subject and one ASCII subject.
    // Each server is then used twice: over implicit TLS with a password, then over STARTTLS with a
    // token.
    for (Variant variant :
         {Variant::SpecialUse, Variant::Plain, Variant::DotDelimiter, Variant::Gmail}) {
        DovecotServer server(variant);
        server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                    {message(QStringLiteral("Первое")), message(QStringLiteral("Second"))});
        for (Security security : {Security::Tls, Security::StartTls}) {
            // Both passes share the server, so the STARTTLS pass sees what the first pass did to
            // the mailbox.
            const bool token = security == Security::StartTls;
            SCOPED_TRACE(std::string(sentFolder(variant))
                         + (token ? " starttls xoauth2" : " tls password"));
            Connection c;
            wait(c.open(options(server, security)));
            EXPECT_TRUE(c.hasCapability("IMAP4REV1"));
            EXPECT_FALSE(c.hasCapability("LOGINDISABLED"));
            if (token)
                wait(c.authenticateXOAuth2(DovecotServer::alice.name, DovecotServer::alice.token));
            else
                wait(c.login(DovecotServer::alice.name, DovecotServer::alice.password));
            EXPECT_TRUE(c.hasCapability("MOVE")); // listed only after signing in
            const QList<Mailbox> boxes = wait(c.list());
            QStringList names;
            bool sentMarked = false;
            for (const Mailbox &m : boxes) {
                names << m.name;
                if (m.name == QString::fromUtf8(sentFolder(variant)))
                    sentMarked = m.has("\\Sent");
            }
            EXPECT_TRUE(names.contains(QString::fromUtf8(sentFolder(variant))))
                << names.join(QLatin1Char(',')).toStdString();
            // Every layout except the plain one marks its Sent folder with the \Sent attribute.
            // The first listed box must use the server's hierarchy delimiter.
            EXPECT_EQ(sentMarked, variant != Variant::Plain);
            EXPECT_EQ(boxes.value(0).delimiter, server.delimiter());

            // The common round: read, search, file a copy in Sent, move to the bin.
            const SelectInfo inbox = wait(c.select(QStringLiteral("INBOX")));
            ASSERT_GE(inbox.exists, 1u);
            // value(0) gives 0 on an empty result, but exists was already checked to be at least
            // one.
            const quint64 first = wait(c.uidSearch({{"ALL", QString()}})).value(0);
            // The first pass finds the non-ASCII subject once and then moves that message to the
            // bin, so the second pass finds nothing.
            EXPECT_EQ(wait(c.uidSearch({{"SUBJECT", QStringLiteral("Первое")}})).size(),
                      token ? 0 : 1);
            // Two children confirm the multipart seed: the text part and the attachment.
            const QList<Response> fetched
                = wait(c.uidFetch(*Uid::of(first), "(UID BODYSTRUCTURE)"));
            ASSERT_EQ(fetched.size(), 1);
            EXPECT_EQ(BodyPart::fromValue(attribute(fetched[0], "BODYSTRUCTURE")).children.size(),
                      2);
            // append gives back the new message's UID when the server reports one, and here it
            // must be present.
            EXPECT_TRUE(wait(c.append(QString::fromUtf8(sentFolder(variant)), "(\\Seen)",
                                      "Subject: Sent\r\n\r\nx\r\n"))
                            .has_value());
            wait(c.uidMove(*Uid::of(first), trashFolder(variant)));
            // One message is in the bin after the first pass and two after the second, since each
            // pass moved the lowest UID then in INBOX.
            EXPECT_EQ(wait(c.status(trashFolder(variant), "(MESSAGES)")).value("MESSAGES"),
                      token ? 2u : 1u);
            wait(c.logout());
            // After logout the connection reports itself closed.
            EXPECT_FALSE(c.isOpen());
        }
    }
}

TEST(ImapConnection, PasswordsAndTokens)
{
    DovecotServer server;
    const auto &alice = DovecotServer::alice;
    const auto &bob = DovecotServer::bob;
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<>(Connection &)> signIn;
        bool accepted;
    };
    // Each case pairs a sign-in call with whether it should succeed. The LOGIN case uses
    // credentials whose password needs quoting. The refused XOAUTH2 case pairs one user's name
    // with the other user's token.
    const Case cases[] = {
        {"LOGIN with quotes and spaces",
         [&](Connection &c) { return c.login(bob.name, bob.password); }, true},
        {"LOGIN refused",
         [&](Connection &c) { return c.login(alice.name, QStringLiteral("nope")); }, false},
        {"PLAIN", [&](Connection &c) { return c.authenticatePlain(alice.name, alice.password); },
         true},
        {"XOAUTH2", [&](Connection &c) { return c.authenticateXOAuth2(alice.name, alice.token); },
         true},
        {"XOAUTH2 refused",
         [&](Connection &c) { return c.authenticateXOAuth2(alice.name, bob.token); }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        wait(c.open(options(server, Security::Tls)));
        if (k.accepted) {
            wait(k.signIn(c));
            // A fresh account has an empty INBOX, so a SELECT that returns zero proves the session
            // is signed in.
            EXPECT_EQ(wait(c.select(QStringLiteral("INBOX"))).exists, 0u);
        } else {
            // A refusal shows up as an Error of kind Refused that carries the server's
            // AUTHENTICATIONFAILED response code.
            try {
                wait(k.signIn(c));
                ADD_FAILURE() << "signed in";
            } catch (const Error &e) {
                EXPECT_EQ(e.kind, Error::Kind::Refused);
                EXPECT_EQ(e.response.code, QByteArray("AUTHENTICATIONFAILED"));
            }
            EXPECT_TRUE(c.isOpen()); // a refusal leaves the connection usable
        }
    }
}

TEST(ImapConnection, EveryCommandAgainstTheServer)
{
    // One STARTTLS session runs every command in turn, so each step sees the mailbox as the
    // earlier steps left it.
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {message(QStringLiteral("Привет из Москвы")),
                 message(QStringLiteral("Quarterly report")),
                 message(QStringLiteral("Lunch"), QStringLiteral("Съешь ещё этих мягких булок"))});
    Connection c;
    wait(c.open(options(server, Security::StartTls)));
    wait(c.login(DovecotServer::alice.name, DovecotServer::alice.password));

    const SelectInfo inbox = wait(c.select(QStringLiteral("INBOX")));
    EXPECT_EQ(inbox.exists, 3u);
    EXPECT_GT(inbox.uidValidity, 0u);
    // The three seeds take UIDs 1 to 3, so the next UID is 4.
    EXPECT_EQ(inbox.uidNext, 4u);
    EXPECT_TRUE(inbox.permanentFlags.contains("\\Seen"));
    EXPECT_FALSE(inbox.readOnly);

    // UidSet::all() fetches every message. The checks below take fetched[0] to be the first seed,
    // whose subject comes back still in its encoded form.
    const QList<Response> fetched
        = wait(c.uidFetch(UidSet::all(),
                          "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE "
                          "BODY.PEEK[HEADER.FIELDS (SUBJECT)])"));
    ASSERT_EQ(fetched.size(), 3);
    const Envelope envelope = Envelope::fromValue(attribute(fetched[0], "ENVELOPE"));
    const BodyPart body = BodyPart::fromValue(attribute(fetched[0], "BODYSTRUCTURE"));
    EXPECT_EQ(envelope.subject, encodedWord(QStringLiteral("Привет из Москвы")));
    EXPECT_EQ(envelope.from.value(0).email(), QByteArray("ann@x.test"));
    ASSERT_EQ(body.children.size(), 2);
    // Parts are numbered from 1, so the attachment is part 2.
    EXPECT_EQ(body.children[1].partId, QByteArray("2"));
    EXPECT_EQ(body.children[1].filename(), QByteArray("r.pdf"));
    EXPECT_EQ(body.children[1].encoding, QByteArray("base64"));

    // Parts, and pieces of parts; by sequence number too.
    const QList<Response> part = wait(c.uidFetch(*Uid::of(1), "(BODY.PEEK[1] BODY.PEEK[2]<0.4>)"));
    ASSERT_EQ(part.size(), 1);
    EXPECT_EQ(attribute(part[0], "BODY[1]").text(), QByteArray("Hello"));
    // The partial fetch <0.4> comes back keyed by its origin only, as BODY[2]<0>, and holds the
    // first four bytes.
    EXPECT_EQ(attribute(part[0], "BODY[2]<0>").text(), QByteArray("JVBE"));
    // Fetching sequence numbers 2:3 gives two responses. Each carries its sequence number in
    // number and its UID as an item, and the two match because nothing has been expunged yet.
    const QList<Response> bySequence = wait(c.fetch("2:3", "(UID)"));
    ASSERT_EQ(bySequence.size(), 2);
    EXPECT_EQ(bySequence[1].number, std::optional<quint64>(3));
    EXPECT_EQ(attribute(bySequence[1], "UID").number(), 3u);

    // A search with non-ASCII text goes as a literal.
    EXPECT_EQ(wait(c.uidSearch({{"SUBJECT", QStringLiteral("Москвы")}})), QList<quint64>{1});
    EXPECT_EQ(wait(c.uidSearch({{"BODY", QStringLiteral("булок")}})), QList<quint64>{3});
    EXPECT_EQ(wait(c.uidSearch({{"UNSEEN", QString()}})).size(), 3);

    // +FLAGS.SILENT adds the flags without asking for FETCH replies. After this, UID 2 is the only
    // flagged message.
    wait(c.uidStore(*Uid::of(2), "+FLAGS.SILENT", "(\\Flagged \\Seen)"));
    EXPECT_EQ(wait(c.uidSearch({{"FLAGGED", QString()}})), QList<quint64>{2});

    // Folders with names outside ASCII.
    wait(c.create(QStringLiteral("Проекты")));
    wait(c.rename(QStringLiteral("Проекты"), QStringLiteral("Проекты 2026")));
    QStringList names;
    for (const Mailbox &m : wait(c.list()))
        names << m.name;
    EXPECT_TRUE(names.contains(QStringLiteral("Проекты 2026")));
    EXPECT_FALSE(names.contains(QStringLiteral("Проекты")));

    const std::optional<quint64> appended = wait(
        c.append(QStringLiteral("Проекты 2026"), "(\\Seen)", "Subject: Appended\r\n\r\nbody\r\n"));
    // The new folder's first message takes UID 1.
    EXPECT_EQ(appended, std::optional<quint64>(1));
    EXPECT_EQ(wait(c.status(QStringLiteral("Проекты 2026"), "(MESSAGES UNSEEN)")),
              (QMap<QByteArray, quint64>{{"MESSAGES", 1}, {"UNSEEN", 0}}));

    // After copying UID 1 and moving UID 3, the folder holds three messages and INBOX keeps UIDs 1
    // and 2.
    wait(c.uidCopy(*Uid::of(1), QStringLiteral("Проекты 2026")));
    wait(c.uidMove(*Uid::of(3), QStringLiteral("Проекты 2026")));
    EXPECT_EQ(wait(c.status(QStringLiteral("Проекты 2026"), "(MESSAGES)")).value("MESSAGES"), 3u);
    EXPECT_EQ(wait(c.uidSearch({{"ALL", QString()}})), (QList<quint64>{1, 2}));

    // The copy-and-expunge path, and the folder's removal.
    wait(c.uidStore(*Uid::of(1), "+FLAGS.SILENT", "(\\Deleted)"));
    // UID EXPUNGE removes only UID 1. The later plain EXPUNGE removes every message marked
    // deleted, which by then is just UID 2.
    wait(c.uidExpunge(*Uid::of(1)));
    EXPECT_EQ(wait(c.uidSearch({{"ALL", QString()}})), QList<quint64>{2});
    wait(c.uidStore(*Uid::of(2), "+FLAGS.SILENT", "(\\Deleted)"));
    wait(c.expunge());
    EXPECT_TRUE(wait(c.uidSearch({{"ALL", QString()}})).isEmpty());
    wait(c.remove(QStringLiteral("Проекты 2026")));
    // Selecting a folder that has been removed throws Error.
    EXPECT_THROW(wait(c.select(QStringLiteral("Проекты 2026"))), Error);
    wait(c.noop());

    // EXAMINE opens read-only.
    EXPECT_TRUE(wait(c.select(QStringLiteral("INBOX"), true)).readOnly);
}

TEST(ImapConnection, WithoutMoveTheCopyStoreExpungePathMovesTheMessage)
{
    // The false third argument gives a server without MOVE, as the capability check confirms,
    // while UIDPLUS, which UID EXPUNGE needs, stays available.
    DovecotServer server(Variant::SpecialUse, DovecotServer::Storage::Maildir, false);
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {message(QStringLiteral("Keep")), message(QStringLiteral("Move me")),
                 message(QStringLiteral("Stay"))});
    Connection c;
    wait(c.open(options(server, Security::Tls)));
    wait(c.login(DovecotServer::alice.name, DovecotServer::alice.password));
    EXPECT_FALSE(c.hasCapability("MOVE"));
    EXPECT_TRUE(c.hasCapability("UIDPLUS"));
    wait(c.select(QStringLiteral("INBOX")));
    // Another client's message marked deleted must survive our expunge of ours.
    wait(c.uidStore(*Uid::of(3), "+FLAGS.SILENT", "(\\Deleted)"));
    wait(c.uidCopy(*Uid::of(2), QStringLiteral("Trash")));
    wait(c.uidStore(*Uid::of(2), "+FLAGS.SILENT", "(\\Deleted)"));
    wait(c.uidExpunge(*Uid::of(2)));
    // UID 3 survives although it is marked deleted, because UID EXPUNGE touches only the UID it is
    // given.
    EXPECT_EQ(wait(c.uidSearch({{"ALL", QString()}})), (QList<quint64>{1, 3}));
    EXPECT_EQ(wait(c.status(QStringLiteral("Trash"), "(MESSAGES)")).value("MESSAGES"), 1u);
}

TEST(ImapConnection, IdleWakesWhenAnotherClientAppends)
{
    DovecotServer server;
    // Two sessions for the same user: one watches INBOX, the other appends to it.
    Connection watcher;
    wait(watcher.open(options(server, Security::Tls)));
    wait(watcher.login(DovecotServer::alice.name, DovecotServer::alice.password));
    wait(watcher.select(QStringLiteral("INBOX")));

    Connection writer;
    wait(writer.open(options(server, Security::Tls)));
    wait(writer.login(DovecotServer::alice.name, DovecotServer::alice.password));

    QElapsedTimer clock;
    clock.start();
    // The idle begins before the append is scheduled, so the EXISTS it reports can only come from
    // the other connection.
    auto idling = watcher.idle(std::chrono::seconds(20));
    QTimer::singleShot(300, [&] {
        (void)writer.append(QStringLiteral("INBOX"), {}, "Subject: New\r\n\r\nhi\r\n");
    });
    const QList<Response> news = wait(std::move(idling));
    const qint64 waited = clock.elapsed();
    bool exists = false;
    for (const Response &r : news)
        exists = exists || (r.name == "EXISTS" && r.number == std::optional<quint64>(1));
    EXPECT_TRUE(exists);
    // Woken by the other client's APPEND, long before the 20 s limit (here typically well under a
    // second after it; the figure is printed rather than asserted, as a loaded machine varies).
    EXPECT_LT(waited, 10000);
    // The printed delay subtracts the 300 ms that passed before the append was sent.
    std::printf("IDLE reported the new message %lld ms after the APPEND was sent\n",
                static_cast<long long>(waited - 300));
    // The connection is back in its normal state.
    EXPECT_EQ(wait(watcher.uidSearch({{"ALL", QString()}})), QList<quint64>{1});
}

TEST(ImapCheck, ShowsCapabilitiesAndFoldersOrWhyNot)
{
    // Runs the CLI's imap-check command as a child process with a temporary profile and the test
    // certificate as its CA. The password is fed on standard input.
    DovecotServer server(Variant::Gmail);
    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    const QString target = QStringLiteral("%1:%2").arg(server.host()).arg(server.starttlsPort());
    const CliResult ok = runCli(
        {QStringLiteral("imap-check"), target, QStringLiteral("starttls"), DovecotServer::bob.name},
        env, DovecotServer::bob.password.toUtf8() + "\n");
    // Exit code 0 comes with a JSON report on standard output that lists the capabilities and each
    // folder with its attributes.
    ASSERT_EQ(ok.exitCode, 0) << ok.err.constData();
    const QJsonObject report = QJsonDocument::fromJson(ok.out).object();
    EXPECT_TRUE(
        report.value(QStringLiteral("capabilities")).toArray().contains(QStringLiteral("MOVE")));
    // The spam folder has to appear with the \Junk attribute.
    bool spam = false;
    for (const QJsonValue &f : report.value(QStringLiteral("folders")).toArray())
        spam = spam
            || (f.toObject().value(QStringLiteral("name")).toString()
                    == QStringLiteral("[Gmail]/Spam")
                && f.toObject()
                       .value(QStringLiteral("attributes"))
                       .toArray()
                       .contains(QStringLiteral("\\Junk")));
    EXPECT_TRUE(spam);

    const CliResult refused = runCli(
        {QStringLiteral("imap-check"), target, QStringLiteral("starttls"), DovecotServer::bob.name},
        env, "wrong\n");
    // A refused password exits with 1 and writes a JSON error to standard error. That output must
    // not echo the password.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(
        QJsonDocument::fromJson(refused.err).object().value(QStringLiteral("error")).toString(),
        QStringLiteral("refused"));
    EXPECT_FALSE(refused.err.contains("wrong"));
    // A target with no port, in ssl mode, exits with 2, a code apart from the refusal's 1.
    EXPECT_EQ(runCli({QStringLiteral("imap-check"), QStringLiteral("nohost"), QStringLiteral("ssl"),
                      QStringLiteral("u")},
                     env, "p\n")
                  .exitCode,
              2);
}
