/*
 * Prepares reply and forward drafts from a message record, and judges authentication results and
 * clicked links. prepareReply fills the recipients, the subject and a MailQuote, passing the HTML
 * body through quotableHtml. It then appends the quote's plain form to the caller's text.
 */
#include "content/reply_draft.h"

#include "core/models.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

QString textOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1StringView(key)).toString();
}

QString withPrefix(const QString &subject, const QString &prefix)
{
    // The test is case-insensitive: "RE: x" stays, "x" becomes "Re: x", and "Fw: x" becomes "Fwd:
    // Fw: x".
    return subject.startsWith(prefix, Qt::CaseInsensitive) ? subject : prefix + subject;
}

} // namespace

QString quotableHtml(const QString &html, qsizetype maxDataUrl)
{
    // An element's attributes may hold ">" inside quotes. Possessive runs: a picture's
    // megabytes of base64 are taken in one step, never backtracked.
    static const QRegularExpression img(
        QString::fromLatin1(R"re(<img\b(?:[^>"']++|"[^"]*+"|'[^']*+')*+>)re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blocked(QString::fromLatin1(R"re(\sdata-blocked-src\s*=)re"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression src(
        QString::fromLatin1(R"re(\ssrc\s*=\s*(?:"([^"]*+)"|'([^']*+)'|([^\s>"']++)))re"),
        QRegularExpression::CaseInsensitiveOption);
    // Without any "<img" the HTML is returned untouched.
    if (!html.contains(QLatin1StringView("<img"), Qt::CaseInsensitive))
        return html;
    QString out;
    out.reserve(html.size());
    qsizetype from = 0;
    auto it = img.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch tag = it.next();
        const QStringView element = tag.capturedView();
        // Images already marked with data-blocked-src are always dropped.
        bool drop = blocked.match(element).hasMatch();
        if (!drop) {
            const QRegularExpressionMatch s = src.match(element);
            if (s.hasMatch()) {
                // One of the three spellings matched: double, single or no quotes.
                QStringView value;
                // The first non-empty capture wins; src="" leaves the value empty, so the image is
                // kept.
                for (int n = 1; n <= 3 && value.isEmpty(); ++n)
                    value = s.capturedView(n);
                value = value.trimmed();
                // Only inline data: addresses longer than maxDataUrl are dropped; remote sources
                // stay.
                drop = value.startsWith(u"data:", Qt::CaseInsensitive) && value.size() > maxDataUrl;
            }
        }
        // A kept tag stays in the output because from is not moved past it; a dropped tag is cut
        // by copying only the text before it.
        if (!drop)
            continue;
        out += QStringView(html).mid(from, tag.capturedStart() - from);
        from = tag.capturedEnd();
    }
    out += QStringView(html).mid(from);
    return out;
}

ReplyDraft prepareReply(const QJsonObject &record, const QString &ownAddress, bool all,
                        bool forward, const QString &text)
{
    ReplyDraft draft;
    const QString replyTo = textOf(record, "reply_to");
    // A blank Reply-To falls back to From.
    const Addr target = Addr::parse(replyTo.trimmed().isEmpty() ? textOf(record, "from") : replyTo);
    if (!forward)
        draft.to = target.email;
    if (all && !forward) {
        // The set is seeded with the own address and the reply target, so neither lands in Cc;
        // addresses seen in both To and Cc appear once, in first-seen order.
        QSet<QString> seen{ownAddress.trimmed().toLower(), target.email.toLower()};
        QStringList cc;
        const QList<Addr> others
            = Addr::parseList(textOf(record, "to")) + Addr::parseList(textOf(record, "cc"));
        for (const Addr &a : others) {
            const QString key = a.email.trimmed().toLower();
            if (key.isEmpty() || seen.contains(key))
                continue;
            seen.insert(key);
            // Only the address goes into Cc; display names are dropped.
            cc << a.email.trimmed();
        }
        draft.cc = cc.join(QStringLiteral(", "));
    }
    draft.subject = withPrefix(textOf(record, "subject"),
                               forward ? QStringLiteral("Fwd: ") : QStringLiteral("Re: "));

    MailQuote &q = draft.quote;
    q.forward = forward;
    const std::optional<QDateTime> date = MailItem(record).date();
    q.when = date ? date->toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
    q.fromDisplay = target.display();
    q.from = textOf(record, "from");
    q.to = textOf(record, "to");
    q.subject = textOf(record, "subject");
    q.html = quotableHtml(textOf(record, "body_html"));
    q.text = textOf(record, "body_text");
    // The caller's text comes first; the plain quote begins with two line breaks.
    draft.body = text + q.plain();
    return draft;
}

bool isVerified(const QJsonValue &auth)
{
    if (!auth.isObject())
        return false;
    const QJsonObject o = auth.toObject();
    const auto passed = [&o](const char *key) {
        return o.value(QLatin1StringView(key)).toString() == QLatin1StringView("pass");
    };
    // DMARC must pass together with at least one of DKIM or SPF, each exactly "pass".
    return passed("dmarc") && (passed("dkim") || passed("spf"));
}

LinkAction classifyLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("mailto"))
        return {LinkAction::Kind::Compose, url.path()};
    if (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https")
        || scheme == QLatin1StringView("tel"))
        return {LinkAction::Kind::External, {}};
    // Every other scheme gets a default-constructed action.
    return {};
}
