// Finding a mailbox's servers: the provider table, autoconfiguration files served over HTTPS
// under logical ".test" names (through TERVAN_HOST_MAP and the fixture authority), the public
// database, guesses, and the pick loop with its cap on password attempts.
#include "ext/ext_detect.h"

#include "scoped_env.h"
#include "scripted_server.h"
#include "service_stub.h"
#include "test_cert.h"
#include "wait.h"

#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace ExtDetect;
using S = ScriptedServer;

namespace {

// Sets environment variables for one test; the old values come back at the end.
// The autoconfiguration host and the database, both answered by one stand-in.
void serveAutoconfig(ScopedEnv &env, const ServiceStub &stub)
{
    // The stub's HTTPS certificate must be accepted in this process for any autoconfiguration
    // fetch to reach it.
    TestCert::trustInThisProcess();
    // Both logical names point to the one stub port. The stub tells the two sources apart by path,
    // and AutoconfigSourcesInOrder checks the Host header of each.
    const QByteArray port = QByteArray::number(stub.port());
    env.set("TERVAN_HOST_MAP",
            "autoconfig.example.test:443=127.0.0.1:" + port
                + ",ispdb.example.test:443=127.0.0.1:" + port);
    // The database base URL; lookups there ask for kDatabase under it.
    env.set("TERVAN_ISPDB", "https://ispdb.example.test/");
}

// Path of the domain's own file on the autoconfiguration host.
const QString kOwnFile = QStringLiteral("/mail/config-v1.1.xml");
// Path the database is asked for when looking up example.test.
const QString kDatabase = QStringLiteral("/v1.1/example.test");

// Wraps incoming and outgoing server elements in a clientConfig envelope for example.test.
QByteArray document(const QByteArray &incoming, const QByteArray &outgoing)
{
    return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider "
           "id=\"example.test\"><domain>example.test</domain>"
        + incoming + outgoing + "</emailProvider></clientConfig>\n";
}

// Builds one server element. A null host, port or socketType leaves out that child, so cases can
// test missing values; the username is always %EMAILADDRESS%.
QByteArray server(const char *element, const char *type, const char *host, const char *port,
                  const char *socket)
{
    QByteArray x = QByteArray("<") + element + " type=\"" + type + "\">";
    if (host)
        x += QByteArray("<hostname>") + host + "</hostname>";
    if (port)
        x += QByteArray("<port>") + port + "</port>";
    if (socket)
        x += QByteArray("<socketType>") + socket + "</socketType>";
    return x
        + "<authentication>password-cleartext</authentication><username>%EMAILADDRESS%"
          "</username></"
        + element + ">";
}

// The default pair, with %EMAILDOMAIN% placeholders that the expected results show filled in as
// example.test.
const QByteArray kImap = server("incomingServer", "imap", "imap.%EMAILDOMAIN%", "993", "SSL");
const QByteArray kSmtp = server("outgoingServer", "smtp", "smtp.%EMAILDOMAIN%", "465", "SSL");

// Shorthand for an expected endpoint.
Endpoint ep(const char *host, int port, const char *tls)
{
    return {QLatin1String(host), port, QLatin1String(tls)};
}

} // namespace

// Parses autoconfiguration documents in memory, with no network. Each case gives a body, a
// Content-Type and the expected IMAP and SMTP pair, or nullopt when the document must be rejected.
TEST(ExtDetect, AutoconfigDocumentRules)
{
    const QString domain = QStringLiteral("example.test");
    struct Case
    {
        const char *name;
        QByteArray body;
        QByteArray contentType;
        std::optional<std::pair<Endpoint, Endpoint>> expected;
    };
    // A POP3 element, used both to show POP3 entries are skipped and that POP3 alone is rejected.
    const QByteArray pop = server("incomingServer", "pop3", "pop.%EMAILDOMAIN%", "995", "SSL");
    // "Почта" in windows-1251: not UTF-8, so only a decoder that honours the charset reads it.
    const QByteArray cp1251Name("<displayName>\xcf\xee\xf7\xf2\xe0</displayName>");
    // Worked case: the IMAP entries are a (no port), b (port "99x") and c (993). Only c is
    // returned. Likewise an outgoing entry with an empty host is passed over for
    // smtp.example.test:465.
    const Case cases[] = {
        {"POP3 first, then IMAP with the domain filled in; socketType plain is STARTTLS",
         document(pop + server("incomingServer", "imap", "mail.%EMAILDOMAIN%", "143", "plain"),
                  kSmtp),
         "text/xml",
         std::pair{ep("mail.example.test", 143, "starttls"), ep("smtp.example.test", 465, "ssl")}},
        {"windows-1251 by the Content-Type, SSL in any case",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><clientConfig><emailProvider>"
             + cp1251Name + server("incomingServer", "imap", "imap.%EMAILDOMAIN%", "993", "ssl")
             + server("outgoingServer", "smtp", "smtp.%EMAILDOMAIN%", "587", "STARTTLS")
             + "</emailProvider></clientConfig>",
         "text/xml; charset=\"windows-1251\"",
         std::pair{ep("imap.example.test", 993, "ssl"), ep("smtp.example.test", 587, "starttls")}},
        {"POP3 only", document(pop, kSmtp), "text/xml", std::nullopt},
        {"no outgoing server", document(kImap, {}), "text/xml", std::nullopt},
        {"an IMAP server without port, then one with an unparsable port, then a good one",
         document(server("incomingServer", "imap", "a.example.test", nullptr, "SSL")
                      + server("incomingServer", "imap", "b.example.test", "99x", "SSL")
                      + server("incomingServer", "imap", "c.example.test", "993", "SSL"),
                  server("outgoingServer", "smtp", "", "465", "SSL") + kSmtp),
         "application/xml",
         std::pair{ep("c.example.test", 993, "ssl"), ep("smtp.example.test", 465, "ssl")}},
        {"a missing socketType is STARTTLS",
         document(server("incomingServer", "imap", "imap.example.test", "143", nullptr), kSmtp),
         "text/xml",
         std::pair{ep("imap.example.test", 143, "starttls"), ep("smtp.example.test", 465, "ssl")}},
        {"not well-formed", document(kImap, kSmtp).replace("</clientConfig>", "</client>"),
         "text/xml", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parseAutoconfig(c.body, c.contentType, domain);
        // ASSERT so the field comparisons never dereference a missing result.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->first.host, c.expected->first.host);
        EXPECT_EQ(got->first.port, c.expected->first.port);
        EXPECT_EQ(got->first.tls, c.expected->first.tls);
        EXPECT_EQ(got->second.host, c.expected->second.host);
        EXPECT_EQ(got->second.port, c.expected->second.port);
        EXPECT_EQ(got->second.tls, c.expected->second.tls);
    }
    // The same windows-1251 document read as UTF-8 (no charset given) is no XML at all.
    QByteArray undeclared = cases[1].body;
    // Only the copy changes; cases[1] keeps its encoding declaration.
    undeclared.replace("encoding=\"windows-1251\"", "");
    EXPECT_FALSE(parseAutoconfig(undeclared, "text/xml", domain));
}

// Server guesses come in a fixed order: the imap./smtp. host, then mail., then the bare domain.
// For each host the ssl port comes before the starttls one.
TEST(ExtDetect, GuessesAndLoginsInOrder)
{
    const QList<Endpoint> imap = imapGuesses(QStringLiteral("example.test"));
    const QList<Endpoint> expectedImap{
        ep("imap.example.test", 993, "ssl"), ep("imap.example.test", 143, "starttls"),
        ep("mail.example.test", 993, "ssl"), ep("mail.example.test", 143, "starttls"),
        ep("example.test", 993, "ssl"),      ep("example.test", 143, "starttls")};
    EXPECT_EQ(imap, expectedImap);
    const QList<Endpoint> expectedSmtp{
        ep("smtp.example.test", 465, "ssl"), ep("smtp.example.test", 587, "starttls"),
        ep("mail.example.test", 465, "ssl"), ep("mail.example.test", 587, "starttls"),
        ep("example.test", 465, "ssl"),      ep("example.test", 587, "starttls")};
    EXPECT_EQ(smtpGuesses(QStringLiteral("example.test")), expectedSmtp);

    // A dot in the local part shows it is taken whole, as "al.ice".
    const QString a = QStringLiteral("al.ice@example.test");
    // A given name is the only login. With the flag true only the full address is tried; with it
    // false the address comes first, then the local part.
    EXPECT_EQ(loginNames(a, QStringLiteral("given"), false), QStringList{"given"});
    EXPECT_EQ(loginNames(a, {}, true), QStringList{a});
    EXPECT_EQ(loginNames(a, {}, false), (QStringList{a, QStringLiteral("al.ice")}));
}

// The pick loop over scripted try results: which tries are made, in which order, and what
// the pick ends with. Real sign-ins against Dovecot are in ext_probe_test.
TEST(ExtDetect, PickIsLoginMajorAndCapsPasswordAnswers)
{
    using R = TryResult;
    // Each field scripts one pick run: which candidates answer the reachability check, the login
    // names and the result of each try.
    struct Case
    {
        const char *name;
        QList<bool> reachable;
        QStringList logins;
        // The result of each (login, candidate) try, by "login@index".
        QMap<QString, R> results;
        // Each try is written as "login@index"; the tries made must match this list in order.
        QStringList tries; // expected, in order
        bool ok;
        // Expected candidate index.
        int best; // candidate index, -1 for none
        R status;
        QString login;
    };
    const QList<Endpoint> three{ep("a.test", 993, "ssl"), ep("b.test", 143, "starttls"),
                                ep("c.test", 993, "ssl")};
    // A third password refusal ends the pick whatever logins remain. In "the cap counts across
    // logins", refusals at addr@0 and addr@1 are followed, candidate 2 being unreachable, by
    // local@0. That stops the run, and local@1 is never tried. Best is the candidate of the latest
    // refusal: local@0, so index 0.
    const Case cases[] = {
        {"three refusals: the local part is never tried, best is the third refusal",
         {true, true, true},
         {"addr", "local"},
         {{"addr@0", R::Auth}, {"addr@1", R::Auth}, {"addr@2", R::Auth}},
         {"addr@0", "addr@1", "addr@2"},
         false,
         2,
         R::Auth,
         {}},
        {"a password refusal outranks a certificate failure that comes after it",
         {true, true, true},
         {"addr"},
         {{"addr@0", R::Auth}, {"addr@1", R::Cert}, {"addr@2", R::Net}},
         {"addr@0", "addr@1", "addr@2"},
         false,
         0,
         R::Auth,
         {}},
        {"a certificate failure before a refusal gives way to it; network failures do not count",
         {true, true, true},
         {"addr", "local"},
         {{"addr@0", R::Cert},
          {"addr@1", R::Auth},
          {"addr@2", R::Net},
          {"local@0", R::Cert},
          {"local@1", R::Auth},
          {"local@2", R::Net}},
         {"addr@0", "addr@1", "addr@2", "local@0", "local@1", "local@2"},
         false,
         1,
         R::Auth,
         {}},
        {"the cap counts across logins",
         {true, true, false},
         {"addr", "local"},
         {{"addr@0", R::Auth}, {"addr@1", R::Auth}, {"local@0", R::Auth}},
         {"addr@0", "addr@1", "local@0"},
         false,
         0,
         R::Auth,
         {}},
        {"the local part works on the first candidate",
         {true, true, true},
         {"addr", "local"},
         {{"addr@0", R::Auth}, {"addr@1", R::Net}, {"addr@2", R::Net}, {"local@0", R::Ok}},
         {"addr@0", "addr@1", "addr@2", "local@0"},
         true,
         0,
         R::Ok,
         "local"},
        {"unreachable candidates are never tried; only network failures keep the first reachable",
         {false, true, true},
         {"addr"},
         {{"addr@1", R::Net}, {"addr@2", R::Net}},
         {"addr@1", "addr@2"},
         false,
         1,
         R::Net,
         {}},
        {"a certificate failure alone",
         {true, false, true},
         {"addr"},
         {{"addr@0", R::Net}, {"addr@2", R::Cert}},
         {"addr@0", "addr@2"},
         false,
         2,
         R::Cert,
         {}},
        {"nothing reachable: the first candidate, no try",
         {false, false, false},
         {"addr"},
         {},
         {},
         false,
         0,
         R::Net,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList made;
        // Records each try as "login@index" and returns the scripted result. A try missing from
        // the map counts as a network failure.
        const Attempt attempt = [&](Endpoint e, QString login) -> QCoro::Task<TryResult> {
            const QString key = login + QLatin1Char('@') + QString::number(three.indexOf(e));
            made << key;
            co_return c.results.value(key, R::Net);
        };
        const QList<bool> up = c.reachable;
        // Gives the fixed reachability list, copied into the lambda, whatever candidates it is
        // asked about.
        const Reach reach = [up](QList<Endpoint>) -> QCoro::Task<QList<bool>> { co_return up; };
        const Pick p = wait(pick(three, c.logins, attempt, reach));
        EXPECT_EQ(made, c.tries);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.login, c.login);
        // best must be present exactly when the case gives an index of 0 or more.
        ASSERT_EQ(p.best.has_value(), c.best >= 0);
        if (p.best)
            EXPECT_EQ(*p.best, three.at(c.best));
    }
    // An empty list picks nothing.
    const Pick none
        = wait(pick({}, {QStringLiteral("addr")}, [](Endpoint, QString) -> QCoro::Task<TryResult> {
              ADD_FAILURE() << "tried";
              co_return TryResult::Ok;
          }));
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.best);
}

TEST(ExtDetect, ReachabilityKeepsOrderAndFollowsTheHostMap)
{
    ScopedEnv env;
    // A listener that stays open.
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost));
    // Listening and then closing yields a port on which nothing accepts, so a connection there is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Only port 993 of each name is mapped: imap to the open port, mail to the closed one.
    env.set("TERVAN_HOST_MAP",
            "imap.example.test:993=127.0.0.1:" + QByteArray::number(open.serverPort())
                + ",mail.example.test:993=127.0.0.1:" + QByteArray::number(closedPort));
    const QList<bool> up = wait(reachable(
        {ep("mail.example.test", 993, "ssl"), ep("imap.example.test", 993, "ssl"),
         ep("imap.example.test", 143, "starttls"), ep("127.0.0.1", open.serverPort(), "ssl")}));
    EXPECT_EQ(up, (QList<bool>{false, true, false, true}));
}

TEST(ExtDetect, TableDomainsNeedNoNetwork)
{
    // The stub is installed so that any network lookup would be recorded; the last check demands
    // there was none.
    ScopedEnv env;
    ServiceStub stub;
    serveAutoconfig(env, stub);
    // Domains match the table without regard to case, and a domain may map to a provider of
    // another name.
    EXPECT_EQ(providerForDomain(QStringLiteral("GMail.com")), QStringLiteral("gmail"));
    EXPECT_EQ(providerForDomain(QStringLiteral("web.de")), QStringLiteral("gmx"));
    EXPECT_FALSE(providerForDomain(QStringLiteral("example.test")));

    const Detected gmail = wait(detect(QStringLiteral("someone@googlemail.com")));
    EXPECT_EQ(gmail.provider, "gmail");
    EXPECT_TRUE(gmail.found);
    EXPECT_EQ(gmail.imap, ep("imap.gmail.com", 993, "ssl"));
    EXPECT_FALSE(gmail.help.isEmpty());
    // toJson flattens the endpoints into keys such as smtp_host, smtp_port and imap_tls, next to
    // ok, found and help.
    const QJsonObject json = gmail.toJson();
    EXPECT_TRUE(json.value("ok").toBool());
    EXPECT_EQ(json.value("smtp_host").toString(), "smtp.gmail.com");
    EXPECT_EQ(json.value("smtp_port").toInt(), 465);
    EXPECT_EQ(json.value("imap_tls").toString(), "ssl");
    EXPECT_EQ(json.value("help").toString(), gmail.help);
    EXPECT_TRUE(json.value("found").toBool());
    const Detected icloud = wait(detect(QStringLiteral("x@me.com")));
    EXPECT_EQ(icloud.smtp, ep("smtp.mail.me.com", 587, "starttls"));
    // A domain that is no host name is not looked up: guesses at once.
    const Detected odd = wait(detect(QStringLiteral("x@exa mple")));
    EXPECT_FALSE(odd.found);
    EXPECT_TRUE(stub.requests().isEmpty());
}

// The domain's own file is asked first, then the database, then the detection falls back to
// guesses. The request counts show where each case stopped.
TEST(ExtDetect, AutoconfigSourcesInOrder)
{
    using Reply = ServiceStub::Reply;
    const Reply good = Reply::raw(200, document(kImap, kSmtp), "text/xml");
    const Reply popOnly = Reply::raw(
        200, document(server("incomingServer", "pop3", "pop.%EMAILDOMAIN%", "995", "SSL"), kSmtp),
        "text/xml");
    struct Case
    {
        const char *name;
        Reply own;
        Reply database;
        bool found;
        int requests; // to both sources together
    };
    const Case cases[] = {
        {"the domain's own file", good, Reply::raw(500, {}), true, 1},
        {"POP3 only: the database", popOnly, good, true, 2},
        {"both 404: guesses", Reply::raw(404, {}), Reply::raw(404, {}), false, 2},
        {"bad XML, then a redirect: guesses", Reply::raw(200, "<clientConfig><x>", "text/xml"),
         Reply::redirect(301, QStringLiteral("https://autoconfig.example.test") + kOwnFile), false,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        ServiceStub stub;
        serveAutoconfig(env, stub);
        stub.on("GET", kOwnFile, c.own);
        stub.on("GET", kDatabase, c.database);
        // In every case, found or not, the endpoints equal both the document's values and the
        // first guesses, so these checks hold either way.
        const Detected d = wait(detect(QStringLiteral("Bob@Example.test")));
        EXPECT_EQ(d.found, c.found);
        EXPECT_EQ(d.provider, "imap");
        EXPECT_TRUE(d.help.isEmpty());
        EXPECT_EQ(d.imap, ep("imap.example.test", 993, "ssl"));
        EXPECT_EQ(d.smtp, ep("smtp.example.test", 465, "ssl"));
        const auto requests = stub.requests();
        EXPECT_EQ(requests.size(), c.requests);
        for (const auto &r : requests) {
            // Each request carries the fixed user agent and the logical host name. The map changes
            // only where the connection goes, not the name that is sent.
            EXPECT_EQ(r.headers.value("user-agent"), "TervanQZT-autoconfig");
            EXPECT_EQ(r.path == kOwnFile ? "autoconfig.example.test" : "ispdb.example.test",
                      r.headers.value("host"));
        }
        // The own file is always the first request made.
        if (!requests.isEmpty())
            EXPECT_EQ(requests.first().path, kOwnFile);
    }
}

TEST(ExtDetect, TheHostMapStillChecksTheLogicalName)
{
    // A logical name mapped to the stand-in, whose trusted certificate does not name it: the
    // certificate is refused, the lookup falls through to guesses.
    ScopedEnv env;
    ServiceStub stub;
    serveAutoconfig(env, stub);
    // The stub would answer with a good document, but no request for it may reach the stub.
    stub.on("GET", kOwnFile, ServiceStub::Reply::raw(200, document(kImap, kSmtp), "text/xml"));
    // Replaces the map so that only elsewhere.test points at the stub.
    env.set("TERVAN_HOST_MAP",
            "autoconfig.elsewhere.test:443=127.0.0.1:" + QByteArray::number(stub.port()));
    const Detected d = wait(detect(QStringLiteral("x@elsewhere.test")));
    EXPECT_FALSE(d.found);
    // With the certificate refused, no request for the file got through to the stub.
    EXPECT_TRUE(stub.requestsTo(kOwnFile).isEmpty());
}

TEST(ExtDetect, SmtpTrySendsTheRefusedPasswordOnce)
{
    TestCert::trustInThisProcess();
    // The first line the scripted server sends before the client's EHLO.
    const QByteArray greeting = "220 mx.example.test ESMTP\r\n";
    struct Case
    {
        const char *name;
        QByteArray ehlo;
        QList<S::Step> auth;
        TryResult expected;
        // A refused PLAIN must not be followed by LOGIN, so the password goes out once.
        QStringList commands; // the first word of each line the client sent after EHLO
    };
    const Case cases[] = {
        {"PLAIN refused: no LOGIN after it",
         "250-mx\r\n250 AUTH PLAIN LOGIN\r\n",
         {S::expect("PLAIN"), S::send("535 5.7.8 no\r\n")},
         TryResult::Auth,
         {"AUTH", "QUIT"}},
        {"PLAIN not implemented (504): LOGIN",
         "250-mx\r\n250 AUTH PLAIN LOGIN\r\n",
         {S::expect("PLAIN"), S::send("504 5.5.4 no\r\n"), S::expect("LOGIN"),
          S::send("334 VXNlcm5hbWU6\r\n"), S::expect(""), S::send("334 UGFzc3dvcmQ6\r\n"),
          S::expect(""), S::send("235 ok\r\n")},
         TryResult::Ok,
         {"AUTH", "AUTH", "YWxpY2U=", "c2VjcmV0", "QUIT"}},
        {"PLAIN not offered: LOGIN, refused",
         "250-mx\r\n250 AUTH LOGIN\r\n",
         {S::expect("LOGIN"), S::send("334 VXNlcm5hbWU6\r\n"), S::expect(""),
          S::send("334 UGFzc3dvcmQ6\r\n"), S::expect(""), S::send("535 no\r\n")},
         TryResult::Auth,
         {"AUTH", "YWxpY2U=", "c2VjcmV0", "QUIT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each script starts with the greeting, the client's EHLO and the capability reply, then
        // the case's AUTH steps, then the client's final line and the 221 reply.
        QList<S::Step> script{S::send(greeting), S::expect(""), S::send(c.ehlo)};
        script << c.auth << S::expect("") << S::send("221 bye\r\n");
        ScriptedServer server(script, true);
        const TryResult r = wait(smtpTry(ep("127.0.0.1", server.port(), "ssl"),
                                         QStringLiteral("alice"), QStringLiteral("secret")));
        EXPECT_EQ(r, c.expected);
        // An empty mismatch means every line the client sent matched what the script expected.
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.toStdString();
        QStringList words;
        // The first received line is the EHLO, so it is skipped; the remaining lines are reduced
        // to their first word.
        for (const QByteArray &line : server.received.mid(1))
            words << QString::fromLatin1(line.split(' ').first().trimmed());
        // In the 504 case two AUTH lines appear, then the two LOGIN answers and QUIT. In the
        // refused cases QUIT follows the last failed step directly.
        EXPECT_EQ(words, c.commands);
    }
}
