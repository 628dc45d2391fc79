/*
 * Tests the per-account mail cache in SQLite. There is one database file per lower-cased address
 * under the directory given to MailStore::init, holding folder pages and their sync state, message
 * bodies and a full-text index of summaries. Each test starts with a fresh directory and a
 * temporary prefs profile, and clearAll runs after it. The helper store() gets the instance
 * through MailStore::of, which returns the same object for any casing of an address. The helper
 * page() saves a folder page as an object with ok, items and state. Several tests open the file
 * directly to check the tables and triggers the store keeps.
 */
#include "core/prefs.h"
#include "store/mail_store.h"
#include "store/sqlite.h"

#include "temp_profile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Builds a summary with a fixed sender and a date that defaults to now; retention and newest-first
// ordering are exercised by passing older dates.
QJsonObject summary(const QString &id, const QString &subject,
                    const QString &folder = QStringLiteral("inbox"),
                    const QDateTime &date = QDateTime::currentDateTimeUtc())
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("from"), QStringLiteral("Ann <ann@x.test>")},
                       {QStringLiteral("date"), date.toString(Qt::ISODate)}};
}

// Keeps the ids in the order search returned them, so each comparison also checks the ordering.
QStringList ids(const QJsonArray &found)
{
    QStringList out;
    for (const QJsonValue &v : found)
        out << v.toObject().value(QStringLiteral("id")).toString();
    return out;
}

class MailStoreTest : public ::testing::Test
{
protected:
    // Each test gets a new mailstore directory inside its own temporary dir.
    void SetUp() override { MailStore::init(dir.filePath(QStringLiteral("mailstore"))); }
    void TearDown() override { MailStore::clearAll(); }
    // Tests that expect no store call MailStore::of directly instead of this helper.
    MailStore &store(const char *address = "ann@x.test")
    {
        MailStore *s = MailStore::of(QLatin1String(address));
        EXPECT_NE(s, nullptr);
        return *s;
    }
    // Saves the page with a state string, s1 by default; tests read the state back to see which
    // writes keep or clear it.
    void page(const QString &folder, const QJsonArray &items, const char *state = "s1")
    {
        store().savePage(folder,
                         QJsonObject{{QStringLiteral("ok"), true},
                                     {QStringLiteral("items"), items},
                                     {QStringLiteral("state"), QLatin1String(state)}});
    }

    // Gives Prefs a file, which setKeepDays writes to and the Retention test reads back.
    TempProfile profile;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MailStoreTest, PagesSummariesAndTheirFile)
{
    QJsonObject withAccount = summary(QStringLiteral("1"), QStringLiteral("Quarterly report"));
    withAccount.insert(QStringLiteral("account"), QStringLiteral("ann@x.test"));
    // A summary with no id still counts in the page's items but is left out of the search index,
    // as the two searches below show.
    QJsonObject noId = summary(QString(), QStringLiteral("Orphan message"));
    noId.remove(QStringLiteral("id"));
    page(QStringLiteral("inbox"), {withAccount, noId});

    EXPECT_EQ(store().state(QStringLiteral("inbox")), std::optional<QString>(QStringLiteral("s1")));
    EXPECT_EQ(
        store().page(QStringLiteral("inbox"))->value(QStringLiteral("items")).toArray().size(), 2);
    const QJsonArray found = store().search(QStringLiteral("quarterly"));
    ASSERT_EQ(found.size(), 1);
    // The account field given in the page is not part of what search returns.
    EXPECT_FALSE(found[0].toObject().contains(QStringLiteral("account"))); // never stored
    EXPECT_TRUE(store().search(QStringLiteral("orphan")).isEmpty()); // no id: not stored
    EXPECT_EQ(store().page(QStringLiteral("sent")), std::nullopt);

    // One file per address, named by the SHA-1 of the lower-cased address.
    const QByteArray sha1
        = QCryptographicHash::hash("ann@x.test", QCryptographicHash::Sha1).toHex();
    EXPECT_EQ(MailStore::fileFor(QStringLiteral("Ann@X.test")),
              dir.filePath(QStringLiteral("mailstore/") + QString::fromLatin1(sha1)
                           + QStringLiteral(".db")));
    EXPECT_TRUE(QFile::exists(MailStore::fileFor(QStringLiteral("ann@x.test"))));
    // Both casings give the same instance.
    EXPECT_EQ(&store("ANN@x.test"), &store("ann@x.test"));
    EXPECT_GT(MailStore::sizeBytes(), 0);

    store().putFolders(
        QJsonObject{{QStringLiteral("system"),
                     QJsonArray{QJsonObject{{QStringLiteral("slug"), QStringLiteral("inbox")}}}}});
    // The folder list is stored and read back as given.
    EXPECT_EQ(store().folders()->value(QStringLiteral("system")).toArray().size(), 1);
}

TEST_F(MailStoreTest, Search)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    page(QStringLiteral("inbox"),
         {summary(QStringLiteral("1"), QStringLiteral("Alpha meeting notes"),
                  QStringLiteral("inbox"), now.addDays(-2)),
          summary(QStringLiteral("2"), QStringLiteral("Beta release plan"), QStringLiteral("inbox"),
                  now.addDays(-1)),
          summary(QStringLiteral("3"), QStringLiteral("Alpha and beta together"),
                  QStringLiteral("inbox"), now),
          summary(QStringLiteral("4"), QStringLiteral("Café menu"), QStringLiteral("inbox"),
                  now.addDays(-3))});
    store().saveItems({summary(QStringLiteral("9"), QStringLiteral("Alpha in the archive"),
                               QStringLiteral("archive"), now.addDays(-5))});

    struct Case
    {
        const char *query;
        QStringList expected;
    };
    // Each query runs over the five summaries above. Words match as prefixes and every word must
    // match; punctuation and full-text operators are kept as plain text or dropped; with no folder
    // given, results from all folders come newest first. So "alp" gives 3 (now), 1 (two days ago)
    // and 9 (five days ago, archive), and "NOT beta" finds nothing because no summary holds the
    // word "not".
    const Case cases[] = {
        {"a", {}}, // one letter: too short
        {"alp", {"3", "1", "9"}}, // prefixes, newest first
        {"alpha beta", {"3"}}, // every word must match
        {"alpha:beta", {"3"}}, // the colon is no column filter
        {"cafe", {"4"}}, // diacritics do not matter
        {"ann@x.test", {"3", "2", "1", "4", "9"}}, // the sender is indexed
        {"\"alpha\"", {"3", "1", "9"}},
        {"alpha NEAR beta", {}}, // "near" is just another word
        {"alp* ^beta", {"3"}},
        {"-release", {"2"}}, // not an exclusion: the word itself
        {"subject:alpha", {}},
        {"alpha'); DROP TABLE msgs; --", {}},
        {"-- ... \" ( ) * ^", {}},
        {"NOT beta", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(store().search(QString::fromUtf8(c.query))), c.expected);
    }
    // A folder argument limits the results to that folder.
    EXPECT_EQ(ids(store().search(QStringLiteral("alpha"), QStringLiteral("archive"))),
              QStringList{QStringLiteral("9")});
    // After all that, the tables are all there.
    EXPECT_EQ(ids(store().search(QStringLiteral("beta"))), QStringList({"3", "2"}));
}

TEST_F(MailStoreTest, MatchExpression)
{
    // Each word becomes a quoted prefix term, joined by spaces. A word holding a double quote
    // empties the whole expression, as the second case shows, while dots, @, - and _ stay inside
    // one term.
    EXPECT_EQ(MailStore::matchExpression(QStringLiteral("Hello wörld")),
              QStringLiteral("\"Hello\"* \"wörld\"*"));
    EXPECT_EQ(MailStore::matchExpression(QStringLiteral("x \"a\"b")), QStringLiteral(""));
    EXPECT_EQ(MailStore::matchExpression(QStringLiteral("a.b@c-d_e")),
              QStringLiteral("\"a.b@c-d_e\"*"));
}

TEST_F(MailStoreTest, BodiesAreIndexedWhicheverComesFirst)
{
    // Only the visible text of body_html is indexed. Style and script contents are left out, so
    // "zeppelin" matches while "hidden" and "color" do not.
    const QJsonObject record{{QStringLiteral("body_html"),
                              QStringLiteral("<style>p{color:red}</style><p>The <b>zeppelin</b> "
                                             "lands</p><script>var hidden=1</script>")}};
    // The body is saved before any summary for id 1 exists, yet the page saved next still brings
    // its text into the index.
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("1"), record);
    EXPECT_TRUE(store().hasBody(QStringLiteral("inbox"), QStringLiteral("1")));
    page(QStringLiteral("inbox"), {summary(QStringLiteral("1"), QStringLiteral("Travel"))});
    EXPECT_EQ(ids(store().search(QStringLiteral("zeppelin"))), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(store().search(QStringLiteral("hidden")).isEmpty());
    EXPECT_TRUE(store().search(QStringLiteral("color")).isEmpty());

    // A body that comes after its summary updates the index too; the text part wins.
    page(QStringLiteral("inbox"), {summary(QStringLiteral("2"), QStringLiteral("Later"))});
    // Here the parts are nested under message. body_text is indexed in preference to body_html,
    // and the stored record is returned as it was saved.
    store().saveBody(
        QStringLiteral("inbox"), QStringLiteral("2"),
        QJsonObject{
            {QStringLiteral("message"),
             QJsonObject{{QStringLiteral("body_text"), QStringLiteral("quokka sighting")},
                         {QStringLiteral("body_html"), QStringLiteral("<p>ignored</p>")}}}});
    EXPECT_EQ(ids(store().search(QStringLiteral("quokka"))), QStringList{QStringLiteral("2")});
    EXPECT_EQ(store()
                  .body(QStringLiteral("inbox"), QStringLiteral("2"))
                  ->value(QStringLiteral("message"))
                  .toObject()
                  .value(QStringLiteral("body_text"))
                  .toString(),
              QStringLiteral("quokka sighting"));
    EXPECT_EQ(store().body(QStringLiteral("inbox"), QStringLiteral("3")), std::nullopt);
}

TEST_F(MailStoreTest, PatchRemoveAndStates)
{
    page(QStringLiteral("inbox"),
         {summary(QStringLiteral("1"), QStringLiteral("One")),
          summary(QStringLiteral("2"), QStringLiteral("Two"))});
    // patch merges the fields into the stored summary, which shows in both the page and the search
    // results, and it leaves the folder's state alone.
    store().patch(QStringLiteral("inbox"), QStringLiteral("1"), {{QStringLiteral("seen"), true}});
    const QJsonArray items
        = store().page(QStringLiteral("inbox"))->value(QStringLiteral("items")).toArray();
    EXPECT_TRUE(items[0].toObject().value(QStringLiteral("seen")).toBool());
    EXPECT_FALSE(items[1].toObject().contains(QStringLiteral("seen")));
    EXPECT_TRUE(
        store().search(QStringLiteral("one"))[0].toObject().value(QStringLiteral("seen")).toBool());
    EXPECT_EQ(store().state(QStringLiteral("inbox")),
              std::optional<QString>(QStringLiteral("s1"))); // kept

    // Removing no ids keeps the state; removing id 2 below clears it along with that item and its
    // index entry.
    store().remove(QStringLiteral("inbox"), {});
    EXPECT_EQ(store().state(QStringLiteral("inbox")), std::optional<QString>(QStringLiteral("s1")));
    store().remove(QStringLiteral("inbox"), {QStringLiteral("2")});
    EXPECT_EQ(
        store().page(QStringLiteral("inbox"))->value(QStringLiteral("items")).toArray().size(), 1);
    EXPECT_EQ(store().state(QStringLiteral("inbox")), std::nullopt);
    EXPECT_TRUE(store().search(QStringLiteral("two")).isEmpty());

    page(QStringLiteral("sent"), {}, "s2");
    page(QStringLiteral("inbox"), {}, "s3");
    // dropStates clears the state of every folder but keeps their pages.
    store().dropStates();
    EXPECT_EQ(store().state(QStringLiteral("sent")), std::nullopt);
    EXPECT_EQ(store().state(QStringLiteral("inbox")), std::nullopt);
    EXPECT_TRUE(store().page(QStringLiteral("sent")).has_value());
}

TEST_F(MailStoreTest, Retention)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    page(QStringLiteral("inbox"),
         {summary(QStringLiteral("old"), QStringLiteral("Ancient news"), QStringLiteral("inbox"),
                  now.addDays(-120)),
          summary(QStringLiteral("new"), QStringLiteral("Recent news"), QStringLiteral("inbox"),
                  now.addDays(-10))});
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("old"),
                     {{QStringLiteral("body_text"), QStringLiteral("x")}});
    // 0 sets no age limit, so the 120-day-old summary is still found.
    MailStore::setKeepDays(0); // keep for ever
    EXPECT_EQ(store().search(QStringLiteral("news")).size(), 2);
    // At 90 days, the 120-day-old summary and its body go and the 10-day-old one stays; the value
    // is also written to prefs as cache_keep_days.
    MailStore::setKeepDays(90);
    EXPECT_EQ(ids(store().search(QStringLiteral("news"))), QStringList{QStringLiteral("new")});
    EXPECT_FALSE(store().hasBody(QStringLiteral("inbox"), QStringLiteral("old")));
    EXPECT_EQ(profile.prefsText().contains("cache_keep_days=90"), true);
}

TEST_F(MailStoreTest, TheLeastRecentlyUsedQuarterOfTheBodiesGoesPastTheLimit)
{
    QJsonArray items;
    for (int i = 0; i < 8; ++i)
        items << summary(QString::number(i), QStringLiteral("Message %1").arg(i));
    page(QStringLiteral("inbox"), items);
    // Eight bodies of 1000 characters, saved a few milliseconds apart so that their use times
    // differ.
    for (int i = 0; i < 8; ++i) {
        store().saveBody(QStringLiteral("inbox"), QString::number(i),
                         {{QStringLiteral("body_text"), QString(1000, QLatin1Char('x'))}});
        QThread::msleep(3);
    }
    // Opening the two oldest makes them the most recently used.
    store().body(QStringLiteral("inbox"), QStringLiteral("0"));
    QThread::msleep(3);
    store().body(QStringLiteral("inbox"), QStringLiteral("1"));
    // A limit of 100000 is above the total, so prune removes nothing.
    store().bodyLimit = 100000;
    store().prune();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(store().hasBody(QStringLiteral("inbox"), QString::number(i))) << i;
    // At 5000 the total is over the limit, and one prune drops a quarter of the eight bodies, the
    // two least recently used. After the reads, use order runs 2, 3, 4, 5, 6, 7, 0, 1, so 2 and 3
    // go, even though the six left still exceed 5000.
    store().bodyLimit = 5000;
    store().prune();
    QStringList gone;
    for (int i = 0; i < 8; ++i)
        if (!store().hasBody(QStringLiteral("inbox"), QString::number(i)))
            gone << QString::number(i);
    EXPECT_EQ(gone, QStringList({"2", "3"}));
    EXPECT_EQ(store().search(QStringLiteral("message")).size(), 8); // the summaries stay
}

TEST_F(MailStoreTest, OpeningLeavesThePruningToTheEventLoopInSteps)
{
    // More expired summaries than one step removes, with their records.
    MailStore::setKeepDays(0);
    // 1200 archive summaries dated 400 days back are saved while the limit is 0, so none is
    // removed on writing.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-400);
    QJsonArray items;
    for (int i = 0; i < 1200; ++i)
        items << summary(QStringLiteral("o%1").arg(i), QStringLiteral("Ancient %1").arg(i),
                         QStringLiteral("archive"), old);
    // Saved straight into the archive folder, with no page and no state.
    store().saveItems(items);
    store().saveBody(QStringLiteral("archive"), QStringLiteral("o7"),
                     {{QStringLiteral("body_text"), QStringLiteral("kept for now")}});
    page(QStringLiteral("inbox"), {summary(QStringLiteral("n"), QStringLiteral("Ancient news"))});

    // A new run with the default retention opens the store: nothing is removed yet.
    Prefs::instance().setValue(QStringLiteral("cache_keep_days"), 90);
    // Reopening with 90 days only marks the store as needing a prune. The expired rows are still
    // found, and 60 is as many as a search returns here out of the 1201 matches.
    MailStore::init(dir.filePath(QStringLiteral("mailstore")));
    EXPECT_TRUE(store().needsPrune());
    EXPECT_TRUE(store().hasBody(QStringLiteral("archive"), QStringLiteral("o7")));
    EXPECT_EQ(store().search(QStringLiteral("ancient")).size(), 60);

    // One step removes one batch and says more is left; the event loop finishes the rest.
    EXPECT_TRUE(store().pruneStep(500));
    for (int turn = 0; turn < 20 && store().needsPrune(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(store().needsPrune());
    EXPECT_EQ(ids(store().search(QStringLiteral("ancient"))), QStringList{QStringLiteral("n")});
    // The body of an expired summary is removed with it.
    EXPECT_FALSE(store().hasBody(QStringLiteral("archive"), QStringLiteral("o7")));
}

TEST_F(MailStoreTest, TheRunningTotalOfRecordsFollowsEveryWrite)
{
    const QString path = MailStore::fileFor(QStringLiteral("ann@x.test"));
    page(QStringLiteral("inbox"),
         {summary(QStringLiteral("1"), QStringLiteral("One")),
          summary(QStringLiteral("2"), QStringLiteral("Two"))});
    const auto record = [](int size) {
        return QJsonObject{{QStringLiteral("body_text"), QString(size, QLatin1Char('x'))}};
    };
    // Checks the trigger-kept body_total row against a fresh sum and count over bodies, so any
    // drift fails, then returns the count.
    const auto kept = [&] {
        Sqlite::Database db(path);
        auto total = db.prepare("SELECT size, rows FROM body_total");
        auto real = db.prepare("SELECT coalesce(sum(size), 0), count(*) FROM bodies");
        EXPECT_TRUE(total.step());
        EXPECT_TRUE(real.step());
        EXPECT_EQ(total.integer(0), real.integer(0));
        EXPECT_EQ(total.integer(1), real.integer(1));
        return total.integer(1);
    };
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("1"), record(100));
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("2"), record(300));
    EXPECT_EQ(kept(), 2);
    // Replacing a body changes the total size but not the count.
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("1"), record(5000)); // replaced
    EXPECT_EQ(kept(), 2);
    store().remove(QStringLiteral("inbox"), {QStringLiteral("2")});
    EXPECT_EQ(kept(), 1);
    // Dropping the folder removes every body it held.
    store().dropFolder(QStringLiteral("inbox"));
    EXPECT_EQ(kept(), 0);

    // A file written before the total existed gets it, counted once, at its next opening.
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("3"), record(700));
    MailStore::init(dir.filePath(QStringLiteral("mailstore")));
    {
        Sqlite::Database db(path);
        // With the total table and its three triggers gone after init, the next write must still
        // leave a count of 2: body 3 counted once, plus body 4.
        db.exec("DROP TRIGGER bodies_added; DROP TRIGGER bodies_removed;"
                " DROP TRIGGER bodies_resized; DROP TABLE body_total;");
    }
    store().saveBody(QStringLiteral("inbox"), QStringLiteral("4"), record(900));
    EXPECT_EQ(kept(), 2);
}

TEST_F(MailStoreTest, AnOlderSchemaIsEmptied)
{
    const QString path = MailStore::fileFor(QStringLiteral("old@x.test"));
    {
        Sqlite::Database db(path);
        // An older pages table with user_version 0. Opening it through of leaves no page and sets
        // user_version to 1.
        db.exec("CREATE TABLE pages(folder TEXT PRIMARY KEY, json TEXT NOT NULL, saved_at INTEGER "
                "NOT NULL);"
                "INSERT INTO pages VALUES('inbox', '{\"items\":[]}', 1); PRAGMA user_version=0;");
    }
    MailStore *old = MailStore::of(QStringLiteral("old@x.test"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->page(QStringLiteral("inbox")), std::nullopt);
    Sqlite::Database check(path);
    EXPECT_EQ(check.userVersion(), 1);
}

TEST_F(MailStoreTest, ADamagedFileIsRebuiltAndTheAccountKeepsWorking)
{
    // Two kinds of damage: plain text, and a valid SQLite header followed by 0xff bytes. Either
    // way, of still returns a store that saves and searches.
    for (const QByteArray &damage :
         {QByteArray("this is not a database at all, just text"),
          QByteArray("SQLite format 3\0", 16) + QByteArray(50, '\xff')}) {
        // Cleared first, so that of opens the damaged file instead of reusing an earlier instance.
        MailStore::clearAll();
        QFile f(MailStore::fileFor(QStringLiteral("ann@x.test")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damage);
        f.close();
        MailStore *s = MailStore::of(QStringLiteral("ann@x.test"));
        ASSERT_NE(s, nullptr);
        page(QStringLiteral("inbox"), {summary(QStringLiteral("1"), QStringLiteral("Survivor"))});
        EXPECT_EQ(ids(s->search(QStringLiteral("survivor"))), QStringList{QStringLiteral("1")});
    }
}

TEST_F(MailStoreTest, DropAndClear)
{
    page(QStringLiteral("inbox"), {summary(QStringLiteral("1"), QStringLiteral("One"))});
    store("bob@x.test").saveItems({summary(QStringLiteral("2"), QStringLiteral("Two"))});
    const QString annFile = MailStore::fileFor(QStringLiteral("ann@x.test"));
    EXPECT_TRUE(QFile::exists(annFile));
    // drop accepts any casing and deletes the file and its -wal file; a later store() call opens a
    // new, empty one.
    MailStore::drop(QStringLiteral("Ann@x.test"));
    EXPECT_FALSE(QFile::exists(annFile));
    EXPECT_FALSE(QFile::exists(annFile + QStringLiteral("-wal")));
    EXPECT_EQ(store().page(QStringLiteral("inbox")), std::nullopt); // a fresh, empty store
    MailStore::clearAll();
    EXPECT_EQ(MailStore::sizeBytes(), 0);
    // An empty address gives no store.
    EXPECT_EQ(MailStore::of(QString()), nullptr);

    // With a directory the store cannot use, init turns the store off: of returns null and the
    // size is 0.
    MailStore::init(QStringLiteral("/proc/no/such/place"));
    EXPECT_FALSE(MailStore::isOn());
    EXPECT_EQ(MailStore::of(QStringLiteral("ann@x.test")), nullptr);
    EXPECT_EQ(MailStore::sizeBytes(), 0);
}
