#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The texts the assistant works with: what a message says in plain text, how it is cut for
// translation on the device, what a device answer means. Pure functions of their inputs.
namespace AssistantText {

// How much of a body is translated on the device, and in pieces of at most how many characters.
inline constexpr qsizetype kChunkInput = 8000;
inline constexpr qsizetype kChunkSize = 1000;
// How many lines of a body a device translation touches; the rest stays as written.
inline constexpr qsizetype kMaxLines = 800;

// The message record's plain body: "body_text" when not blank (as text when it holds HTML
// tags), else the text of "body_html".
QString plainBody(const QJsonObject &record);

// The body's first 8000 characters in chunks of whole lines, a new chunk starting when a line
// would take the chunk past 1000 characters; a blank last chunk is dropped. A single line longer
// than that is a chunk of its own.
QStringList chunks(const QString &body);

// What a mailbox served by this device sends with "/summary" and "/translate", since the
// service cannot read the message itself: "subject", "body" (the plain body), "html" (only when
// the plain body is blank), "from", "to", "message_id".
QJsonObject inlineFields(const QJsonObject &record);

// The device summary's input and instruction for the reader `address`, in `language`.
QString summaryInput(const QString &from, const QString &to, const QString &subject,
                     const QString &body);
QString summaryInstruction(const QString &address, const QString &language);

// A device answer read as a summary: the span from the first "{" to the last "}" parsed as
// JSON; "engine" set to "device". None without such a span or when it does not parse.
std::optional<QJsonObject> parseSummary(const QString &answer);

// The texts of a summary to translate back in one request: "about", "agreed", "todo", then
// the replies; blank ones as a single space.
QStringList summaryTexts(const QJsonObject &summary);
// The summary with the translated texts in place: blank items stay blank, the others trimmed;
// "engine" = "device". None when `translated` has another length than summaryTexts gives.
std::optional<QJsonObject> withTranslatedTexts(const QJsonObject &summary,
                                               const QStringList &translated);

// The language's main part ("pt" of "pt-BR"), lower case.
QString mainLanguage(const QString &code);

// The lines of a body a device translation replaces: the indexes of the non-blank lines that
// do not start with ">", among the first kMaxLines lines.
QList<qsizetype> translatableLines(const QStringList &lines);

} // namespace AssistantText
