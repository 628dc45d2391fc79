/*
 * Turns the service's JSON into the client's mail models. MailItem wraps one message summary and
 * derives each field from it on demand, keeping the account, key, time and seen and flagged states
 * once computed. Folder::fromApi flattens the system list and the user folder tree into ordered
 * rows with depth and parent, which level and canNest then read. Addr::parseList splits an address
 * header into name and address pairs. jsonText is the conversion of a JSON scalar to text that
 * MailItem and Folder use.
 */
#include "core/models.h"

#include "core/api_links.h"

#include <QJsonArray>
#include <QRegularExpression>

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Integral numbers print without a fraction, so 42.0 gives "42"; others keep 17
        // significant digits, so 0.1 gives "0.10000000000000001".
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, undefined, arrays and objects give empty text.
    default:
        return {};
    }
}

bool isSystemFolder(const QString &slug)
{
    // The same set makes L::folderName show a localised name, with the slug as its key.
    static const QStringList slugs{QStringLiteral("inbox"),  QStringLiteral("outgoing"),
                                   QStringLiteral("drafts"), QStringLiteral("sent"),
                                   QStringLiteral("junk"),   QStringLiteral("trash")};
    return slugs.contains(slug);
}

// --- MailItem

MailItem::MailItem() : d(new Data) {}

MailItem::MailItem(QJsonObject summary) : d(new Data)
{
    d->summary = std::move(summary);
}

MailItem MailItem::forAccount(QJsonObject summary, const QString &account)
{
    // Overwrites any account the summary already names.
    summary.insert(QStringLiteral("account"), account);
    return MailItem(std::move(summary));
}

QJsonObject MailItem::json() const
{
    return d->summary;
}

QString MailItem::text(const char *key) const
{
    return jsonText(d->summary.value(QLatin1String(key)));
}

bool MailItem::isTrue(const char *key) const
{
    return d->summary.value(QLatin1String(key)) == QJsonValue(true);
}

QString MailItem::account() const
{
    // Read from the summary once and kept; no setter changes the account.
    if (!d->account)
        d->account = text("account");
    return *d->account;
}

QString MailItem::folder() const
{
    const QJsonValue value = d->summary.value(QLatin1String("folder"));
    // A summary without a folder belongs to the inbox: id 7 of a@x gets the key "a@x|inbox|7".
    return value.isUndefined() || value.isNull() ? QStringLiteral("inbox") : jsonText(value);
}

QString MailItem::id() const
{
    return text("id");
}
QString MailItem::key() const
{
    if (!d->key)
        d->key = account() + QLatin1Char('|') + folder() + QLatin1Char('|') + id();
    return *d->key;
}

QStringList MailItem::ids() const
{
    const QJsonArray thread = d->summary.value(QLatin1String("thread_ids")).toArray();
    // Without thread_ids, or with an empty list, the item stands for its own id alone.
    if (thread.isEmpty())
        return {id()};
    QStringList out;
    out.reserve(thread.size());
    for (const QJsonValue &v : thread)
        out << jsonText(v);
    return out;
}

QString MailItem::subject() const
{
    return text("subject");
}
QString MailItem::from() const
{
    return text("from");
}
QString MailItem::to() const
{
    return text("to");
}
QString MailItem::preview() const
{
    return text("preview");
}
QString MailItem::avatar() const
{
    return text("avatar");
}
QString MailItem::category() const
{
    return text("category");
}
QString MailItem::spoofTitle() const
{
    return text("spoof_title");
}

std::optional<QDateTime> MailItem::date() const
{
    const QString raw = text("date");
    if (raw.isEmpty())
        return std::nullopt;
    // A date the ISO parse rejects counts as absent, like a missing one.
    QDateTime parsed = QDateTime::fromString(raw, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

std::optional<qint64> MailItem::dateMsecs() const
{
    if (!d->time) {
        const auto local = date();
        d->time = local ? std::optional<qint64>(local->toMSecsSinceEpoch()) : std::nullopt;
    }
    return *d->time;
}

bool MailItem::seen() const
{
    // A negative value means not read yet; only a JSON true counts, so "true" as a string or 1
    // reads as unseen.
    if (d->seen < 0)
        d->seen = isTrue("seen") ? 1 : 0;
    return d->seen == 1;
}
bool MailItem::flagged() const
{
    if (d->flagged < 0)
        d->flagged = isTrue("flagged") ? 1 : 0;
    return d->flagged == 1;
}
bool MailItem::hasAttachment() const
{
    return isTrue("has_attachment");
}
bool MailItem::spoof() const
{
    return isTrue("spoof");
}
bool MailItem::isBulk() const
{
    return category() == QLatin1String("bulk");
}

void MailItem::setSeen(bool value)
{
    // Both the summary and the cached value change, so json() and seen() stay in step.
    d->summary.insert(QStringLiteral("seen"), value);
    d->seen = value ? 1 : 0;
}
void MailItem::setFlagged(bool value)
{
    d->summary.insert(QStringLiteral("flagged"), value);
    d->flagged = value ? 1 : 0;
}

void MailItem::setCategory(const QString &value)
{
    d->summary.insert(QStringLiteral("category"), value);
}

std::shared_ptr<Api> MailItem::api() const
{
    const auto &lookup = ApiLinks::instance().accountByEmail;
    // Null when no lookup is registered; otherwise whatever the lookup gives for this item's
    // account.
    return lookup ? lookup(account()) : nullptr;
}

// --- Folder

int Folder::level() const
{
    // The inbox and system folders sit at level 0; walk gives inbox subfolders depth 1 already,
    // while other user folders start at depth 0 and are moved down one, so "inbox/work" and a
    // top-level "projects" are both at level 1.
    if (system || slug == QLatin1String("inbox"))
        return 0;
    if (slug.startsWith(QLatin1String("inbox/")))
        return depth;
    return depth + 1;
}

bool Folder::canNest(bool accountIsExt) const
{
    // The inbox takes subfolders only on an account that is not ext; other system folders never
    // do.
    if (slug == QLatin1String("inbox"))
        return !accountIsExt;
    if (system)
        return false;
    // Only folders at level 0 or 1 take children, so no folder is nested deeper than level 2.
    return level() <= 1;
}

namespace {

int intOf(const QJsonObject &o, const char *key)
{
    // A missing or non-numeric count reads as 0.
    return o.value(QLatin1String(key)).toInt(0);
}

void walk(const QJsonArray &list, int depth, const std::optional<QString> &parent,
          QList<Folder> &rows)
{
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        const QJsonArray children = o.value(QLatin1String("children")).toArray();
        Folder row;
        row.slug = jsonText(o.value(QLatin1String("slug")));
        row.name = jsonText(o.value(QLatin1String("name")));
        row.total = intOf(o, "total");
        row.unread = intOf(o, "unread");
        row.depth = depth;
        row.parent = parent;
        row.hasChildren = !children.isEmpty();
        rows << row;
        // Depth first: each folder is followed at once by its descendants, each naming it as
        // parent.
        walk(children, depth + 1, row.slug, rows);
    }
}

} // namespace

QList<Folder> Folder::fromApi(const QJsonObject &folderList)
{
    QJsonArray inboxChildren, others;
    for (const QJsonValue &v : folderList.value(QLatin1String("folders")).toArray()) {
        // Folders under the inbox are set apart to be listed right after the inbox row.
        if (jsonText(v.toObject().value(QLatin1String("slug"))).startsWith(QLatin1String("inbox/")))
            inboxChildren << v;
        else
            others << v;
    }
    QList<Folder> rows;
    for (const QJsonValue &v : folderList.value(QLatin1String("system")).toArray()) {
        const QJsonObject o = v.toObject();
        Folder row;
        row.slug = jsonText(o.value(QLatin1String("slug")));
        row.name = jsonText(o.value(QLatin1String("name")));
        row.total = intOf(o, "total");
        row.unread = intOf(o, "unread");
        row.system = true;
        const bool isInbox = row.slug == QLatin1String("inbox");
        row.hasChildren = isInbox && !inboxChildren.isEmpty();
        rows << row;
        // Order of rows: system folders as the service lists them, the inbox's subtree after the
        // inbox, then the other user folders; inbox subfolders appear only when the system list
        // holds the inbox.
        if (isInbox)
            walk(inboxChildren, 1, QStringLiteral("inbox"), rows);
    }
    walk(others, 0, std::nullopt, rows);
    return rows;
}

// --- Addr

namespace {

// The pieces of an address list, split at commas and semicolons outside quotes, <…> and (…).
QStringList addressPieces(const QString &text)
{
    QStringList out;
    QString current;
    bool quoted = false;
    bool escaped = false;
    int angle = 0;
    int comment = 0;
    for (const QChar c : text) {
        if (escaped) {
            escaped = false;
            current += c;
            continue;
        }
        // Inside quotes or a comment nothing splits; a backslash takes the next character
        // literally, and parentheses nest only outside quotes.
        if (quoted || comment) {
            if (c == u'\\')
                escaped = true;
            else if (quoted && c == u'"')
                quoted = false;
            else if (!quoted && c == u'(')
                ++comment;
            else if (!quoted && c == u')')
                --comment;
            current += c;
            continue;
        }
        if (c == u'"')
            quoted = true;
        else if (c == u'(')
            ++comment;
        else if (c == u'<')
            ++angle;
        else if (c == u'>' && angle > 0)
            --angle;
        else if ((c == u',' || c == u';') && angle == 0) {
            out << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The last piece is kept even when empty; parseList drops blank pieces, so "a@x," yields one
    // address.
    out << current;
    return out;
}

// A display name without its surrounding quotes and their backslash escapes.
QString unquotedName(QString name)
{
    name = name.trimmed();
    if (name.size() < 2 || !name.startsWith(u'"') || !name.endsWith(u'"'))
        return name;
    QString out;
    bool escaped = false;
    // `"A \"B\""` becomes `A "B"`.
    for (const QChar c : QStringView(name).mid(1, name.size() - 2)) {
        if (!escaped && c == u'\\') {
            escaped = true;
            continue;
        }
        escaped = false;
        out += c;
    }
    return out;
}

// `Name <address>` or `<address>` (the last brackets, closing the piece), else a bare address.
Addr addressOf(const QString &text)
{
    const QString piece = text.trimmed();
    const qsizetype open = piece.lastIndexOf(u'<');
    const qsizetype close = piece.lastIndexOf(u'>');
    // Brackets count only when nothing but spaces follows them: `Ann <a@x>` gives name "Ann" and
    // address "a@x", while `a <b> c` stays a bare address.
    if (open >= 0 && close > open && piece.mid(close + 1).trimmed().isEmpty())
        return Addr{unquotedName(piece.left(open)),
                    piece.mid(open + 1, close - open - 1).trimmed()};
    return Addr{QString(), piece};
}

} // namespace

QList<Addr> Addr::parseList(const QString &text)
{
    QList<Addr> out;
    for (const QString &piece : addressPieces(text)) {
        if (!piece.trimmed().isEmpty())
            out << addressOf(piece);
    }
    return out;
}

Addr Addr::parse(const QString &text)
{
    const QList<Addr> all = parseList(text);
    // Empty or blank text gives a default Addr.
    return all.isEmpty() ? Addr{} : all.first();
}
