// Opening a message of a direct mailbox as the message screen does, against a real Dovecot:
// the first open marks it read on the server, and a stopped server leaves the cached copy.
#include "ext_test_support.h"

#include "store/mail_store.h"
#include "store/message_loader.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// The maildir flags of the message whose file holds `marker`, as the server keeps them.
QString flagsOnDisk(const QString &folderDir, const QByteArray &marker)
{
    for (const char *sub : {"cur", "new"}) {
        const QDir dir(folderDir + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker))
                return name.section(QStringLiteral(":2,"), 1);
        }
    }
    ADD_FAILURE() << "no message holds " << marker.toStdString();
    return {};
}

SeedMessage message(const char *subject, const char *body)
{
    SeedMessage m;
    m.subject = QString::fromLatin1(subject);
    m.body = QString::fromLatin1(body);
    return m;
}

} // namespace

TEST(ExtOpenMessage, FirstOpenMarksReadAndAStoppedServerLeavesOnlyTheCachedCopy)
{
    QTemporaryDir cache;
    MailStore::init(cache.filePath(QStringLiteral("mailstore")));
    auto server = std::make_unique<DovecotServer>();
    server->seed(DovecotServer::alice, QStringLiteral("INBOX"),
                 {message("One", "first-body"), message("Two", "second-body")});
    const QString inbox = server->folderDir(DovecotServer::alice, QStringLiteral("INBOX"));
    DirectMailbox box(*server);

    {
        MessageLoader loader(box.api, QStringLiteral("inbox"), QStringLiteral("1"));
        QSignalSpy shown(&loader, &MessageLoader::shown);
        wait(loader.load());
        ASSERT_EQ(shown.size(), 1) << loader.error().toStdString();
        EXPECT_TRUE(loader.message()
                        ->value(QStringLiteral("body_text"))
                        .toString()
                        .contains(QStringLiteral("first-body")));
    }
    EXPECT_TRUE(flagsOnDisk(inbox, "first-body").contains(QLatin1Char('S')));
    EXPECT_FALSE(flagsOnDisk(inbox, "second-body").contains(QLatin1Char('S')));

    server.reset(); // the server is gone: every connection fails

    MessageLoader cached(box.api, QStringLiteral("inbox"), QStringLiteral("1"));
    QSignalSpy cachedShown(&cached, &MessageLoader::shown);
    QSignalSpy cachedFailed(&cached, &MessageLoader::failed);
    wait(cached.load());
    EXPECT_EQ(cachedShown.size(), 1);
    EXPECT_EQ(cachedFailed.size(), 0);
    EXPECT_TRUE(cached.error().isEmpty());
    EXPECT_TRUE(cached.showingCached());

    MessageLoader uncached(box.api, QStringLiteral("inbox"), QStringLiteral("2"));
    QSignalSpy uncachedShown(&uncached, &MessageLoader::shown);
    wait(uncached.load());
    EXPECT_EQ(uncachedShown.size(), 0);
    EXPECT_FALSE(uncached.error().isEmpty());
    EXPECT_FALSE(uncached.message());
    MailStore::clearAll();
}
