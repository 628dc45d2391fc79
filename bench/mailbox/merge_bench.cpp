// Figures of the message list at 100,000 loaded rows: merging a next page of 50 rows (All
// inboxes over two accounts, the usual case, and one account), and the list model's update
// when the page is merged, when a flag changes and when the list is replaced. Prints medians
// and 95th percentiles in milliseconds.
//   build/bench/merge_bench [rows] [runs]
#include "mailbox/list_merge.h"
#include "mailbox/message_list_model.h"
#include "mailbox/page_loads.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString A = QStringLiteral("anna@service.test");
const QString B = QStringLiteral("bob@direct.test");

// A summary as a page carries it, `minutesAgo` before a fixed instant.
QJsonObject summary(int id, qint64 minutesAgo)
{
    // A fixed instant makes dates independent of when the benchmark runs; the static is built
    // once.
    static const QDateTime base
        = QDateTime::fromString(QStringLiteral("2024-05-12T10:00:00Z"), Qt::ISODate);
    return QJsonObject{
        {QStringLiteral("id"), QString::number(id)},
        {QStringLiteral("folder"), QStringLiteral("inbox")},
        {QStringLiteral("subject"), QStringLiteral("Quarterly report %1").arg(id)},
        {QStringLiteral("from"), QStringLiteral("Sender %1 <s%1@example.test>").arg(id % 300)},
        {QStringLiteral("date"), base.addSecs(-minutesAgo * 60).toString(Qt::ISODate)},
        {QStringLiteral("seen"), id % 3 != 0},
        {QStringLiteral("preview"), QStringLiteral("A short preview of the message body")},
    };
}

struct Figures
{
    double median;
    double p95;
};

Figures measure(int runs, const std::function<void()> &prepare, const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // Integer arithmetic: 15 runs give index 14, the slowest run.
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

void print(const char *what, const Figures &f)
{
    std::printf("%-58s median %8.2f ms   p95 %8.2f ms\n", what, f.median, f.p95);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Floors of 100 rows and 3 runs apply to any argument, including non-numeric ones that atoi
    // turns into 0.
    const int rows = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(3, atoi(argv[2])) : 15;
    std::printf("merge_bench: %d loaded rows, %d runs, %d cores\n", rows, runs,
                QThread::idealThreadCount());

    // All inboxes: A and B interleaved, A with more pages; B complete.
    const QStringList both{A, B};
    MailboxState loadedState = MailboxState::initial(both);
    // Even rows go to A and odd ones to B, and row i is i minutes old, so the list runs newest
    // first with the accounts interleaved.
    for (int i = 0; i < rows; ++i) {
        const QString account = i % 2 ? B : A;
        loadedState.loadedList << MailItem::forAccount(summary(i, i), account);
    }
    loadedState.moreByAccount = {{A, true}, {B, false}};
    loadedState.pageByAccount = {{A, rows / 100}, {B, 1}};
    QJsonArray items;
    // Ages start at rows minutes, so the new page is older than every loaded row.
    for (int i = 0; i < 50; ++i)
        items.append(summary(rows + i, rows + i)); // older than everything loaded
    const QJsonObject next{{QStringLiteral("items"), items}, {QStringLiteral("has_more"), true}};

    MailboxState s;
    print("merge 50 rows, two accounts (mergeRows)",
          measure(
              runs, [&] { s = loadedState; },
              [&] {
                  mergeRows(s.loadedList, s.heldBackList, pageRows(next, A, s.hiddenKeys), both,
                            s.moreByAccount);
              }));
    print("next page of 50, two accounts (acceptNextPage, dedupe)",
          measure(
              runs, [&] { s = loadedState; },
              [&] {
                  // The generation from the plan goes back into acceptNextPage with A's page,
                  // using the page number the plan chose for A.
                  const NextPagePlan plan = planNextPage(s, both);
                  acceptNextPage(s, both, plan.generation,
                                 {AccountPage{A, plan.pages.first().second, next, {}}});
              }));
    // The same rows, every one assigned to A.
    MailboxState single = MailboxState::initial({A});
    for (const MailItem &m : std::as_const(loadedState.loadedList))
        single.loadedList << MailItem::forAccount(m.json(), A);
    single.moreByAccount = {{A, true}};
    print("next page of 50, one account (acceptNextPage)",
          measure(
              runs, [&] { s = single; },
              [&] {
                  const NextPagePlan plan = planNextPage(s, {A});
                  acceptNextPage(s, {A}, plan.generation,
                                 {AccountPage{A, plan.pages.first().second, next, {}}});
              }));

    // The list model over the same rows.
    MessageListModel model;
    // The merged list is built once, outside any timing, for the model runs below.
    MailboxState merged = loadedState;
    mergeRows(merged.loadedList, merged.heldBackList, pageRows(next, A, {}), both,
              merged.moreByAccount);
    // The key of the middle row, handed to setRows below as the top row.
    const QString top = loadedState.loadedList.at(rows / 2).key();
    print("model: first fill (reset)",
          measure(
              runs, [&] { model.setRows({}, {}, true); },
              [&] { model.setRows(loadedState.loadedList); }));
    print("model: merged page (layout change, top row kept)",
          measure(
              runs, [&] { model.setRows(loadedState.loadedList, {}, true); },
              [&] {
                  model.setRows(merged.loadedList, {top, 12});
              }));
    int flip = 0;
    print("model: one flag changed (dataChanged)",
          measure(
              runs,
              [&] {
                  model.setRows(loadedState.loadedList, {}, true);
                  // flip advances each run, so a different row index is taken every time.
                  MailItem row = loadedState.loadedList.at(rows / 3 + flip++);
                  row.setFlagged(!row.flagged());
              },
              [&] {
                  // The timed call hands the model the loaded list again, with the top row's key.
                  model.setRows(loadedState.loadedList, {top, 0});
              }));
    return 0;
}
