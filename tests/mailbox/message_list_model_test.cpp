/*
 * Tests MessageListModel's choice of update in setRows, its footer row and the text each row reads
 * out. QAbstractItemModelTester runs alongside, so every signal sequence must be valid. setRows
 * reports the change it made. Given an anchor of a row key and an offset, it also reports the row
 * to keep at the top of the view and the offset to use. QSignalSpy counts check that a merge moves
 * rows with layoutChanged, an edit repaints with dataChanged and an unrelated list resets.
 */
#include "mailbox/message_list_model.h"
#include "mailbox/row_text.h"

#include "rows.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

using rows::row;

namespace {

const QString A = QStringLiteral("a@service.test");

QList<MailItem> numbered(int from, int to)
{
    QList<MailItem> list;
    for (int i = from; i < to; ++i)
        list << row(A, QStringLiteral("m%1").arg(i), 28 - i % 28);
    return list;
}

struct Spies
{
    // Created after a first setRows wherever the counts should leave that fill out.
    explicit Spies(MessageListModel &m)
        : reset(&m, &QAbstractItemModel::modelReset),
          layout(&m, &QAbstractItemModel::layoutChanged),
          data(&m, &QAbstractItemModel::dataChanged),
          inserted(&m, &QAbstractItemModel::rowsInserted),
          removed(&m, &QAbstractItemModel::rowsRemoved)
    {}
    QSignalSpy reset, layout, data, inserted, removed;
    void clear()
    {
        for (QSignalSpy *s : {&reset, &layout, &data, &inserted, &removed})
            s->clear();
    }
};

} // namespace

TEST(MessageListModel, AReplacedListResetsAMergeKeepsTheTopRow)
{
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Spies spies(model);
    QList<MailItem> first = numbered(0, 10);
    auto u = model.setRows(first);
    EXPECT_EQ(u.change, MessageListModel::Change::Reset);
    EXPECT_EQ(model.rowCount(), 10);

    // A merge puts three rows above the top row m4 and one below.
    const QPersistentModelIndex m5(model.index(5));
    spies.clear();
    QList<MailItem> merged = first;
    merged.insert(2, row(A, "n1", 27));
    merged.insert(3, row(A, "n2", 27));
    merged.insert(4, row(A, "n3", 26));
    merged.insert(10, row(A, "n4", 22));
    // m4 was at row 4. Three rows go in above it, so it now sits at 7 and m5 moves from 5 to 8. n4
    // lands below the anchor. The anchored row survives, so the given offset of 7 is kept.
    u = model.setRows(merged, {first[4].key(), 7});
    EXPECT_EQ(u.change, MessageListModel::Change::Layout);
    EXPECT_EQ(u.topRow, 7);
    EXPECT_EQ(u.offset, 7);
    EXPECT_EQ(spies.reset.count(), 0);
    EXPECT_EQ(spies.layout.count(), 1);
    EXPECT_EQ(model.rowCount(), 14);
    EXPECT_EQ(m5.row(), 8); // persistent indexes follow their rows
    EXPECT_EQ(model.rowOf(first[4].key()), 7);

    // The top row left the list (a filter): the nearest row after it that stays is the top.
    QList<MailItem> filtered = merged;
    filtered.removeAt(7); // m4
    filtered.removeAt(7); // m5
    // m4 and m5 are gone, so m6, the next surviving row, becomes the top at row 7. The offset
    // drops to 0 because the anchored row itself left.
    u = model.setRows(filtered, {first[4].key(), 12});
    EXPECT_EQ(u.change, MessageListModel::Change::Layout);
    EXPECT_EQ(u.topRow, 7); // m6
    EXPECT_EQ(u.offset, 0);
    EXPECT_FALSE(m5.isValid());

    // Another folder: nothing in common, a reset.
    spies.clear();
    u = model.setRows(numbered(100, 103), {first[0].key(), 3});
    EXPECT_EQ(u.change, MessageListModel::Change::Reset);
    // -1 means there is no row to restore the view to.
    EXPECT_EQ(u.topRow, -1);
    EXPECT_EQ(spies.reset.count(), 1);
    // A list the caller says is replaced resets even when rows are shared.
    spies.clear();
    // m100 to m102 are shared with the current list, but the third argument true forces a reset
    // anyway.
    u = model.setRows(numbered(100, 104), {}, true);
    EXPECT_EQ(u.change, MessageListModel::Change::Reset);
    EXPECT_EQ(spies.layout.count(), 0);
}

TEST(MessageListModel, AFlagChangeRepaintsOnlyItsRow)
{
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QList<MailItem> list = numbered(0, 8);
    model.setRows(list);
    Spies spies(model);
    // The same rows: nothing to do.
    EXPECT_EQ(model.setRows(list).change, MessageListModel::Change::None);
    EXPECT_EQ(spies.data.count(), 0);
    // The shared record changes (an action marked it read and flagged).
    list[2].setFlagged(true);
    list[3].setSeen(true);
    list[6].setSeen(true);
    // The changed rows are grouped into contiguous ranges: one dataChanged for rows 2 to 3 and one
    // for row 6. Anchor row 1 did not move, so topRow stays 1.
    const auto u = model.setRows(list, {list[1].key(), 4});
    EXPECT_EQ(u.change, MessageListModel::Change::Data);
    EXPECT_EQ(u.topRow, 1);
    EXPECT_EQ(spies.layout.count(), 0);
    EXPECT_EQ(spies.reset.count(), 0);
    ASSERT_EQ(spies.data.count(), 2); // rows 2–3, then row 6
    EXPECT_EQ(spies.data.at(0).at(0).value<QModelIndex>().row(), 2);
    EXPECT_EQ(spies.data.at(0).at(1).value<QModelIndex>().row(), 3);
    EXPECT_EQ(spies.data.at(1).at(0).value<QModelIndex>().row(), 6);
    EXPECT_EQ(spies.data.at(1).at(1).value<QModelIndex>().row(), 6);
    // A record replaced by a new one with the same key (a silent reload) repaints too.
    spies.clear();
    // numbered gave m5 the value 28 - 5 = 23, so the fields are equal. Only the record object is
    // new.
    list[5] = row(A, "m5", 23);
    model.setRows(list);
    ASSERT_EQ(spies.data.count(), 1);
    EXPECT_EQ(spies.data.at(0).at(0).value<QModelIndex>().row(), 5);
}

TEST(MessageListModel, TheFooterRowComesAndGoesAfterTheMessages)
{
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setTexts(L(QStringLiteral("en")), QLocale(QStringLiteral("en_US")));
    model.setRows(numbered(0, 3));
    Spies spies(model);
    // The footer is one extra row after the messages. rowCount counts it, messageCount does not,
    // and itemAt returns null for it. Setting it inserts a row, changing its kind emits
    // dataChanged, and None removes it again.
    model.setFooter(MessageListModel::Footer::Loading);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.messageCount(), 3);
    EXPECT_EQ(spies.inserted.count(), 1);
    const QModelIndex footer = model.index(3);
    EXPECT_TRUE(model.isFooter(footer));
    EXPECT_EQ(model.itemAt(3), nullptr);
    EXPECT_EQ(footer.data(MessageListModel::FooterRole).toInt(),
              int(MessageListModel::Footer::Loading));
    model.setFooter(MessageListModel::Footer::Failed);
    EXPECT_EQ(spies.data.count(), 1);
    EXPECT_EQ(footer.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Retry"));
    // A merge keeps the footer last.
    QList<MailItem> more = numbered(0, 5);
    model.setRows(more, {more[0].key(), 0});
    EXPECT_TRUE(model.isFooter(model.index(5)));
    model.setFooter(MessageListModel::Footer::None);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(spies.removed.count(), 1);
}

TEST(MessageListModel, RowsReadOutSenderSubjectDateAndState)
{
    MessageListModel model;
    const QDateTime now(QDate(2024, 5, 12), QTime(18, 0));
    // A fixed clock keeps the relative date texts stable.
    model.setClock([now] { return now; });
    model.setTexts(L(QStringLiteral("en")), QLocale(QStringLiteral("en_US")));
    auto make = [](const QJsonObject &fields) {
        QJsonObject o{{"id", "1"}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            o.insert(it.key(), it.value());
        return MailItem::forAccount(o, QStringLiteral("a@x"));
    };
    const QString today = QDateTime(QDate(2024, 5, 12), QTime(9, 5)).toString(Qt::ISODate);
    const QString may3 = QDateTime(QDate(2024, 5, 3), QTime(9, 5)).toString(Qt::ISODate);
    const QString lastYear = QDateTime(QDate(2023, 5, 3), QTime(9, 5)).toString(Qt::ISODate);
    struct Case
    {
        QJsonObject fields;
        QString text;
    };
    // Read-outs join sender, subject, date and state with commas. A display name wins over the
    // address, an empty sender shows a dash and a blank subject shows (no subject). A date on the
    // same day shows the time, an earlier date in the same year shows month and day, and an older
    // one a short numeric date. Unseen rows say Unread. The sent row names its first recipient
    // and, having no date, shows only sender and subject.
    const QList<Case> cases{
        {{{"from", "Anna Smith <anna@x>"}, {"subject", "Meeting"}, {"date", today}},
         "Anna Smith, Meeting, 09:05, Unread"},
        {{{"from", "anna@x"}, {"subject", "Hi"}, {"date", may3}, {"seen", true}, {"flagged", true}},
         "anna@x, Hi, May 3, Flagged"},
        {{{"from", ""},
          {"subject", " "},
          {"date", lastYear},
          {"seen", true},
          {"has_attachment", true}},
         "—, (no subject), 5/3/23, Has attachments"},
        {{{"folder", "sent"},
          {"from", "me@x"},
          {"to", "Bob <bob@x>, c@x"},
          {"subject", "S"},
          {"seen", true}},
         "Bob, S"},
    };
    QList<MailItem> list;
    for (const Case &c : cases)
        list << make(c.fields);
    model.setRows(list);
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.index(i).data(Qt::AccessibleTextRole).toString(), cases[i].text);
        EXPECT_EQ(model.index(i).data(MessageListModel::KeyRole).toString(), list[i].key());
        EXPECT_TRUE(
            model.index(i).data(MessageListModel::ItemRole).value<MailItem>().sharesWith(list[i]));
    }
    // The words follow the language.
    model.setTexts(L(QStringLiteral("ru")), QLocale(QStringLiteral("ru_RU")));
    // Calling setTexts again changes the text of rows already in the model.
    EXPECT_TRUE(model.index(0)
                    .data(Qt::AccessibleTextRole)
                    .toString()
                    .endsWith(L(QStringLiteral("ru")).t(QStringLiteral("tip_unread"))));
    // No date gives an empty text.
    EXPECT_EQ(rowDateText(std::nullopt, now, QLocale(QStringLiteral("en_US"))), QString());
}
