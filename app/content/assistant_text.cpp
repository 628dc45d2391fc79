/*
 * Turns message records into the plain texts the assistant sends, and reads device answers back.
 * plainBody feeds chunks, inlineFields and the summary input; chunks and translatableLines cut
 * bodies into the pieces the device translates. parseSummary reads the engine's JSON, and
 * summaryTexts and withTranslatedTexts carry a summary through a round trip of translation,
 * matched by position.
 */
#include "content/assistant_text.h"

#include "content/mail_html.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace AssistantText {

namespace {

QString field(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1StringView(key)).toString();
}

bool blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

} // namespace

QString plainBody(const QJsonObject &record)
{
    const QString text = field(record, "body_text");
    // A non-blank "body_text" wins; when it looks like HTML, its text is extracted. Otherwise
    // "body_html" is converted.
    if (!blank(text))
        return MailText::looksLikeHtml(text) ? MailText::htmlToText(text) : text;
    return MailText::htmlToText(field(record, "body_html"));
}

QStringList chunks(const QString &body)
{
    // Splitting an empty body gives one empty line, which is dropped below as a blank last chunk,
    // so the result is an empty list.
    const QStringList lines = body.left(kChunkInput).split(QLatin1Char('\n'));
    QStringList out;
    QString current;
    bool started = false;
    for (const QString &line : lines) {
        // A line joins the chunk with its line break.
        const qsizetype grown = started ? current.size() + 1 + line.size() : line.size();
        // The first line is always taken in, so a single line over 1000 characters stays a chunk
        // of its own.
        if (started && grown > kChunkSize) {
            out << current;
            current = line;
        } else {
            current = started ? current + QLatin1Char('\n') + line : line;
        }
        started = true;
    }
    if (started)
        out << current;
    if (!out.isEmpty() && blank(out.constLast()))
        out.removeLast();
    return out;
}

QJsonObject inlineFields(const QJsonObject &record)
{
    QJsonObject o;
    const QString body = plainBody(record);
    o.insert(QStringLiteral("subject"), field(record, "subject"));
    o.insert(QStringLiteral("body"), body);
    // The raw HTML is added only when no plain text could be obtained.
    if (blank(body))
        o.insert(QStringLiteral("html"), field(record, "body_html"));
    o.insert(QStringLiteral("from"), field(record, "from"));
    o.insert(QStringLiteral("to"), field(record, "to"));
    o.insert(QStringLiteral("message_id"), field(record, "message_id"));
    return o;
}

QString summaryInput(const QString &from, const QString &to, const QString &subject,
                     const QString &body)
{
    return QStringLiteral("From: ") + from + QStringLiteral("\nTo: ") + to
        + QStringLiteral("\nSubject: ") + subject + QStringLiteral("\n\n") + body;
}

QString summaryInstruction(const QString &address, const QString &language)
{
    return QStringLiteral("Summarize the email (and the quoted thread in it) for its recipient ")
        + address + QStringLiteral(". Write in the language with code \"") + language
        + QStringLiteral(
               "\". Very short phrases; names, dates, sums, deadlines. Reply with JSON only: "
               "{\"about\": \"...\", \"agreed\": \"... or empty\", \"todo\": \"what is expected "
               "from the recipient, or empty\", \"replies\": [\"three short ready-to-send "
               "replies\"]}");
}

std::optional<QJsonObject> parseSummary(const QString &answer)
{
    const qsizetype open = answer.indexOf(QLatin1Char('{'));
    const qsizetype close = answer.lastIndexOf(QLatin1Char('}'));
    // The span runs from the first "{" to the last "}", so any text around the JSON is ignored;
    // for example, "Sure: {...} Done." parses the braces only.
    if (open < 0 || close < open)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc
        = QJsonDocument::fromJson(answer.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QJsonObject o = doc.object();
    // Overwrites any "engine" the answer itself held.
    o.insert(QStringLiteral("engine"), QStringLiteral("device"));
    return o;
}

QStringList summaryTexts(const QJsonObject &summary)
{
    QStringList texts;
    // A blank item still takes one place, so positions stay aligned with withTranslatedTexts.
    auto add = [&texts](const QString &s) { texts << (blank(s) ? QStringLiteral(" ") : s); };
    for (const char *key : {"about", "agreed", "todo"})
        add(field(summary, key));
    for (const QJsonValue &v : summary.value(QStringLiteral("replies")).toArray())
        add(v.toString());
    return texts;
}

std::optional<QJsonObject> withTranslatedTexts(const QJsonObject &summary,
                                               const QStringList &translated)
{
    const QStringList sent = summaryTexts(summary);
    if (translated.size() != sent.size())
        return std::nullopt;
    auto take
        = [&](qsizetype i) { return blank(sent.at(i)) ? QString() : translated.at(i).trimmed(); };
    QJsonObject o = summary;
    qsizetype i = 0;
    // The first three positions are the fixed keys; every later position is a reply. For example,
    // 3 replies give 6 texts, with indexes 3 to 5 as the replies.
    for (const char *key : {"about", "agreed", "todo"})
        o.insert(QLatin1StringView(key), take(i++));
    QJsonArray replies;
    for (; i < sent.size(); ++i)
        replies.append(take(i));
    // "replies" is written only when the summary already had that key.
    if (summary.contains(QStringLiteral("replies")))
        o.insert(QStringLiteral("replies"), replies);
    o.insert(QStringLiteral("engine"), QStringLiteral("device"));
    return o;
}

QString mainLanguage(const QString &code)
{
    // For example, " PT-br" gives "pt".
    return code.section(QLatin1Char('-'), 0, 0).trimmed().toLower();
}

QList<qsizetype> translatableLines(const QStringList &lines)
{
    QList<qsizetype> out;
    // Lines from index 800 on are never picked, so they stay as written.
    for (qsizetype i = 0; i < lines.size() && i < kMaxLines; ++i) {
        const QString &line = lines.at(i);
        if (!blank(line) && !line.startsWith(QLatin1Char('>')))
            out << i;
    }
    return out;
}

} // namespace AssistantText
