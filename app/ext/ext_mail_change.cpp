// The operations that change a direct mailbox: actions on messages, the user's folders, and
// storing messages.

#include "core/action_table.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "ext/ext_mail_run.h"
#include "net/utf7.h"

#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Builds the 400 "bad_request" error with its message in both languages. Every validation failure
// in this file that is not a missing parent folder goes through it.
ExtError badRequest(const char *ru, const char *en)
{
    return ExtError(ruEn(ru, en), QStringLiteral("bad_request"), 400);
}

// Compares against the stored, encoded paths of the map's custom folders. Callers therefore pass
// paths already built with encodePath, never a display name.
bool isCustom(const ExtFolders &f, const QString &path)
{
    return std::any_of(f.custom.cbegin(), f.custom.cend(),
                       [&](const ExtFolders::Custom &c) { return c.path == path; });
}

// slugPath turns the slug into a path, and the custom folder stored under that path is returned.
// An unreadable slug, or a path that only a system folder has, gives nullopt, which callers treat
// as "not one of your folders".
std::optional<ExtFolders::Custom> customOf(const ExtFolders &f, const QString &slug)
{
    const std::optional<QString> path = slugPath(slug);
    if (!path)
        return std::nullopt;
    for (const ExtFolders::Custom &c : f.custom) {
        if (c.path == *path)
            return c;
    }
    return std::nullopt;
}

// The folder's delimiter, else the map's.
QString delimOf(const ExtFolders &f, const ExtFolders::Custom &c)
{
    return c.delim.isEmpty() ? f.delim : c.delim;
}

// Suspends the coroutine for the given time without blocking the event loop. The single-shot timer
// lives in the coroutine frame until it fires.
QCoro::Task<> pause(std::chrono::milliseconds time)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(time);
    co_await timer;
}

// The shared reply for actions that succeed without a more specific message, including the
// empty-set shortcut.
QString doneText()
{
    return ruEn("Готово", "Done");
}

} // namespace

// Actions.

QCoro::Task<QString> ExtMail::action(QString slug, Imap::UidSet uids, QString name, QString dest,
                                     std::optional<quint64> numbering)
{
    // An empty id set needs no connection: success is reported at once, without selecting the
    // folder or checking the numbering.
    if (uids.isEmpty())
        co_return doneText();
    // perform supplies the connection and calls doAction with these arguments in its own parameter
    // order. There numbering comes before name and dest.
    co_return co_await perform(&ExtMail::doAction, slug, uids, numbering, name, dest);
}

QCoro::Task<QString> ExtMail::doAction(Imap::Connection &c, QString slug, Imap::UidSet uids,
                                       std::optional<quint64> numbering, QString name, QString dest)
{
    const ExtFolders f = co_await map(c);
    const QString path = pathOf(f, slug);
    // Selecting the folder yields its uidValidity, which the check below compares with the
    // numbering the ids were taken under. A uidValidity of zero skips that comparison.
    const Imap::SelectInfo info = co_await select(c, path, slug);
    // The folder was renumbered since the ids were listed: they may name other messages now.
    // A replayed action knows the numbering it was taken under, however long ago that was.
    if (m_renumbered || (numbering && info.uidValidity != 0 && info.uidValidity != *numbering))
        throw ExtRun::messageNotFound();
    // Ids are never reused within one numbering, so a replay of an action that already took
    // effect finds its messages gone (a move, a deletion) or already marked: it changes nothing.
    // Every name of the actions' table is carried out here, so that nothing the outbox keeps
    // comes back as an unknown action.
    const std::optional<ActionTable::Change> change = ActionTable::changeOf(name);
    // changeOf gives nullopt for names outside the table. Such a name is rejected with 400 before
    // anything is sent to the server.
    if (!change)
        throw badRequest("Неизвестное действие", "Unknown action");
    using ActionTable::Change;
    switch (*change) {
    case Change::Seen:
    case Change::Unseen:
    case Change::Flag:
    case Change::Unflag: {
        // The four flag actions share one STORE: add picks +FLAGS or -FLAGS, and seen picks the
        // flag. For example, Unflag gives add=false and seen=false, so the command is
        // "-FLAGS.SILENT (\Flagged)". SILENT asks the server not to echo the new flags.
        const bool add = *change == Change::Seen || *change == Change::Flag;
        const bool seen = *change == Change::Seen || *change == Change::Unseen;
        co_await c.uidStore(uids, add ? "+FLAGS.SILENT" : "-FLAGS.SILENT",
                            seen ? "(\\Seen)" : "(\\Flagged)");
        co_return doneText();
    }
    case Change::Delete:
        // Deleting outside the trash moves the messages to the mailbox's trash folder when the map
        // has one. Deleting inside the trash, or in a mailbox without one, removes them for good.
        if (slug != QLatin1String("trash") && f.system.contains(QStringLiteral("trash"))) {
            co_await moveUids(c, uids, f.system.value(QStringLiteral("trash")));
            co_return ruEn("Перемещено в корзину", "Moved to trash");
        }
        // The messages are marked first, then expunged by id. expungeUids keeps other messages'
        // deletion marks out of the removal.
        co_await c.uidStore(uids, "+FLAGS.SILENT", "(\\Deleted)");
        co_await expungeUids(c, uids);
        co_return ruEn("Удалено", "Deleted");
    case Change::ToInbox:
        co_await moveUids(c, uids, QStringLiteral("INBOX"));
        co_return ruEn("Перемещено во «Входящие»", "Moved to Inbox");
    case Change::ToJunk:
        // A mailbox whose map has no junk folder refuses the action with 400 instead of moving the
        // messages elsewhere.
        if (!f.system.contains(QStringLiteral("junk")))
            throw badRequest("В ящике нет папки «Спам»", "This mailbox has no Spam folder");
        co_await moveUids(c, uids, f.system.value(QStringLiteral("junk")));
        co_return ruEn("Перемещено в спам", "Moved to spam");
    case Change::Move:
        // dest is a slug like the source's, resolved to a server path through the same folder map.
        co_await moveUids(c, uids, pathOf(f, dest));
        co_return ruEn("Перемещено", "Moved");
    }
    // Reached only for a Change value that no case above handles.
    throw badRequest("Неизвестное действие", "Unknown action");
}

QCoro::Task<> ExtMail::moveUids(Imap::Connection &c, Imap::UidSet uids, QString target)
{
    // With the MOVE capability a single command moves the messages. Without it the move is done in
    // three steps: COPY, then mark deleted, then expunge just those ids.
    if (c.hasCapability("MOVE")) {
        co_await moveOrCopy(c, uids, target, true);
        co_return;
    }
    // A second COPY after a broken connection would leave two copies behind.
    noRetry();
    co_await moveOrCopy(c, uids, target, false);
    co_await c.uidStore(uids, "+FLAGS.SILENT", "(\\Deleted)");
    co_await expungeUids(c, uids);
}

QCoro::Task<> ExtMail::moveOrCopy(Imap::Connection &c, Imap::UidSet uids, QString target, bool move)
{
    // Holds a TRYCREATE refusal caught below until the try block has been left; it is then
    // reported as notFound.
    std::optional<Imap::Error> refused;
    try {
        if (move)
            co_await c.uidMove(uids, decodePath(target));
        else
            co_await c.uidCopy(uids, decodePath(target));
    } catch (const Imap::Error &e) {
        // Only a refusal carrying the TRYCREATE code is turned into notFound. Every other error,
        // refused or not, is rethrown unchanged.
        if (e.kind != Imap::Error::Kind::Refused || e.response.code != "TRYCREATE")
            throw;
        refused = e;
    }
    // The destination does not exist (any more): the folder is not found.
    if (refused)
        throw ExtRun::notFound();
}

QCoro::Task<> ExtMail::expungeUids(Imap::Connection &c, Imap::UidSet uids)
{
    // UIDPLUS allows UID EXPUNGE, which removes only the given ids, so no other deletion marks
    // need guarding.
    if (c.hasCapability("UIDPLUS")) {
        co_await c.uidExpunge(uids);
        co_return;
    }
    // A plain EXPUNGE removes every message marked deleted, also those another client only
    // marked: their marks are lifted around it and put back after.
    QList<std::pair<QByteArray, QString>> deleted;
    // DELETED is a search key with no argument: it matches every message in the selected folder
    // that currently carries \Deleted.
    deleted.append(std::make_pair(QByteArray("DELETED"), QString()));
    const QList<quint64> marked = co_await c.uidSearch(deleted);
    Imap::UidSet others;
    for (quint64 n : marked) {
        // Ids that Uid::of rejects are skipped, and so are this operation's own ids. For example,
        // marked {3,5,9} with uids {5} gives others {3,9}.
        const std::optional<Imap::Uid> u = Imap::Uid::of(n);
        if (u && !uids.contains(*u))
            others.add(*u);
    }
    // From here the others' marks are known only to this operation: a broken connection is
    // not retried as if nothing had happened.
    if (!others.isEmpty()) {
        noRetry();
        co_await c.uidStore(others, "-FLAGS.SILENT", "(\\Deleted)");
    }
    // Removes the messages still marked deleted, which after the step above are the given ids.
    co_await c.expunge();
    // The others get their marks back, so another client's pending deletion is left as it was.
    if (!others.isEmpty())
        co_await c.uidStore(others, "+FLAGS.SILENT", "(\\Deleted)");
}

// Folders.

QCoro::Task<QString> ExtMail::createFolder(QString name, QString parent)
{
    // The shared flag starts false and is kept across repeats of doCreateFolder. It tells a
    // repeated attempt that a CREATE was already sent.
    return perform(&ExtMail::doCreateFolder, name, parent, std::make_shared<bool>(false));
}

QCoro::Task<QString> ExtMail::doCreateFolder(Imap::Connection &c, QString name, QString parent,
                                             std::shared_ptr<bool> sent)
{
    // The folder list read here supplies the delimiter and the existing custom folders used by the
    // checks below.
    ExtFolders f = co_await discover(c);
    const QString delim = f.delim;
    if (name.trimmed().isEmpty())
        throw badRequest("Введите имя папки", "Enter a folder name");
    // The delimiter would split the name into levels, so it may not appear in a folder name.
    if (!delim.isEmpty() && name.contains(delim))
        throw badRequest("Недопустимый символ в имени папки", "Invalid character in folder name");
    QString path;
    if (!parent.isEmpty()) {
        // The parent must be one of the custom folders; a system folder or an unknown slug gives
        // 404.
        const std::optional<ExtFolders::Custom> above = customOf(f, parent);
        if (!above)
            throw ExtError(ruEn("Родительская папка не найдена", "Parent folder not found"),
                           QStringLiteral("not_found"), 404);
        const QString parentDelim = delimOf(f, *above);
        // A parent path that already splits into two parts is a second level, so a child would be
        // a third. With "/" as delimiter, "Work" gives 1 part and is accepted, while "Work/Old"
        // gives 2 and is refused. An empty delimiter is refused too, since no child path could be
        // formed.
        if (parentDelim.isEmpty() || above->path.split(parentDelim).size() >= 2)
            throw badRequest("Можно создать не больше двух уровней папок",
                             "Only two folder levels are allowed");
        // The child path is the parent's stored path, then the delimiter, then the encoded name;
        // for example, "Work" + "/" + "Notes".
        path = above->path + parentDelim + encodePath(name);
    } else {
        path = encodePath(name);
    }
    // A CREATE that reached the server before the connection broke left the folder behind:
    // the repeat finds it and goes on.
    const bool made = *sent && isCustom(f, path);
    // A folder already at this path is a duplicate only on a first attempt. On a repeat after a
    // sent CREATE, it is taken as this operation's own result and creation is skipped.
    if (isCustom(f, path) && !made)
        throw badRequest("Папка с таким именем уже есть", "A folder with this name already exists");
    if (!made) {
        *sent = true;
        try {
            co_await c.create(decodePath(path));
        } catch (const Imap::Error &e) {
            // A refusal saying the just-created mailbox could not be found is passed over; whether
            // the folder exists is settled by the listing below. Every other error propagates.
            if (e.kind != Imap::Error::Kind::Refused
                || !e.message.contains(QLatin1String("Unable to find just created mailbox")))
                throw;
        }
        try {
            Imap::Command subscribe("SUBSCRIBE");
            // SUBSCRIBE takes the name in modified UTF-7, so the decoded path is encoded for it. A
            // refused subscription does not fail the creation.
            subscribe.string(Imap::Utf7::encode(decodePath(path)));
            co_await c.run(subscribe);
        } catch (const Imap::Error &e) {
            if (e.kind != Imap::Error::Kind::Refused)
                throw;
        }
    }
    f = co_await discover(c);
    if (!isCustom(f, path)) {
        // A folder missing from the first listing after CREATE gets one more look after 800 ms. If
        // it is still absent, the request fails with 502.
        co_await pause(800ms);
        f = co_await discover(c);
        if (!isCustom(f, path))
            throw ExtError(ruEn("Сервер не создал папку", "The server did not create the folder"),
                           QStringLiteral("imap"), 502);
    }
    // The slug returned is derived from the stored path, the same form customOf resolves.
    co_return customSlug(path);
}

QCoro::Task<ExtMail::Renamed> ExtMail::renameFolder(QString slug, QString name)
{
    return perform(&ExtMail::doRenameFolder, slug, name);
}

QCoro::Task<ExtMail::Renamed> ExtMail::doRenameFolder(Imap::Connection &c, QString slug,
                                                      QString name)
{
    ExtFolders f = co_await discover(c);
    const std::optional<ExtFolders::Custom> folder = customOf(f, slug);
    // System folders and unknown slugs are refused alike: only custom folders can be renamed.
    if (!folder)
        throw badRequest("Переименовать можно только свои папки",
                         "Only your own folders can be renamed");
    const QString delim = delimOf(f, *folder);
    if (name.trimmed().isEmpty())
        throw badRequest("Введите имя папки", "Enter a folder name");
    if (!delim.isEmpty() && name.contains(delim))
        throw badRequest("Недопустимый символ в имени папки", "Invalid character in folder name");
    // Only the last level is renamed, keeping the path up to and including the last delimiter. For
    // example, "Work/Old" with "/" renamed to "Past" gives "Work/Past". With no delimiter the
    // whole path is replaced.
    const qsizetype cut = delim.isEmpty() ? -1 : folder->path.lastIndexOf(delim);
    const QString newPath
        = (cut >= 0 ? folder->path.left(cut + delim.size()) : QString()) + encodePath(name);
    Renamed result;
    // A rename to the same path sends nothing to the server and returns the original slug with an
    // empty mapping.
    if (newPath == folder->path) {
        result.slug = slug;
        co_return result;
    }
    if (isCustom(f, newPath))
        throw badRequest("Папка с таким именем уже есть", "A folder with this name already exists");
    // With no delimiter there are no sub-folders to carry along.
    const auto inside = [&](const QString &path) {
        // Sub-folders are matched by the path plus the delimiter, so "Work2" does not count as
        // inside "Work".
        return !delim.isEmpty() && path.startsWith(folder->path + delim);
    };
    // When the selected folder is the renamed one or lies inside it, INBOX is selected first. That
    // way the connection no longer has a folder open under the old name.
    if (m_selected && (*m_selected == folder->path || inside(*m_selected)))
        co_await select(c, QStringLiteral("INBOX"), QStringLiteral("inbox"));
    // A RENAME is not sent twice: after a broken connection the folder may already have moved.
    noRetry();
    co_await c.rename(decodePath(folder->path), decodePath(newPath));
    // The mapping gives each old slug its new one: the folder itself, and each sub-folder whose
    // new path is the new path plus the rest of its old path. For example, "Work/Old/A" becomes
    // "Work/Past/A".
    result.mapping.insert(slug, customSlug(newPath));
    for (const ExtFolders::Custom &other : std::as_const(f.custom)) {
        if (inside(other.path))
            result.mapping.insert(customSlug(other.path),
                                  customSlug(newPath + other.path.mid(folder->path.size())));
    }
    // The folder is renamed: a failure to read the new list only means it is read next time.
    try {
        co_await discover(c);
    } catch (const std::exception &) {
        // Dropping the cached list makes the next use read it again instead of keeping the
        // pre-rename list.
        m_folders.reset();
    }
    result.slug = customSlug(newPath);
    co_return result;
}

QCoro::Task<int> ExtMail::deleteFolder(QString slug)
{
    return perform(&ExtMail::doDeleteFolder, slug);
}

QCoro::Task<int> ExtMail::doDeleteFolder(Imap::Connection &c, QString slug)
{
    ExtFolders f = co_await discover(c);
    const std::optional<ExtFolders::Custom> folder = customOf(f, slug);
    if (!folder)
        throw badRequest("Можно удалять только свои папки", "Only your own folders can be deleted");
    const QString delim = delimOf(f, *folder);
    const qsizetype cut = delim.isEmpty() ? -1 : folder->path.lastIndexOf(delim);
    // The parent is the path before the last delimiter. cut > 0 rules out a leading delimiter,
    // which would leave an empty parent.
    const QString parent = cut > 0 ? folder->path.left(cut) : QString();
    // Messages go to the parent when it is a custom folder, otherwise to INBOX. For example,
    // deleting "Work/Old" moves its messages to "Work", while deleting "Work" moves them to INBOX.
    const QString target
        = !parent.isEmpty() && isCustom(f, parent) ? parent : QStringLiteral("INBOX");
    QList<ExtFolders::Custom> doomed;
    for (const ExtFolders::Custom &other : std::as_const(f.custom)) {
        // The folder and every folder under it by path prefix are deleted together.
        if (other.path == folder->path
            || (!delim.isEmpty() && other.path.startsWith(folder->path + delim)))
            doomed << other;
    }
    // Deepest paths come first, so each sub-folder is emptied and removed before its parent.
    // stable_sort keeps the listing order among folders of equal depth.
    std::stable_sort(doomed.begin(), doomed.end(), [&](const auto &a, const auto &b) {
        return a.path.split(delim).size() > b.path.split(delim).size();
    });
    int moved = 0;
    for (const ExtFolders::Custom &d : std::as_const(doomed)) {
        const Imap::SelectInfo info = co_await select(c, d.path, customSlug(d.path));
        // A folder that reports no messages skips the search and move.
        if (info.exists > 0) {
            QList<std::pair<QByteArray, QString>> all;
            all.append(std::make_pair(QByteArray("ALL"), QString()));
            const QList<quint64> uids = co_await c.uidSearch(all);
            if (!uids.isEmpty()) {
                co_await moveUids(c, Imap::UidSet::fromNumbers(uids), target);
                // The count returned is the number of ids moved across all deleted folders.
                moved += int(uids.size());
            }
        }
        // INBOX is selected before the DELETE, so the connection no longer has the folder open
        // when it is removed.
        co_await select(c, QStringLiteral("INBOX"), QStringLiteral("inbox"));
        co_await c.remove(decodePath(d.path));
    }
    // Reads the folder list again so the deleted folders drop out of it.
    co_await discover(c);
    co_return moved;
}

// Storing messages.

QCoro::Task<> ExtMail::append(QString role, QByteArray message, QByteArray flags)
{
    // The download limits apply, and the shared flag survives repeats, telling a retry that an
    // APPEND was already sent.
    return perform(limits.download, &ExtMail::doAppend, role, message, flags,
                   std::make_shared<bool>(false));
}

QCoro::Task<> ExtMail::doAppend(Imap::Connection &c, QString role, QByteArray message,
                                QByteArray flags, std::shared_ptr<bool> sent)
{
    const ExtFolders f = co_await map(c);
    // The role "inbox" always maps to INBOX. Any other role must be one of the map's system
    // folders.
    const std::optional<QString> path = role == QLatin1String("inbox")
        ? std::optional<QString>(QStringLiteral("INBOX"))
        : (f.system.contains(role) ? f.system.value(role) : std::optional<QString>());
    if (!path) {
        // A missing drafts folder gets its own message; any other missing role gets a generic one.
        if (role == QLatin1String("drafts"))
            throw badRequest("В ящике нет папки «Черновики»", "This mailbox has no Drafts folder");
        throw badRequest("Папка не найдена", "Folder not found");
    }
    if (*sent) {
        // The first APPEND may have reached the server before the connection broke: the
        // message is looked for by its Message-ID before it is stored again.
        const QByteArray id = MimeMessage::parse(message).header("Message-ID").trimmed();
        // Without a Message-ID nothing can be searched for, so the message is stored again.
        if (!id.isEmpty()) {
            co_await select(c, *path, role);
            Imap::Command search("UID");
            // Sends UID SEARCH HEADER Message-ID with the id. A SEARCH response listing any ids
            // means the earlier APPEND arrived, so nothing is stored twice.
            search.atom("SEARCH").atom("HEADER").string(QByteArray("Message-ID")).string(id);
            const Imap::Result found = co_await c.run(search);
            for (const Imap::Response &r : found.untagged) {
                if (r.name == "SEARCH" && !r.data.isEmpty())
                    co_return;
            }
        }
    }
    *sent = true;
    // The longer limits last until the coroutine ends, so they cover the upload of the whole
    // message.
    const ExtRun::WholeMessageLimits longer(c, c.responseTimeout());
    co_await c.append(decodePath(*path), flags, message);
}
