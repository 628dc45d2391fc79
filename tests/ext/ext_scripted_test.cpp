// The direct mailbox engine against IMAP servers that misbehave on purpose: answers without
// end, answers that trickle, counts no server can hold, folder trees thousands deep, refused
// sign-ins. Reached through the API client, as the screens reach it.
#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_error.h"
#include "ext/ext_folders.h"
#include "ext/ext_mail.h"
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
