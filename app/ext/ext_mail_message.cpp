// A direct mailbox's whole messages, attachments and the watchers' questions.

#include "ext/ext_mail.h"

#include "content/jp_charset.h"
#include "content/mime_part.h"
#include "ext/ext_attachments.h"
#include "ext/ext_mail_run.h"
#include "ext/ext_rows.h"
#include "ext/mime_structure.h"
#include "net/imap_fetch.h"

using namespace ExtRun;
using namespace std::chrono_literals;

// Whole messages and attachments.

QCoro::Task<QList<Imap::Response>> ExtMail::fetchOne(Imap::Connection &c, QString slug,
                                                     Imap::Uid uid, QByteArray items)
{
    // The slug is resolved through the folder map, and ensureSelected selects the folder before
    // one id is fetched. An empty result is left to callers, which treat it as a missing message.
    const ExtFolders f = co_await map(c);
    const QString path = pathOf(f, slug);
    co_await ensureSelected(c, path, slug);
    const QList<Imap::Response> fetched = withUid(co_await c.uidFetch(uid, items), uid);
    co_return fetched;
}

QCoro::Task<ExtMail::Full> ExtMail::fetchMime(QString slug, Imap::Uid uid, bool markSeen)
{
    return perform(limits.download, &ExtMail::doFetchMime, slug, uid, markSeen);
}

QCoro::Task<ExtMail::Full> ExtMail::doFetchMime(Imap::Connection &c, QString slug, Imap::Uid uid,
                                                bool markSeen)
{
    QList<Imap::Response> fetched;
    {
        // The guard is scoped to this block, so the longer timeout covers only the full-message
        // download, not the STORE after it.
        const WholeMessageLimits longer(c, c.responseTimeout());
        // BODY.PEEK reads the message without the server setting \Seen; marking is left to
        // markSeen below.
        fetched = co_await fetchOne(c, slug, uid, "(UID FLAGS BODYSTRUCTURE BODY.PEEK[])");
    }
    if (fetched.isEmpty())
        throw messageNotFound();
    Full full;
    // Any response may carry any of the items. A later response's value replaces an earlier one.
    for (const Imap::Response &r : fetched) {
        if (const Imap::Value *v = Imap::bodyItem(r))
            full.raw = v->text();
        if (r.fetchItem("FLAGS"))
            full.flags = Imap::flagsOf(r);
        if (auto s = Imap::structureOf(r))
            full.structure = s;
    }
    // \Seen is stored only when asked for and missing. It is also added to the local list, so the
    // caller sees the new state without another fetch.
    if (markSeen && !Imap::hasFlag(full.flags, "\\Seen")) {
        co_await c.uidStore(uid, "+FLAGS", "(\\Seen)");
        full.flags << "\\Seen";
    }
    full.mime = MimeMessage::parse(full.raw);
    co_return full;
}

QCoro::Task<QByteArray> ExtMail::raw(QString slug, Imap::Uid uid)
{
    return perform(limits.download, &ExtMail::doRaw, slug, uid);
}

QCoro::Task<QByteArray> ExtMail::doRaw(Imap::Connection &c, QString slug, Imap::Uid uid)
{
    // The guard lasts for the whole coroutine, covering the full-body fetch.
    const WholeMessageLimits longer(c, c.responseTimeout());
    const QList<Imap::Response> fetched = co_await fetchOne(c, slug, uid, "(UID BODY.PEEK[])");
    for (const Imap::Response &r : fetched)
        if (const Imap::Value *v = Imap::bodyItem(r))
            co_return v->text();
    // A fetch with no body item means the message is gone.
    throw ExtError(QStringLiteral("not found"), QStringLiteral("not_found"), 404);
}

QCoro::Task<QJsonArray> ExtMail::attachments(QString slug, Imap::Uid uid)
{
    return perform(&ExtMail::doAttachments, slug, uid);
}

QCoro::Task<ExtMail::AttachmentSource> ExtMail::attachmentSource(Imap::Connection &c, QString slug,
                                                                 Imap::Uid uid, QByteArray items)
{
    const QList<Imap::Response> fetched = co_await fetchOne(c, slug, uid, items);
    AttachmentSource source;
    // An empty fetch leaves found false; each caller decides which error to raise.
    if (fetched.isEmpty())
        co_return source;
    source.found = true;
    for (const Imap::Response &r : fetched)
        if (auto s = Imap::structureOf(r))
            source.structure = s;
    // When the server's structure is usable, it is kept along with its text charset, and the
    // message itself is never downloaded.
    if (source.structure && ExtAttachments::usable(*source.structure)) {
        source.textCharset = ExtRows::textCharsetOf(*source.structure);
        co_return source;
    }
    // The server's structure shows nothing useful: the message itself is read.
    QList<Imap::Response> whole;
    {
        // The full-message download gets 300 s for responses, whatever the connection's usual
        // timeout.
        const WholeMessageLimits longer(c, 300s);
        whole = co_await fetchOne(c, slug, uid, "(UID BODY.PEEK[])");
    }
    for (const Imap::Response &r : whole)
        if (const Imap::Value *v = Imap::bodyItem(r))
            source.mime = MimeMessage::parse(v->text());
    // The structure comes from structureFor, given both the server's structure and the parsed
    // message, and the text charset is read from the parsed message.
    source.structure = ExtAttachments::structureFor(source.structure, source.mime);
    source.textCharset = JpCharset::textCharset(source.mime);
    co_return source;
}

QCoro::Task<QJsonArray> ExtMail::doAttachments(Imap::Connection &c, QString slug, Imap::Uid uid)
{
    const AttachmentSource source
        = co_await attachmentSource(c, slug, uid, "(UID FLAGS BODYSTRUCTURE)");
    if (!source.found)
        throw ExtError(QStringLiteral("not found"), QStringLiteral("not_found"), 404);
    // A found message with no structure gives an empty list, not an error.
    co_return source.structure ? ExtRows::attachmentList(*source.structure, source.textCharset)
                               : QJsonArray();
}

QCoro::Task<QByteArray> ExtMail::attachment(QString slug, Imap::Uid uid, int n)
{
    return perform(limits.download, &ExtMail::doAttachment, slug, uid, n);
}

QCoro::Task<QByteArray> ExtMail::doAttachment(Imap::Connection &c, QString slug, Imap::Uid uid,
                                              int n)
{
    const AttachmentSource source = co_await attachmentSource(c, slug, uid, "(UID BODYSTRUCTURE)");
    const QList<const Imap::BodyPart *> parts = source.structure
        ? ExtRows::attachmentsOf(*source.structure)
        : QList<const Imap::BodyPart *>();
    // n counts from 1: n=1 picks parts.at(0). Zero, a negative n or one beyond the count gives
    // 404.
    if (n < 1 || n > parts.size())
        throw ExtError(ruEn("Вложение не найдено", "Attachment not found"),
                       QStringLiteral("not_found"), 404);
    const Imap::BodyPart *part = parts.at(n - 1);
    // A part with an empty part id is addressed as part "1".
    const QByteArray partId = part->partId.isEmpty() ? QByteArray("1") : part->partId;
    // When attachmentSource already downloaded the whole message, the part is cut from it locally
    // instead of asking the server again.
    if (!source.mime.isNull()) {
        if (auto bytes = MimeStructure::partBytes(source.mime, partId))
            co_return *bytes;
        throw ExtError(ruEn("Вложение не найдено", "Attachment not found"),
                       QStringLiteral("not_found"), 404);
    }
    // Otherwise only that part is fetched with BODY.PEEK and then decoded with the transfer
    // encoding from the structure.
    const QByteArray encoding = part->encoding;
    QList<Imap::Response> body;
    {
        const WholeMessageLimits longer(c, 300s);
        body = co_await c.uidFetch(uid, "(UID BODY.PEEK[" + partId + "])");
    }
    for (const Imap::Response &r : withUid(body, uid))
        if (const Imap::Value *v = Imap::bodyItem(r))
            co_return MimeParts::transferDecode(v->text(), encoding);
    throw ExtError(ruEn("Вложение не найдено", "Attachment not found"), QStringLiteral("not_found"),
                   404);
}

// The watchers' questions.

QCoro::Task<qint64> ExtMail::syncVersion()
{
    const Op<qint64> op = [](Imap::Connection &c) -> QCoro::Task<qint64> {
        return c.status(QStringLiteral("INBOX"), "(UIDNEXT UNSEEN MESSAGES)")
            .then([](const QMap<QByteArray, quint64> &s) {
                // For example, UIDNEXT 100, UNSEEN 3 and MESSAGES 40 give 700 + 24 + 360 = 1084.
                // The remainder by 2000000000 keeps the result below that bound, so the cast to
                // qint64 stays positive.
                const quint64 v
                    = 7 * s.value("UIDNEXT") + 8 * s.value("UNSEEN") + 9 * s.value("MESSAGES");
                return qint64(v % 2000000000ULL);
            });
    };
    co_return co_await run(op);
}

QCoro::Task<quint64> ExtMail::inboxUidNext()
{
    const Op<quint64> op = [](Imap::Connection &c) -> QCoro::Task<quint64> {
        return c.status(QStringLiteral("INBOX"), "(UIDNEXT)")
            .then([](const QMap<QByteArray, quint64> &s) { return s.value("UIDNEXT"); });
    };
    co_return co_await run(op);
}

QCoro::Task<QList<Imap::Response>> ExtMail::newInbox(qint64 last)
{
    return perform(&ExtMail::doNewInbox, last);
}

QCoro::Task<QList<Imap::Response>> ExtMail::doNewInbox(Imap::Connection &c, qint64 last)
{
    const Imap::SelectInfo info
        = co_await select(c, QStringLiteral("INBOX"), QStringLiteral("inbox"));
    const qint64 next = qint64(info.uidNext);
    // A negative last gives no first id, and so nothing is fetched; the same happens when Uid::of
    // rejects last + 1.
    const std::optional<Imap::Uid> first
        = last >= 0 ? Imap::Uid::of(quint64(last) + 1) : std::nullopt;
    // Nothing is new when last + 1 reaches UIDNEXT: with last 41 and UIDNEXT 42, id 42 does not
    // exist yet. m_lastUidNext is recorded on this path as well.
    if (!first || last + 1 >= next) {
        m_lastUidNext = quint64(next);
        co_return QList<Imap::Response>();
    }
    // Only the listed header fields and flags are fetched, with PEEK, so the watcher does not mark
    // anything as seen.
    const QList<Imap::Response> fetched = co_await c.uidFetch(
        Imap::UidSet::from(*first),
        "(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM TO CC SUBJECT DATE AUTO-SUBMITTED "
        "PRECEDENCE)])");
    m_lastUidNext = quint64(next);
    QList<Imap::Response> fresh;
    for (const Imap::Response &r : fetched) {
        const auto uid = Imap::uidOf(r);
        // Only responses with an id above last and without \Seen are kept. A response at or below
        // last, or one with no id, is dropped.
        if (uid && qint64(*uid) > last && !Imap::hasFlag(Imap::flagsOf(r), "\\Seen"))
            fresh << r;
    }
    co_return fresh;
}
