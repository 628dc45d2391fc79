// The message list while it scrolls: 100,000 rows in the list model, the painted rows of the
// mailbox, one scroll step after another, each repainted at once. Prints the median and the
// 99th percentile of the time per frame (a frame is the scroll and its repaint).
//
//   build/bench/list_scroll_bench [rows] [frames]   (QT_QPA_PLATFORM=offscreen by default)
#include "mailbox/message_list_model.h"
#include "screens/message_list_view.h"
#include "screens/message_row_delegate.h"
#include "screens/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    // Offscreen by default so it runs without a display; a platform the caller sets is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 100000;
    const int frames = argc > 2 ? atoi(argv[2]) : 600;
    Theme::instance().apply();

    QList<MailItem> items;
    items.reserve(rows);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QStringList names = {QStringLiteral("Ada Lovelace"), QStringLiteral("Борис Пастернак"),
                               QStringLiteral("山田太郎"), QStringLiteral("דוד כהן")};
    // Ids count down from rows with dates 60 seconds apart, so row 0 is newest; the four names
    // cycle through several scripts, and row 0 is unseen, flagged and has an attachment.
    for (int i = 0; i < rows; ++i)
        items << MailItem::forAccount(
            QJsonObject{{QStringLiteral("id"), QString::number(rows - i)},
                        {QStringLiteral("folder"), QStringLiteral("inbox")},
                        {QStringLiteral("subject"), QStringLiteral("Quarterly planning notes %1").arg(i)},
                        {QStringLiteral("from"), QStringLiteral("%1 <p%2@example.org>").arg(names[i % 4]).arg(i)},
                        {QStringLiteral("preview"), QStringLiteral("Here is the summary we talked about on "
                                                                   "Monday, with the figures for the next quarter.")},
                        {QStringLiteral("seen"), i % 3 != 0},
                        {QStringLiteral("flagged"), i % 5 == 0},
                        {QStringLiteral("has_attachment"), i % 7 == 0},
                        {QStringLiteral("date"), now.addSecs(-60 * i).toString(Qt::ISODate)}},
            QStringLiteral("me@example.org"));

    RowLook look;
    look.wide = true;
    MessageListModel model;
    MessageRowDelegate delegate(&look);
    MessageListView view(&model, &delegate);
    view.resize(420, 900);
    view.show();
    // The fill time covers setRows and the events it leaves pending.
    QElapsedTimer fill;
    fill.start();
    model.setRows(items);
    QCoreApplication::processEvents();
    const qint64 fillMs = fill.elapsed();

    QScrollBar *bar = view.verticalScrollBar();
    std::vector<double> times;
    times.reserve(frames);
    const int step = 180; // about a wheel notch and a half
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        // The modulo wraps back to the top past the end; max(1, …) avoids dividing by zero when
        // every row fits and the maximum is 0.
        bar->setValue((bar->value() + step) % std::max(1, bar->maximum()));
        // repaint paints at once, so the painting falls inside the frame's timing.
        view.viewport()->repaint();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    // With 600 frames the p99 is the element at index 594.
    const double p99 = times[std::min(times.size() - 1, size_t(times.size() * 0.99))];
    std::printf("rows %d, frames %d, list 420x900\n", rows, frames);
    std::printf("first fill of the model and layout: %lld ms\n", static_cast<long long>(fillMs));
    std::printf("frame (scroll + repaint): median %.2f ms, p99 %.2f ms\n", median, p99);
    return 0;
}
