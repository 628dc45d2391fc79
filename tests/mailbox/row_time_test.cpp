#include "mailbox/row_time.h"

#include <QJsonObject>

#include <gtest/gtest.h>

// The fast reading of dates must give exactly what MailItem::date gives, for every form.
TEST(RowTime, AgreesWithTheRecordsOwnDate)
{
    const char *dates[] = {
        "2024-05-12T10:00:00Z",
        "2024-05-12T10:00:00.250Z",
        "2024-05-12T10:00:00+02:00",
        "2024-05-12T10:00:00-09:30",
        "2024-02-29T23:59:59Z", // leap day
        "2023-02-29T10:00:00Z", // no such day
        "2024-13-01T10:00:00Z",
        "2024-05-12T24:00:00Z",
        "2024-05-12T10:00:00", // local time
        "2024-05-12T10:00Z",
        "2024-05-12",
        "2024-05-12T10:00:00.5Z",
        "2024-05-12T10:00:00.123456Z",
        "2024-05-12T10:00:00+0200",
        "2024-05-12 10:00:00Z",
        "1969-12-31T23:59:59Z",
        "yesterday",
        "",
    };
    for (const char *text : dates) {
        SCOPED_TRACE(text);
        const MailItem item(QJsonObject{{QStringLiteral("date"), QLatin1String(text)}});
        const auto expected = item.date();
        const auto got = rowTime(item);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*got, expected->toMSecsSinceEpoch());
        }
    }
    EXPECT_EQ(rowSortTime(MailItem(QJsonObject{})), 0);
    // A number is not a date.
    EXPECT_FALSE(rowTime(MailItem(QJsonObject{{QStringLiteral("date"), 1715508000}})));
}
