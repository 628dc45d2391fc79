/*
 * Saves attachments into a folder the user picks, downloading them one at a time with a progress
 * notice that can be cancelled. save first asks for the folder, then runs a Collect function to
 * gather AttRef entries; the two entry points supply either given refs or refs gathered by collect
 * from list items. Each download then writes a new file, and a final notice reports the count, the
 * folder and any failed names. A shared Run carries the cancel state between the progress notice's
 * action and the loop, which checks it after every await.
 */
#include "content/attachment_saver.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/http.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "core/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace {

// The preferences key under which the last picked folder is remembered.
const QString kLastDir = QStringLiteral("att_last_dir");

QString displayName(const AttRef &ref)
{
    return ref.filename.isEmpty() ? QStringLiteral("file") : ref.filename;
}

// The cancel state of one run, shared with the progress notice's action.
struct Run
{
    bool cancelled = false;
    Http::CancelHandle transfer = std::make_shared<Http::Cancel>();
};

// The folder the user picked, as a path; none when cancelled. Failures go up.
QCoro::Task<std::optional<QString>> pickFolder(AttachmentPort &port, const L &l)
{
    const QString last = Prefs::instance().value(kLastDir).toString();
    // The remembered folder is offered only while it still is a directory.
    const QString start = !last.isEmpty() && QFileInfo(last).isDir() ? last : QString();
    const QString title = l.t(QStringLiteral("att_pick_folder"));
    std::optional<QString> picked = co_await port.pickFolder(title, start);
    if (!picked || picked->isEmpty())
        co_return std::nullopt;
    QString path = *picked;
    // The picker may answer with a file URL; a plain path is kept as given.
    const QUrl url(path);
    if (url.isLocalFile())
        path = url.toLocalFile();
    // Remembered as soon as it is picked, before any file is saved.
    Prefs::instance().setValue(kLastDir, path);
    co_return path;
}

// Writes one attachment as a new file; false when the folder cannot take it.
bool writeNew(const QString &folder, const QString &name, const QByteArray &bytes)
{
    // SafeFile::writeNew gives an empty path when it cannot write, which counts as a failure here.
    return !SafeFile::writeNew(folder, AttachmentSaver::safeName(name), bytes).isEmpty();
}

} // namespace

QList<AttRef> AttRef::ofMessage(std::shared_ptr<Api> account, const QString &folder,
                                const QString &id, const QJsonArray &records)
{
    QList<AttRef> refs;
    refs.reserve(records.size());
    for (const QJsonValue &v : records) {
        const QJsonObject r = v.toObject();
        // A record without "part_id" gives part 0.
        refs.append(AttRef{account, folder, id, r.value(QStringLiteral("part_id")).toInt(),
                           r.value(QStringLiteral("filename")).toString()});
    }
    return refs;
}

QString folderLabel(const QString &path)
{
    QString p = path;
    // Trailing separators are removed first. For example, "C:\Users\a\Downloads\" gives
    // "Downloads".
    while (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    const qsizetype cut
        = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
    return p.mid(cut + 1);
}

namespace AttachmentSaver {

QString safeName(const QString &name)
{
    return SafeFile::cleanName(name);
}

QString uniqueFile(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    // Tries numbered names from 1 upwards until one is free. A broken link reports as not
    // existing, so it is caught by the symlink test.
    for (int n = 1;; ++n) {
        const QString path = dir.filePath(SafeFile::numberedName(name, n));
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return path;
    }
}

QCoro::Task<Collected> collect(QList<MailItem> items)
{
    Collected out;
    for (const MailItem &item : items) {
        const QString folder = item.folder();
        // Items without attachments and items in "outgoing" are skipped, with no record of
        // failure.
        if (!item.hasAttachment() || folder == QLatin1String("outgoing"))
            continue;
        // A message of an account that is not registered is never fetched from another one.
        const std::shared_ptr<Api> api = item.api();
        for (const QString &id : item.ids()) {
            std::exception_ptr failure;
            try {
                if (!api)
                    throw ApiError(QStringLiteral("no account"));
                const QJsonArray records = co_await api->attachments(folder, id);
                out.refs += AttRef::ofMessage(api, folder, id, records);
            } catch (...) {
                failure = std::current_exception();
            }
            // A failed message is listed by its subject, or by its id when the subject is empty;
            // the other ids still go on.
            if (failure)
                out.failed << (item.subject().isEmpty() ? id : item.subject());
        }
    }
    co_return out;
}

QCoro::Task<> save(std::shared_ptr<AttachmentPort> port, Collect collect)
{
    const L l = L::system();
    std::optional<QString> folder;
    try {
        // A failure of the picker is shown as a notice; a cancelled pick ends silently below.
        folder = co_await pickFolder(*port, l);
    } catch (...) {
        port->showNotice(errorMessage(std::current_exception()));
        co_return;
    }
    if (!folder)
        co_return;

    auto run = std::make_shared<Run>();
    const std::weak_ptr<AttachmentPort> weakPort = port;
    // Cancel hides the notice at once and ends the transfer in flight; nothing more is written.
    const auto cancel = [run, weakPort] {
        // The flag stops the loop, and cancelling the handle ends the download in flight.
        run->cancelled = true;
        run->transfer->cancel();
        if (const auto p = weakPort.lock())
            p->hideProgress();
    };
    const QString cancelLabel = l.t(QStringLiteral("cancel"));
    port->showProgress(l.t(QStringLiteral("att_preparing")), cancelLabel, cancel);

    Collected collected;
    try {
        collected = co_await collect();
    } catch (...) {
        // After a cancel, the notice is already hidden, so a collect failure stays silent.
        if (run->cancelled)
            co_return;
        port->hideProgress();
        port->showNotice(errorMessage(std::current_exception()));
        co_return;
    }
    if (run->cancelled)
        co_return;
    QStringList failed = collected.failed;
    // Nothing to download and nothing failed: the user is told that there were no attachments.
    if (collected.refs.isEmpty() && failed.isEmpty()) {
        port->hideProgress();
        port->showNotice(l.t(QStringLiteral("att_none")));
        co_return;
    }

    int saved = 0;
    const qsizetype total = collected.refs.size();
    for (qsizetype i = 0; i < total && !run->cancelled; ++i) {
        const AttRef &ref = collected.refs.at(i);
        // The notice is replaced for each file, e.g. 2 of 5, and keeps the same cancel action.
        port->showProgress(l.t(QStringLiteral("att_downloading"),
                               {{QStringLiteral("n"), QString::number(i + 1)},
                                {QStringLiteral("total"), QString::number(total)}}),
                           cancelLabel, cancel);
        std::optional<QByteArray> bytes;
        try {
            if (!ref.account)
                throw ApiError(QStringLiteral("no account"));
            bytes = co_await ref.account->attachmentBytes(ref.folder, ref.id, ref.partId,
                                                          run->transfer);
        } catch (...) {}
        // Checked after the await, since a cancel can arrive while a file is downloading; nothing
        // more is written then.
        if (run->cancelled)
            break;
        if (bytes && writeNew(*folder, ref.filename, *bytes))
            ++saved;
        else
            failed << displayName(ref);
    }
    if (run->cancelled)
        co_return;

    port->hideProgress();
    const QString failedText = l.t(QStringLiteral("att_failed"),
                                   {{QStringLiteral("name"), failed.join(QStringLiteral(", "))}});
    // When nothing was saved, only the failure notice is shown, with no folder action.
    if (saved == 0) {
        port->showNotice(failedText);
        co_return;
    }
    QString text = l.t(QStringLiteral("att_saved_to"),
                       {{QStringLiteral("n"), QString::number(saved)},
                        {QStringLiteral("folder"), folderLabel(*folder)}});
    if (!failed.isEmpty())
        text += QLatin1Char('\n') + failedText;
    const QString path = *folder;
    // The action opens the chosen folder if the screen still exists.
    port->showResult(text, l.t(QStringLiteral("att_show_folder")), [weakPort, path] {
        if (const auto p = weakPort.lock())
            p->openUrl(QUrl::fromLocalFile(path));
    });
}

// The collect operations are plain functions that start a coroutine, named before they are
// awaited: GCC 12 destroys some temporaries of a co_await expression (a lambda turned into a
// std::function, the result of ?:) twice.

static QCoro::Task<Collected> given(QList<AttRef> refs)
{
    // Given refs have no failures of their own.
    co_return Collected{std::move(refs), {}};
}

QCoro::Task<> save(std::shared_ptr<AttachmentPort> port, QList<AttRef> refs)
{
    // The refs are captured by value, so the Collect function owns its copy.
    Collect collectGiven = [refs] { return given(refs); };
    co_await save(std::move(port), std::move(collectGiven));
}

QCoro::Task<> saveFromList(std::shared_ptr<AttachmentPort> port, QList<MailItem> items)
{
    // The items are captured by value and collected only when save calls the function, after a
    // folder has been picked.
    Collect collectItems = [items] { return collect(items); };
    co_await save(std::move(port), std::move(collectItems));
}

} // namespace AttachmentSaver
