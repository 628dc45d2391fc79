// The address book screen and the sheet of one address, driven with the keyboard and the mouse
// against the service stand-in.
#include "compose/book.h"
#include "core/api.h"
#include "core/api_links.h"
#include "core/l10n.h"
#include "screens/contacts/address_sheets.h"
#include "screens/contacts/book_screen.h"

#include "app_window.h"
#include "screenshots.h"
#include "service_stub.h"
#include "wait.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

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

// The third contact has an empty name, so only its address can match a search. "Ann Lee" and
// "Joann" both contain "ann" once letter case is ignored, which the search cases rely on.
const QList<std::pair<QString, QString>> kBook{
    {"Ann Lee", "ann@x.com"}, {"Joann", "joann@x.com"}, {"", "bob@y.org"}};

class BookScreenTest : public ::testing::Test
{
protected:
    // The Book singleton is cleared so contacts from an earlier test cannot show up. Every test
    // then loads the three contacts of kBook from the GET answer.
    void SetUp() override
    {
        stub.useAsEndpoint();
        ApiLinks::instance() = ApiLinks{};
        Book::instance().clear();
        stub.on("GET", "/api/v1/book", Reply::ok(items(kBook)));
    }
    void TearDown() override { Book::instance().clear(); }

    // The screen in a window, with the book loaded.
    BookScreen *open(bool pick)
    {
        screen = new BookScreen(api, pick);
        window = appWindow(screen, QSize(480, 640));
        list = screen->findChild<QListView *>(QStringLiteral("bookList"));
        search = screen->findChild<QLineEdit *>(QStringLiteral("bookSearch"));
        // Polls until the screen has its contacts; reading the list before the GET has answered
        // would find an empty model.
        while (!screen->state().contacts)
            QTest::qWait(10);
        return screen;
    }
    // Reads each row's Qt::UserRole value, which for this list is the contact's address, so the
    // results compare as addresses.
    QStringList shown() const
    {
        QStringList out;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            out << list->model()->index(r, 0).data(Qt::UserRole).toString();
        return out;
    }
    // Counts the requests to the book path, minus the one GET made while opening. Right after
    // open() this is 0; one later POST makes 2 − 1 = 1.
    int posts() const { return int(stub.requestsTo(QStringLiteral("/api/v1/book")).size()) - 1; }
    // Waits with no time limit until the screen has sent at least n changes.
    void untilPosts(int n)
    {
        while (posts() < n)
            QTest::qWait(10);
    }

    ServiceStub stub;
    std::shared_ptr<Api> api
        = std::make_shared<Api>(QStringLiteral("me@x.test"), QStringLiteral("tok"));
    std::unique_ptr<QWidget> window;
    BookScreen *screen = nullptr;
    QListView *list = nullptr;
    QLineEdit *search = nullptr;
};

} // namespace

// The first check is the unfiltered list, which must keep the order of kBook.
TEST_F(BookScreenTest, SearchIgnoresLetterCaseInNamesAndAddresses)
{
    open(false);
    EXPECT_EQ(shown(), (QStringList{"ann@x.com", "joann@x.com", "bob@y.org"}));
    // "ANN" matches a name and part of a name, "Y.ORG" only an address, "zzz" nothing, and the
    // empty text brings back all three rows.
    const std::pair<const char *, QStringList> cases[] = {
        {"ANN", {"ann@x.com", "joann@x.com"}},
        {"lee", {"ann@x.com"}},
        {"Y.ORG", {"bob@y.org"}},
        {"zzz", {}},
        {"", {"ann@x.com", "joann@x.com", "bob@y.org"}},
    };
    for (const auto &[typed, expected] : cases) {
        SCOPED_TRACE(typed);
        // keyClicks appends to what is already typed, so each case starts from an empty field.
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(typed));
        EXPECT_EQ(shown(), expected);
    }
    EXPECT_FALSE(search->accessibleName().isEmpty());
    EXPECT_FALSE(list->accessibleName().isEmpty());
    screenshot(*window, QStringLiteral("book_screen"));
}

TEST_F(BookScreenTest, AddAndRemoveContacts)
{
    open(false);
    const L l = L::system();
    // The POST answers are queued in order: the first is the book after Cid is added, the second
    // is the book after Joann is removed.
    stub.on(
        "POST", "/api/v1/book",
        {Reply::ok(items({{"Ann Lee", "ann@x.com"},
                          {"Joann", "joann@x.com"},
                          {"", "bob@y.org"},
                          {"Cid", "cid@z.net"}})),
         Reply::ok(items({{"Ann Lee", "ann@x.com"}, {"", "bob@y.org"}, {"Cid", "cid@z.net"}}))});

    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("bookNew")), Qt::LeftButton);
    auto *dialog = screen->findChild<QDialog *>(QStringLiteral("bookNewDialog"));
    ASSERT_NE(dialog, nullptr);
    // The name is typed with spaces around it; the request checked below must carry the trimmed
    // "Cid".
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("contactName")), " Cid ");
    auto *email = dialog->findChild<QLineEdit *>(QStringLiteral("contactEmail"));
    // An address with no dot after the @ part is refused in the dialog: the problem label shows
    // and nothing is posted.
    QTest::keyClicks(email, "cid@z");
    QTest::keyClick(email, Qt::Key_Return);
    auto *problem = dialog->findChild<QLabel *>(QStringLiteral("contactProblem"));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), l.t("bad_email"));
    EXPECT_EQ(posts(), 0);

    QTest::keyClicks(email, ".net");
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("contactAdd")),
                      Qt::LeftButton);
    untilPosts(1);
    // The list is redrawn from the POST's answer, so it waits for the fourth row.
    while (shown().size() < 4)
        QTest::qWait(10);
    // Request 0 is the load and request 1 is the add.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/book")).value(1).json().value("name"),
              QStringLiteral("Cid"));

    // Delete on the selected row removes that contact, also inside a search.
    QTest::keyClicks(search, "JO");
    ASSERT_EQ(shown(), QStringList{"joann@x.com"});
    list->setFocus();
    // Row 0 of the filtered model is Joann, the only match for "JO".
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    untilPosts(2);
    // Request 2 is the delete, which names the contact by its address.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/book")).value(2).json().value("email"),
              QStringLiteral("joann@x.com"));
    // The search "JO" is still active, so the list empties once the answer without Joann arrives.
    while (!shown().isEmpty())
        QTest::qWait(10);
    search->clear();
    EXPECT_EQ(shown(), (QStringList{"ann@x.com", "bob@y.org", "cid@z.net"}));
}

TEST_F(BookScreenTest, PicksSurviveTheSearchAndComeBackInBookOrder)
{
    open(true);
    auto *confirm = screen->findChild<QPushButton *>(QStringLiteral("bookConfirm"));
    // With nothing picked, the confirm button stays hidden.
    EXPECT_FALSE(confirm->isVisible());
    QTest::keyClicks(search, "bob");
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    // In pick mode, Return on the current row toggles its pick; the search only narrows which row
    // that is.
    QTest::keyClick(list, Qt::Key_Return);
    search->clear();
    QTest::keyClicks(search, "lee");
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    search->clear();
    // Both picks survive the search being cleared, so confirm shows with a count of 2.
    ASSERT_TRUE(confirm->isVisible());
    EXPECT_EQ(confirm->text(), L::system().t("book_pick_n", {{"n", "2"}}));
    // Row 1 is Joann, who was never picked.
    EXPECT_EQ(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    QSignalSpy picked(screen, &BookScreen::picked);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1);
    // Bob was picked first, yet the list comes back in book order, Ann before Bob.
    EXPECT_EQ(picked[0][0].toStringList(), (QStringList{"ann@x.com", "bob@y.org"}));
}

TEST_F(BookScreenTest, TheSheetOfAKnownAddressOffersRemoval)
{
    open(false);
    // A known address must offer removal and not adding; an unknown address the reverse.
    for (const auto &[address, offered, other] :
         {std::tuple{"joann@x.com", "bookRemove", "bookAdd"},
          std::tuple{"new@x.com", "bookAdd", "bookRemove"}}) {
        SCOPED_TRACE(address);
        // The sheet runs as a task that ends when its dialog is dismissed.
        auto sheet = showAddressSheet(screen, api, Addr{{}, QString::fromLatin1(address)});
        QDialog *dialog = nullptr;
        while (!(dialog = window->findChild<QDialog *>(QStringLiteral("picker"))))
            QTest::qWait(10);
        EXPECT_NE(dialog->findChild<QPushButton *>(QString::fromLatin1(offered)), nullptr);
        EXPECT_EQ(dialog->findChild<QPushButton *>(QString::fromLatin1(other)), nullptr);
        // Rejecting the dialog ends the task, and the loop then waits for the dialog to be gone so
        // the next round cannot find the old one.
        dialog->reject();
        wait(std::move(sheet));
        while (window->findChild<QDialog *>(QStringLiteral("picker")))
            QTest::qWait(10);
    }
}
