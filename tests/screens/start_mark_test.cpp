// The start mark: with TERVAN_START_MARK set, the message list prints one line on standard output
// when it first paints a message row (the start benchmark times the client to that line); not
// while it shows only its footer, not twice, and never without the variable.
#include "mailbox/message_list_model.h"
#include "screens/message_list_view.h"
#include "screens/message_row_delegate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

QList<MailItem> someRows()
{
    QList<MailItem> rows;
    for (int i = 0; i < 3; ++i)
        rows << MailItem::forAccount(
            QJsonObject{
                {QStringLiteral("id"), QString::number(i)},
                {QStringLiteral("folder"), QStringLiteral("inbox")},
                {QStringLiteral("subject"), QStringLiteral("Row %1").arg(i)},
                {QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}},
            QStringLiteral("ann@x.test"));
    return rows;
}

// What the view printed while `step` ran and the view repainted.
std::string printedWhile(MessageListView &view, const std::function<void()> &step)
{
    testing::internal::CaptureStdout();
    step();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(StartMark, PrintedOnceOnTheFirstPaintedRowsOnlyWhenAsked)
{
    const struct
    {
        bool asked;
        const char *onRows;
    } cases[] = {{true, "rows-painted\n"}, {false, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked ? "mark asked" : "mark not asked");
        if (c.asked)
            qputenv("TERVAN_START_MARK", "1");
        else
            qunsetenv("TERVAN_START_MARK");
        RowLook look;
        MessageListModel model;
        MessageRowDelegate delegate(&look);
        MessageListView view(&model, &delegate);
        view.resize(420, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

        EXPECT_EQ(printedWhile(view, [&] { model.setFooter(MessageListModel::Footer::Loading); }),
                  "");
        EXPECT_EQ(printedWhile(view, [&] { model.setRows(someRows()); }), c.onRows);
        EXPECT_EQ(printedWhile(view, [&] { model.setRows(someRows().mid(1)); }), "");
    }
    qunsetenv("TERVAN_START_MARK");
}
