// The direct mailbox engine against IMAP servers that misbehave on purpose: answers without
// end, answers that trickle, counts no server can hold, folder trees thousands deep, refused
// sign-ins. Reached through the API client, as the screens reach it, and, for what the engine
// hands back and keeps, directly through its connection seam.
#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_error.h"
#include "ext/ext_folders.h"
#include "ext/ext_mail.h"
#include "net/imap_uid.h"
#include "net/transport_error.h"
#include "wiring/links.h"

#include "scripted_server.h"
#include "temp_profile.h"
#include "wait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using S = ScriptedServer;
using namespace std::chrono_literals;

namespace {

const QString kAddress = QStringLiteral("hostile@example.test");

// Greeting and sign-in, as a server that offers LITERAL+ answers them.
QList<S::Step> signIn()
{
    return {S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"), S::expect("LOGIN"),
            S::send("{tag} OK in\r\n"), S::expect("CAPABILITY"),
            S::send("* CAPABILITY IMAP4rev1 LITERAL+\r\n{tag} OK\r\n")};
}

QList<S::Step> inboxOnly()
{
    return {S::expect("LIST"), S::send("* LIST (\\HasNoChildren) \"/\" INBOX\r\n{tag} OK\r\n")};
}

// A direct mailbox whose IMAP server is a scripted one; the engine's limits as they were
// when it ends.
struct ScriptedMailbox
{
    explicit ScriptedMailbox(const ScriptedServer &server)
    {
        wireExtEngine();
        ExtConfig::clearCache();
        ExtMail::forget(kAddress);
        config.email = kAddress;
        config.imapHost = QStringLiteral("127.0.0.1");
        config.imapPort = server.port();
        config.password = QStringLiteral("pw");
        wait(config.save());
        api = std::make_shared<Api>(kAddress, QStringLiteral("device"), QStringLiteral("ext"),
                                    QStringLiteral("imap"));
    }
    ~ScriptedMailbox()
    {
        ExtMail::forget(kAddress);
        ExtConfig::clearCache();
        ExtMail::limits = saved;
    }

    // The error a GET gives, with whether the outbox would take it for "offline".
    std::pair<ApiError, bool> error(const QString &path, const Api::Query &query = {})
    {
        try {
            wait(api->get(path, query));
        } catch (const ApiError &e) {
            return {e, isOffline(std::current_exception())};
        }
        ADD_FAILURE() << "no error for " << path.toStdString();
        return {ApiError(QString()), false};
    }

    TempProfile profile;
    ExtMail::Limits saved = ExtMail::limits;
    ExtConfig config;
    std::shared_ptr<Api> api;
};

int commands(const ScriptedServer &server, const QByteArray &name)
{
    int n = 0;
    for (const QByteArray &line : server.received) {
        const qsizetype space = line.indexOf(' ');
        n += space > 0 && line.mid(space + 1).startsWith(name) ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(ExtScripted, FolderTreesThousandsDeepOrWide)
{
    // A chain a, a/a, a/a/a, … 3,000 deep (the long names come as literals and go back as
    // literals in STATUS), and 3,000 folders side by side. Each takes one LIST and one STATUS
    // per folder; the tree comes out whole.
    constexpr int kFolders = 3000;
    for (const bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "deep" : "wide");
        QList<S::Step> script = signIn();
        QByteArray list = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n";
        QByteArray path = "a";
        for (int i = 0; i < kFolders; ++i) {
            const QByteArray name = deep ? path : "f" + QByteArray::number(i);
            list += "* LIST () \"/\" "
                + (name.size() < 1000 ? name
                                      : "{" + QByteArray::number(name.size()) + "}\r\n" + name)
                + "\r\n";
            path += "/a";
        }
        script << S::expect("LIST") << S::send(list + "{tag} OK done\r\n");
        for (int i = 0; i <= kFolders; ++i)
            script << S::expect("STATUS")
                   << S::send("* STATUS x (MESSAGES 2 UNSEEN 1)\r\n{tag} OK\r\n");
        ScriptedServer server(script, true);
        server.wholeCommands = true;
        ScriptedMailbox box(server);

        const QJsonObject reply = wait(box.api->get(QStringLiteral("/folders")));
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.left(200).constData();
        EXPECT_EQ(commands(server, "LIST"), 1);
        EXPECT_EQ(commands(server, "STATUS"), kFolders + 1);
        const QJsonArray top = reply[QStringLiteral("folders")].toArray();
        if (!deep) {
            ASSERT_EQ(top.size(), kFolders);
            for (int i = 0; i < kFolders; ++i) {
                const QJsonObject f = top[i].toObject();
                EXPECT_EQ(f[QStringLiteral("name")].toString(), QStringLiteral("f%1").arg(i));
                EXPECT_TRUE(f[QStringLiteral("children")].toArray().isEmpty());
            }
            continue;
        }
        ASSERT_EQ(top.size(), 1);
        QJsonObject level = top[0].toObject();
        QString levelPath = QStringLiteral("a");
        for (int depth = 1; depth <= kFolders; ++depth) {
            ASSERT_EQ(level[QStringLiteral("name")].toString(), QStringLiteral("a"))
                << "depth " << depth;
            ASSERT_EQ(level[QStringLiteral("slug")].toString(), customSlug(levelPath));
            ASSERT_EQ(level[QStringLiteral("total")].toInt(), 2);
            ASSERT_EQ(level[QStringLiteral("unread")].toInt(), 1);
            const QJsonArray children = level[QStringLiteral("children")].toArray();
            ASSERT_EQ(children.size(), depth < kFolders ? 1 : 0) << "depth " << depth;
            if (depth < kFolders)
                level = children[0].toObject();
            levelPath += QStringLiteral("/a");
        }
    }
}

TEST(ExtScripted, TricklesEndAtTheDeadlineAndCountAsOffline)
{
    // Each byte comes well within the silence allowed; the whole never comes in time. The
    // failure is a time-out like any other: the server is not reachable now.
    QByteArray listing;
    for (int i = 0; i < 200; ++i)
        listing += "* LIST () \"/\" f" + QByteArray::number(i) + "\r\n";
    struct Case
    {
        const char *name;
        QList<S::Step> script;
        std::function<void()> limits;
        int logins; // LOGIN commands the server saw: no retry once the time is up
    };
    const Case cases[] = {
        {"a trickled greeting",
         S::trickle("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n", 1, 40),
         [] { ExtMail::limits.response = 300ms; }, 0},
        {"a trickled folder listing",
         signIn() + QList<S::Step>{S::expect("LIST")} + S::trickle(listing, 20, 40),
         [] { ExtMail::limits.operation = 800ms; }, 1},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script, true);
        ScriptedMailbox box(server);
        test.limits();
        const auto [error, offline] = box.error(QStringLiteral("/folders"));
        EXPECT_EQ(error.error, QStringLiteral("imap_unreachable")) << error.message.toStdString();
        EXPECT_EQ(error.status, 502);
        EXPECT_TRUE(offline);
        EXPECT_EQ(commands(server, "LOGIN"), test.logins);
    }
}

TEST(ExtScripted, AFloodOfUntaggedAnswersIsAServerError)
{
    QByteArray flood;
    for (int i = 0; i < 300; ++i)
        flood += "* " + QByteArray::number(i) + " EXISTS\r\n";
    ScriptedServer server(signIn() + inboxOnly()
                              + QList<S::Step>{S::expect("SELECT"),
                                               S::send(flood + "{tag} OK [READ-WRITE] done\r\n")},
                          true);
    ScriptedMailbox box(server);
    ExtMail::limits.caps.commandResponses = 100;
    const auto [error, offline] = box.error(QStringLiteral("/messages"));
    EXPECT_EQ(error.error, QStringLiteral("imap"));
    EXPECT_EQ(error.status, 502);
    EXPECT_TRUE(error.message.contains(QLatin1String("more than 100 responses")))
        << error.message.toStdString();
    EXPECT_FALSE(offline);
    EXPECT_EQ(commands(server, "LOGIN"), 1);
}

TEST(ExtScripted, CountsBeyond32BitsAreRefused)
{
    // No server can hold 2^64 - 1 messages: a page or a folder count that claims so is a
    // server error, never a total of -1.
    struct Case
    {
        const char *name;
        QList<S::Step> answer;
        const char *path;
    };
    const Case cases[] = {
        {"EXISTS on SELECT",
         {S::expect("SELECT"),
          S::send("* 18446744073709551615 EXISTS\r\n{tag} OK [READ-WRITE] done\r\n")},
         "/messages"},
        {"MESSAGES of STATUS",
         {S::expect("STATUS"),
          S::send("* STATUS INBOX (MESSAGES 18446744073709551615 UNSEEN 1)\r\n{tag} OK\r\n")},
         "/folders"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(signIn() + inboxOnly() + test.answer, true);
        ScriptedMailbox box(server);
        const auto [error, offline] = box.error(QLatin1String(test.path));
        EXPECT_EQ(error.error, QStringLiteral("imap")) << error.message.toStdString();
        EXPECT_TRUE(error.message.contains(QLatin1String("32 bits")))
            << error.message.toStdString();
        EXPECT_TRUE(server.finished());
    }

    // The largest count the grammar allows is taken as it is.
    ScriptedServer server(
        signIn() + inboxOnly()
            + QList<S::Step>{S::expect("SELECT"),
                             S::send("* 4294967295 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"
                                     "{tag} OK [READ-WRITE] done\r\n"),
                             S::expect("FETCH 4294967246:4294967295 (UID FLAGS)"),
                             S::send("{tag} OK\r\n"), S::expect("FETCH 4294967246:4294967295 ("),
                             S::send("{tag} OK\r\n")},
        true);
    ScriptedMailbox box(server);
    const QJsonObject page = wait(box.api->get(QStringLiteral("/messages")));
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_EQ(page[QStringLiteral("total")].toDouble(), 4294967295.0);
    EXPECT_TRUE(page[QStringLiteral("has_more")].toBool());
    EXPECT_TRUE(page[QStringLiteral("items")].toArray().isEmpty());
}

TEST(ExtScripted, ARefusedSignInNamesWhatWasRefused)
{
    // A saved password that stops working asks for the mailbox to be connected again; a name
    // and password just typed in to connect it are simply wrong.
    struct Case
    {
        ExtMail::SignIn signIn;
        const char *ru;
        const char *en;
    };
    const Case cases[] = {
        {ExtMail::SignIn::Saved, "Ящик не принял сохранённый пароль — подключите его заново",
         "The mailbox rejected the saved password — connect it again"},
        {ExtMail::SignIn::Typed, "Ящик не принял вход: неверное имя пользователя или пароль",
         "The mailbox refused the sign-in: the user name or password is wrong"},
    };
    for (const Case &test : cases) {
        ScriptedServer server(
            {S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"), S::expect("LOGIN"),
             S::send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
            true);
        ScriptedMailbox box(server);
        try {
            wait(ExtMail::open(box.config, test.signIn));
            ADD_FAILURE() << "signed in";
        } catch (const ExtError &e) {
            EXPECT_EQ(e.code, QStringLiteral("ext_auth"));
            EXPECT_EQ(e.message, QString::fromUtf8(systemIsRussian() ? test.ru : test.en));
        }
    }
}

namespace {

// The engine itself on a scripted server, its connections made through its seam: no saved
// configuration and no API in between, so that what it hands back and what it keeps show.
struct ScriptedEngine
{
    explicit ScriptedEngine(const ScriptedServer &server)
    {
        ExtConfig config;
        config.email = kAddress;
        config.imapHost = QStringLiteral("127.0.0.1");
        config.imapPort = server.port();
        config.password = QStringLiteral("pw");
        mail = std::make_shared<ExtMail>(kAddress, [config](QDeadlineTimer deadline) {
            return ExtMail::open(config, ExtMail::SignIn::Saved, deadline);
        });
    }
    ~ScriptedEngine() { ExtMail::limits = saved; }

    TempProfile profile;
    ExtMail::Limits saved = ExtMail::limits;
    std::shared_ptr<ExtMail> mail;
};

QList<S::Step> inboxSelected(int exists = 1)
{
    return {S::expect("SELECT \"INBOX\""),
            S::send("* " + QByteArray::number(exists)
                    + " EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n{tag} OK [READ-WRITE] done\r\n")};
}

// One FETCH answer carrying `bytes` as the literal of `item`.
QByteArray fetchAnswer(int uid, const QByteArray &item, const QByteArray &bytes)
{
    return "* 1 FETCH (UID " + QByteArray::number(uid) + ' ' + item + " {"
        + QByteArray::number(bytes.size()) + "}\r\n" + bytes + ")\r\n";
}

// The failure of a task as the engine reports it: its code, or the transport kind's name.
template<typename T> std::pair<QString, QString> failureOf(QCoro::Task<T> &&task)
{
    try {
        wait(std::move(task));
    } catch (const ExtError &e) {
        return {e.code, e.message};
    } catch (const Net::TransportError &e) {
        return {QString::fromLatin1(Net::kindName(e.kind)), e.message};
    }
    ADD_FAILURE() << "no failure";
    return {};
}

} // namespace

TEST(ExtScriptedEngine, HostileAnswersToAWholeMessageFetch)
{
    // A message is fetched whole (UID FETCH … BODY.PEEK[]). A server that breaks off in the
    // middle gets one more try on a fresh connection, and only that answer counts: nothing of
    // the broken one is handed back. A refusal or an answer that breaks the grammar is the
    // server's error, and an answer about another message is no answer about this one.
    const QByteArray message = "Subject: the real one\r\n\r\nAll of it.\r\n";
    const QByteArray fetch = "UID FETCH 7 (UID BODY.PEEK[])";
    const QList<S::Step> fetchAgain = signIn() + inboxSelected()
        + QList<S::Step>{S::expect(fetch),
                         S::send(fetchAnswer(7, "BODY[]", message) + "{tag} OK done\r\n")};
    struct Case
    {
        const char *name;
        QList<S::Step> answer;
        const char *failure; // the engine's error code or transport kind; none: fetched again
        const char *says;
    };
    const Case cases[] = {
        {"a NO",
         {S::send("{tag} NO [SERVERBUG] the message store failed\r\n")},
         "imap",
         "the message store failed"},
        {"a BYE after part of the answer",
         {S::send(fetchAnswer(7, "BODY[]", "Subject: stale\r\n\r\n") + "* BYE shutting down\r\n"),
          S::close()},
         nullptr,
         nullptr},
        {"a literal cut off",
         {S::send("* 1 FETCH (UID 7 BODY[] {400}\r\nSubject: cut short\r\n\r\nThe"), S::close()},
         nullptr,
         nullptr},
        {"a literal that runs past its announced size",
         {S::send("* 1 FETCH (UID 7 BODY[] {9}\r\nSubject: too long\r\n\r\nmore)\r\n"
                  "{tag} OK done\r\n")},
         "imap",
         "unclosed list"},
        {"an answer about another message",
         {S::send(fetchAnswer(8, "BODY[]", message) + "{tag} OK done\r\n")},
         "not_found",
         nullptr},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QList<S::Step> script
            = signIn() + inboxOnly() + inboxSelected() + QList<S::Step>{S::expect(fetch)};
        script << test.answer;
        if (!test.failure)
            script << fetchAgain;
        ScriptedServer server(script, true);
        ScriptedEngine engine(server);
        if (!test.failure) {
            EXPECT_EQ(wait(engine.mail->raw(QStringLiteral("inbox"), *Imap::Uid::of(7))),
                      message);
            EXPECT_EQ(commands(server, "LOGIN"), 2);
        } else {
            const auto [failure, says]
                = failureOf(engine.mail->raw(QStringLiteral("inbox"), *Imap::Uid::of(7)));
            EXPECT_EQ(failure, QLatin1String(test.failure)) << says.toStdString();
            if (test.says)
                EXPECT_TRUE(says.contains(QLatin1String(test.says))) << says.toStdString();
            EXPECT_EQ(commands(server, "LOGIN"), 1);
        }
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_TRUE(server.finished());
    }
}

TEST(ExtScriptedEngine, PreviewsKeepOnlyWhatAWholeAnswerBrought)
{
    // A page's previews come from a second UID FETCH. One that the server refuses leaves the
    // page without them and keeps nothing, so that the next page asks again; one that breaks
    // off after part of its answer is fetched again, and only the whole answer is kept.
    const QByteArray structure
        = "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 40 1)";
    const QByteArray headers = "Subject: hello\r\nFrom: a@example.test\r\n\r\n";
    const QList<S::Step> page = inboxSelected()
        + QList<S::Step>{S::expect("FETCH 1:1 (UID FLAGS)"),
                         S::send("* 1 FETCH (UID 7 FLAGS ())\r\n{tag} OK\r\n"),
                         S::expect("FETCH 1:1 (UID FLAGS INTERNALDATE"),
                         S::send("* 1 FETCH (UID 7 FLAGS () INTERNALDATE \"01-Jan-2024 10:00:00 "
                                 "+0000\" RFC822.SIZE 80 BODYSTRUCTURE "
                                 + structure + " BODY[HEADER.FIELDS (SUBJECT FROM)] {"
                                 + QByteArray::number(headers.size()) + "}\r\n" + headers
                                 + ")\r\n{tag} OK\r\n"),
                         S::expect("UID FETCH 7 (UID BODY.PEEK[1]<0.1600>)")};
    const QByteArray fresh = fetchAnswer(7, "BODY[1]<0>", "The whole preview text.\r\n");
    const auto previewOf = [](const QJsonObject &reply) {
        const QJsonArray items = reply[QStringLiteral("items")].toArray();
        return items.size() == 1 ? items[0].toObject()[QStringLiteral("preview")].toString()
                                 : QStringLiteral("(%1 rows)").arg(items.size());
    };

    {
        SCOPED_TRACE("refused, then answered");
        ScriptedServer server(signIn() + inboxOnly() + page
                                  + QList<S::Step>{S::send("{tag} NO try later\r\n")} + page
                                  + QList<S::Step>{S::send(fresh + "{tag} OK\r\n")},
                              true);
        ScriptedEngine engine(server);
        const auto list = [&] {
            return wait(engine.mail->listMessages(QStringLiteral("inbox"), 1, 50, std::nullopt));
        };
        EXPECT_EQ(previewOf(list()), QString());
        EXPECT_EQ(engine.mail->previewCount(), 0);
        EXPECT_EQ(previewOf(list()), QStringLiteral("The whole preview text."));
        EXPECT_EQ(engine.mail->previewCount(), 1);
        EXPECT_EQ(commands(server, "LOGIN"), 1);
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_TRUE(server.finished());
    }
    {
        SCOPED_TRACE("broken off, then answered on a fresh connection");
        ScriptedServer server(
            signIn() + inboxOnly() + page
                + QList<S::Step>{S::send(fetchAnswer(7, "BODY[1]<0>", "A stale preview.")
                                         + "* BYE going away\r\n"),
                                 S::close()}
                + signIn() + page + QList<S::Step>{S::send(fresh + "{tag} OK\r\n")},
            true);
        ScriptedEngine engine(server);
        const QJsonObject reply
            = wait(engine.mail->listMessages(QStringLiteral("inbox"), 1, 50, std::nullopt));
        EXPECT_EQ(previewOf(reply), QStringLiteral("The whole preview text."));
        EXPECT_EQ(engine.mail->previewCount(), 1);
        EXPECT_EQ(commands(server, "LOGIN"), 2);
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_TRUE(server.finished());
    }
}
