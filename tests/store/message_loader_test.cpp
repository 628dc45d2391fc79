// Loading a message for the message screen against the service stand-in: the cached copy first,
// the first load alone marks the message read, image reloads bypass the cache, and failures
// keep a cached copy only when the network is down.
#include "offline_fixture.h"

#include "core/api.h"
#include "core/prefs.h"
#include "store/mail_store.h"
#include "store/message_loader.h"
#include "wait.h"

#include <QSignalSpy>

using Reply = ServiceStub::Reply;

namespace {

const QString kRoute = QStringLiteral("/api/v1/messages/inbox/7");

QJsonObject record(const QString &html, const QString &subject = QStringLiteral("Hi"))
{
    return QJsonObject{{QStringLiteral("subject"), subject},
                       {QStringLiteral("body_html"), html},
                       {QStringLiteral("body_text"), QStringLiteral("text")}};
}

QString htmlOf(const QJsonObject &o)
{
    return o.value(QStringLiteral("body_html")).toString();
}

class MessageLoaderTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        newLoader();
    }
    // A loader that has shown nothing, over an empty cache, and a clean record of requests.
    void fresh()
    {
        store().dropFolder(QStringLiteral("inbox"));
        stub.clearRequests();
        events.clear();
        newLoader();
    }
    void newLoader()
    {
        loader = std::make_unique<MessageLoader>(ann, QStringLiteral("inbox"), QStringLiteral("7"));
        QObject::connect(loader.get(), &MessageLoader::shown,
                         [this](const QJsonObject &r) { events << "shown:" + htmlOf(r); });
        QObject::connect(loader.get(), &MessageLoader::replaced,
                         [this](const QJsonObject &r) { events << "replaced:" + htmlOf(r); });
        QObject::connect(loader.get(), &MessageLoader::failed,
                         [this](const QString &text) { events << "failed:" + text; });
    }
    MailStore &store() { return *MailStore::of(ann->email); }
    void cache(const QJsonObject &r)
    {
        store().saveBody(QStringLiteral("inbox"), QStringLiteral("7"), r);
    }
    QJsonObject cached()
    {
        return store().body(QStringLiteral("inbox"), QStringLiteral("7")).value_or(QJsonObject{});
    }
    QList<ServiceStub::Request> loads() const { return stub.requestsTo(kRoute); }

    std::unique_ptr<MessageLoader> loader;
    QStringList events;
};

} // namespace

TEST_F(MessageLoaderTest, CachedCopyFirstThenTheReplyWhenItsBodiesDiffer)
{
    struct
    {
        const char *name;
        bool cachedCopy;
        const char *replyHtml;
        QStringList events;
    } cases[] = {
        {"no cache", false, "<p>new</p>", {"shown:<p>new</p>"}},
        {"same bodies swap the record only",
         true,
         "<p>old</p>",
         {"shown:<p>old</p>", "replaced:<p>old</p>"}},
        {"changed body renders again",
         true,
         "<p>new</p>",
         {"shown:<p>old</p>", "shown:<p>new</p>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.cachedCopy)
            cache(record(QStringLiteral("<p>old</p>"), QStringLiteral("cached")));
        stub.on("GET", kRoute, Reply::ok(record(QString::fromLatin1(c.replyHtml))));
        wait(loader->load());
        EXPECT_EQ(events, c.events);
        ASSERT_TRUE(loader->message());
        EXPECT_EQ(loader->message()->value(QStringLiteral("subject")).toString(), "Hi");
        EXPECT_FALSE(loader->showingCached());
        // The first load marks the message read even when a cached copy was shown first.
        ASSERT_EQ(loads().size(), 1);
        EXPECT_FALSE(loads().at(0).query.contains(QStringLiteral("mark_seen")));
        EXPECT_FALSE(loads().at(0).query.contains(QStringLiteral("images")));
        EXPECT_EQ(loads().at(0).query.value(QStringLiteral("lang")), targetLanguage());
        EXPECT_EQ(htmlOf(cached()), QString::fromLatin1(c.replyHtml));
    }
}

TEST_F(MessageLoaderTest, ImageReloadAsksForImagesNeverMarksAndNeverCaches)
{
    stub.on("GET", kRoute,
            {Reply::ok(record(QStringLiteral("<p>blocked</p>"))),
             Reply::ok(record(QStringLiteral("<p><img src=\"https://img.test/a.png\"></p>")))});
    wait(loader->load());
    wait(loader->load(true));
    ASSERT_EQ(loads().size(), 2);
    const auto reload = loads().at(1).query;
    EXPECT_EQ(reload.value(QStringLiteral("images")), QStringLiteral("1"));
    EXPECT_EQ(reload.value(QStringLiteral("mark_seen")), QStringLiteral("0"));
    EXPECT_EQ(
        events,
        (QStringList{"shown:<p>blocked</p>", "shown:<p><img src=\"https://img.test/a.png\"></p>"}));
    EXPECT_EQ(htmlOf(cached()), QStringLiteral("<p>blocked</p>"));

    // A later plain load of a message already shown does not mark it again.
    wait(loader->load());
    EXPECT_EQ(loads().at(2).query.value(QStringLiteral("mark_seen")), QStringLiteral("0"));
}

TEST_F(MessageLoaderTest, FailuresKeepACachedCopyOnlyWhenOffline)
{
    struct
    {
        const char *name;
        bool cachedCopy;
        bool offline;
        bool keepsCopy;
    } cases[] = {
        {"offline with a cached copy", true, true, true},
        {"offline without one", false, true, false},
        {"refused with a cached copy", true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.cachedCopy)
            cache(record(QStringLiteral("<p>old</p>")));
        stub.on("GET", kRoute,
                Reply::json(404,
                            {{QStringLiteral("ok"), false},
                             {QStringLiteral("message"), QStringLiteral("Письмо не найдено")}}));
        if (c.offline)
            goOffline();
        wait(loader->load());
        goOnline();
        if (c.keepsCopy) {
            EXPECT_EQ(events, QStringList{"shown:<p>old</p>"});
            EXPECT_TRUE(loader->error().isEmpty());
            ASSERT_TRUE(loader->message());
            EXPECT_TRUE(loader->showingCached());
        } else {
            ASSERT_FALSE(events.isEmpty());
            EXPECT_TRUE(events.last().startsWith("failed:"));
            EXPECT_FALSE(loader->error().isEmpty());
            EXPECT_FALSE(loader->message());
            if (!c.offline)
                EXPECT_EQ(loader->error(), QStringLiteral("Письмо не найдено"));
        }
    }
}

TEST_F(MessageLoaderTest, ALoaderGoneDuringTheRequestShowsNothingButTheReplyIsCached)
{
    Reply slow = Reply::ok(record(QStringLiteral("<p>late</p>")));
    slow.delayMs = 200;
    stub.on("GET", kRoute, slow);
    auto task = loader->load();
    loader.reset();
    wait(std::move(task));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(htmlOf(cached()), QStringLiteral("<p>late</p>"));
}

TEST(TargetLanguage, PreferenceElseTheLocale)
{
    struct
    {
        const char *preference;
        QLocale locale;
        const char *expected;
    } cases[] = {
        {"de", QLocale(QLocale::Russian), "de"},
        {"", QLocale(QLocale::Russian), "ru"},
        {"", QLocale(QLocale::English, QLocale::UnitedStates), "en"},
        {"", QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
         "zh-Hant"},
        {"", QLocale(QLocale::Chinese, QLocale::China), "zh-Hans"},
        {"", QLocale(QLocale::Chinese, QLocale::HongKong), "zh-Hant"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(targetLanguage(QString::fromLatin1(c.preference), c.locale),
                  QString::fromLatin1(c.expected))
            << c.expected;
}
