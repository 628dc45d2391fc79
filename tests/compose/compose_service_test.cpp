// The compose screen's conversations with the service, through the HTTPS stand-in: address
// suggestions, the address book, the signature and the send request.
#include "compose/address_suggester.h"
#include "compose/book.h"
#include "compose/compose_logic.h"
#include "compose/compose_send.h"
#include "compose/signature_fetch.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"

#include "service_stub.h"
#include "wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Reply = ServiceStub::Reply;

namespace {

// Builds a list reply in the service's form: an "items" array of objects with name and email.
QJsonObject items(const QList<std::pair<QString, QString>> &contacts)
{
    QJsonArray list;
    for (const auto &[name, email] : contacts) {
        QJsonObject c;
        c.insert(QStringLiteral("name"), name);
        c.insert(QStringLiteral("email"), email);
        list.append(c);
    }
    QJsonObject reply;
    reply.insert(QStringLiteral("items"), list);
    return reply;
}

// Returns a copy of r that is answered after ms milliseconds, so one reply can be made to arrive
// after another.
Reply delayed(Reply r, int ms)
{
    r.delayMs = ms;
    return r;
}

QStringList emails(const QList<Addr> &list)
{
    QStringList out;
    for (const Addr &a : list)
        out << a.email;
    return out;
}

class ComposeService : public ::testing::Test
{
protected:
    // ApiLinks and Book are shared instances that outlive a single test. They are reset on both
    // sides so that no cache or link leaks into the next test.
    void SetUp() override
    {
        stub.useAsEndpoint();
        ApiLinks::instance() = ApiLinks{};
        Book::instance().clear();
    }
    void TearDown() override
    {
        ApiLinks::instance() = ApiLinks{};
        Book::instance().clear();
    }

    static std::shared_ptr<Api> account(const QString &email)
    {
        return std::make_shared<Api>(email, QStringLiteral("tok"));
    }
    // Runs the event loop until the stand-in has seen `n` requests to `path`.
    void untilRequests(const QString &path, int n)
    {
        // The 50 ms limit bounds each pass, so the request count is checked again even when no
        // event arrives.
        while (stub.requestsTo(path).size() < n)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Awaits the task and returns the ApiError it throws. With no throw, it records a failure and
    // returns an error with an empty code, so the caller's comparison fails too.
    template<typename T> ApiError refusal(QCoro::Task<T> &&task)
    {
        try {
            wait(std::move(task));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "no ApiError was raised";
        return ApiError(QString());
    }

    ServiceStub stub;
    std::shared_ptr<Api> ann = account(QStringLiteral("ann@x.test"));
};

} // namespace

TEST_F(ComposeService, SuggestionsLookUpOnceTypingPausesAndClearForOneLetter)
{
    stub.on("GET", "/api/v1/contacts", Reply::ok(items({{"Ann", "a@x"}, {"", "annie@y"}})));
    // The suggester asks the lambda for the current account and waits 20 ms of quiet. "a", "an"
    // and "ann" arrive within that pause, so only "ann" is looked up, in a single request.
    AddressSuggester suggester([this] { return ann; }, 20ms);
    QSignalSpy changed(&suggester, &AddressSuggester::suggestionsChanged);

    for (const char *typed : {"a", "an", "ann"})
        suggester.textChanged(QString::fromLatin1(typed));
    ASSERT_TRUE(changed.wait(5000));
    const auto asked = stub.requestsTo(QStringLiteral("/api/v1/contacts"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].query.value(QStringLiteral("q")), QStringLiteral("ann"));
    // The service's order is kept, and a contact with an empty name is still suggested.
    EXPECT_EQ(emails(suggester.suggestions()), (QStringList{"a@x", "annie@y"}));

    // One letter after a comma clears at once, with no request.
    suggester.textChanged(QStringLiteral("b@y, a"));
    // Clearing emits suggestionsChanged synchronously, so the count is already two without
    // waiting.
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(suggester.suggestions().isEmpty());

    suggester.textChanged(QStringLiteral("an"));
    ASSERT_TRUE(changed.wait(5000));
    // The field comes back with suggestion 0 filled in, as chooseSuggestion does, and the list is
    // emptied.
    EXPECT_EQ(suggester.choose(QStringLiteral("an"), 0), QStringLiteral("a@x, "));
    EXPECT_TRUE(suggester.suggestions().isEmpty());
    // Typing "an" again starts a second look-up rather than reusing the earlier reply.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/contacts")).size(), 2);
}

TEST_F(ComposeService, AStaleSuggestionReplyIsIgnored)
{
    // The first look-up is answered after the second was asked, and before its answer.
    stub.on("GET", "/api/v1/contacts",
            {delayed(Reply::ok(items({{"", "stale@x"}})), 300),
             delayed(Reply::ok(items({{"", "fresh@x"}})), 600)});
    AddressSuggester suggester([this] { return ann; }, 0ms);
    QSignalSpy changed(&suggester, &AddressSuggester::suggestionsChanged);
    suggester.textChanged(QStringLiteral("st"));
    // Waiting for the first request makes sure "st" was really asked before "fr", so both look-ups
    // are in flight together.
    untilRequests(QStringLiteral("/api/v1/contacts"), 1);
    suggester.textChanged(QStringLiteral("fr"));
    ASSERT_TRUE(changed.wait(5000));
    // The "st" reply arrives first but belongs to an older text. It is dropped without a signal,
    // and only the "fr" reply is applied.
    EXPECT_EQ(emails(suggester.suggestions()), QStringList{"fresh@x"});
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(ComposeService, BookCachesAddsAndRemoves)
{
    // cached is unset until a load, and contains finds nothing before one.
    EXPECT_FALSE(Book::instance().cached(*ann));
    EXPECT_FALSE(Book::instance().contains(*ann, QStringLiteral("a@x.com")));
    stub.on("GET", "/api/v1/book", Reply::ok(items({{"Ann", "Ann@X.com"}})));
    EXPECT_EQ(emails(wait(Book::instance().load(ann))), QStringList{"Ann@X.com"});
    // contains compares addresses regardless of case.
    EXPECT_TRUE(Book::instance().contains(*ann, QStringLiteral("ann@x.COM")));
    EXPECT_FALSE(Book::instance().contains(*ann, QStringLiteral("jo@x.com")));
    EXPECT_FALSE(Book::instance().cached(*account(QStringLiteral("other@x.test"))));

    // Each POST reply is the whole book after the change, and the cache takes it over. After the
    // delete, the empty reply leaves an empty list rather than an unset cache.
    stub.on("POST", "/api/v1/book",
            {Reply::ok(items({{"Ann", "Ann@X.com"}, {"Jo", "jo@x.com"}})), Reply::ok(items({}))});
    // Name and email are trimmed before sending, as the recorded "add" body shows.
    wait(Book::instance().add(ann, Addr{QStringLiteral(" Jo "), QStringLiteral(" jo@x.com ")}));
    EXPECT_TRUE(Book::instance().contains(*ann, QStringLiteral("jo@x.com")));
    wait(Book::instance().remove(ann, QStringLiteral("Ann@X.com")));
    EXPECT_EQ(Book::instance().cached(*ann), QList<Addr>());

    const auto posts = stub.requestsTo(QStringLiteral("/api/v1/book"));
    // Three requests in order: the GET from load, then the add and the delete POSTs.
    ASSERT_EQ(posts.size(), 3);
    QJsonObject added;
    added.insert(QStringLiteral("action"), QStringLiteral("add"));
    added.insert(QStringLiteral("email"), QStringLiteral("jo@x.com"));
    added.insert(QStringLiteral("name"), QStringLiteral("Jo"));
    EXPECT_EQ(posts[1].json(), added);
    QJsonObject removed;
    removed.insert(QStringLiteral("action"), QStringLiteral("delete"));
    removed.insert(QStringLiteral("email"), QStringLiteral("Ann@X.com"));
    EXPECT_EQ(posts[2].json(), removed);
}

TEST_F(ComposeService, BookRefusesABadAddressWithoutARequest)
{
    // Each malformed address throws "bad_email" before any request. The valid example shows that
    // dots, a plus sign and subdomains pass.
    for (const char *bad : {"ann@x", "ann", "a b@x.com", "<a@x.com>", "a@x.com, b@y.com", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal(Book::instance().add(ann, Addr{{}, QString::fromLatin1(bad)})).error,
                  QStringLiteral("bad_email"));
    }
    EXPECT_TRUE(stub.requestsTo(QStringLiteral("/api/v1/book")).isEmpty());
    EXPECT_TRUE(Book::isValidAddress(QStringLiteral("a.b+c@mail.x.com")));
}

TEST_F(ComposeService, ASlowLoadNeverUndoesALaterAdd)
{
    stub.on("GET", "/api/v1/book", delayed(Reply::ok(items({{"", "old@x.com"}})), 300));
    stub.on("POST", "/api/v1/book", Reply::ok(items({{"", "old@x.com"}, {"", "new@x.com"}})));
    auto loading = Book::instance().load(ann);
    untilRequests(QStringLiteral("/api/v1/book"), 1);
    wait(Book::instance().add(ann, Addr{{}, QStringLiteral("new@x.com")}));
    EXPECT_EQ(emails(wait(std::move(loading))), (QStringList{"old@x.com", "new@x.com"}));
    EXPECT_TRUE(Book::instance().contains(*ann, QStringLiteral("new@x.com")));
}

TEST_F(ComposeService, OnlyTheNewestSignatureFetchApplies)
{
    QJsonObject a;
    a.insert(QStringLiteral("signature_enabled"), true);
    a.insert(QStringLiteral("signature_text"), QStringLiteral("Ann"));
    QJsonObject b = a;
    b.insert(QStringLiteral("signature_text"), QStringLiteral("Bea"));
    // The first profile reply is delayed 300 ms and the second is immediate, so bea's later fetch
    // finishes first.
    stub.on("GET", "/api/v1/profile", {delayed(Reply::ok(a), 300), Reply::ok(b)});
    SignatureFetch fetch;
    auto late = fetch.fetch(ann);
    untilRequests(QStringLiteral("/api/v1/profile"), 1);
    EXPECT_EQ(wait(fetch.fetch(account(QStringLiteral("bea@x.test")))), QStringLiteral("Bea"));
    // A fetch superseded by a newer one on the same SignatureFetch yields nullopt, leaving its
    // caller nothing to apply.
    EXPECT_EQ(wait(std::move(late)), std::nullopt);

    // A failing fetch is an empty signature, not an error.
    stub.on("GET", "/api/v1/profile", Reply::json(500, {}));
    // A 500 reply gives an empty QString, not nullopt or an exception.
    EXPECT_EQ(wait(fetch.fetch(account(QStringLiteral("cid@x.test")))), QString());
}

TEST_F(ComposeService, APlainReplySendsExactlyItsFields)
{
    stub.on("POST", "/api/v1/send", Reply::ok());
    ComposeOutgoing out;
    out.to = QStringLiteral(" bob@x.test, carol@x.test ,  ");
    out.cc = QStringLiteral(" dan@x.test ");
    out.subject = QStringLiteral(" Re: Plans ");
    out.body = ComposeLogic::plainBody(QStringLiteral("Sure\n\n-- \nAnn\n\n> Plans?"));
    out.replyFolder = QStringLiteral("inbox");
    out.replyId = QStringLiteral("42");
    wait(ComposeSend::send(ann, out));

    const auto sent = stub.requestsTo(QStringLiteral("/api/v1/send"));
    ASSERT_EQ(sent.size(), 1);
    QList<std::pair<QString, QByteArray>> fields;
    for (const ServiceStub::Part &p : ServiceStub::multipart(sent[0]))
        fields.append({p.name, p.body});
    // Fields arrive in exactly this order, cleaned: to loses its empty trailing part, and cc and
    // subject are trimmed. compose_mode and the reply fields appear here because reply data is
    // set; the new message below has none of them.
    const QList<std::pair<QString, QByteArray>> expected{
        {"action", "send"},
        {"to", "bob@x.test, carol@x.test"},
        {"cc", "dan@x.test"},
        {"subject", "Re: Plans"},
        {"body_text", "Sure\n\n-- \nAnn\n\n> Plans?"},
        {"compose_mode", "reply"},
        {"reply_msg_id", "42"},
        {"reply_folder", "inbox"},
    };
    EXPECT_EQ(fields, expected);

    // A new rich message: its HTML, and nothing of a reply.
    ComposeOutgoing fresh;
    fresh.to = QStringLiteral("bob@x.test,");
    fresh.body.text = QStringLiteral("Hi");
    fresh.body.html = QStringLiteral("<html><body>Hi</body></html>");
    wait(ComposeSend::send(ann, fresh));
    QStringList names;
    for (const ServiceStub::Part &p :
         ServiceStub::multipart(stub.requestsTo(QStringLiteral("/api/v1/send")).value(1)))
        names << p.name;
    // cc and subject are sent even when empty, and body_html follows body_text because html is
    // set.
    EXPECT_EQ(names, (QStringList{"action", "to", "cc", "subject", "body_text", "body_html"}));
}

TEST_F(ComposeService, AttachmentsTravelAsPartsAndAMissingOneStopsTheSend)
{
    stub.on("POST", "/api/v1/send", Reply::ok());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("offer.pdf"));
    const QString txt = dir.filePath(QStringLiteral("notes.txt"));
    for (const QString &path : {pdf, txt}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file gets different content, so the check on the text part's body shows which file
        // was read.
        f.write(path.endsWith(".pdf") ? "%PDF-1.4\n%%EOF\n" : "notes\n");
    }
    ComposeOutgoing out;
    out.to = QStringLiteral("bob@x.test");
    out.body.text = QStringLiteral("Files");
    out.attachments = {pdf, txt};
    wait(ComposeSend::send(ann, out));
    QList<ServiceStub::Part> files;
    for (const ServiceStub::Part &p :
         ServiceStub::multipart(stub.requestsTo(QStringLiteral("/api/v1/send")).value(0)))
        if (p.name == QLatin1String("attachments"))
            files << p;
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].filename, QStringLiteral("offer.pdf"));
    EXPECT_EQ(files[0].contentType, QByteArray("application/pdf"));
    EXPECT_EQ(files[1].filename, QStringLiteral("notes.txt"));
    EXPECT_EQ(files[1].contentType, QByteArray("text/plain"));
    EXPECT_EQ(files[1].body, QByteArray("notes\n"));

    ASSERT_TRUE(QFile::remove(txt));
    // Removing a file makes the next send throw "file_unreadable", and no second request reaches
    // the service.
    EXPECT_EQ(refusal(ComposeSend::send(ann, out)).error, QStringLiteral("file_unreadable"));
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/send")).size(), 1);
}
