/*
 * Runs the assistant's summary, translation and drafting requests, choosing between the device
 * engine and the service. summarize and translate first await deviceSummary or deviceTranslation
 * unless told to use the service only; when those give none, they fall through to a POST whose
 * body messageRequest builds. The device paths detect the message's language, check what the
 * engine supports, and either work directly or go through English, cutting and reassembling texts
 * with the AssistantText helpers. A device step that gives nothing ends the device path as none,
 * while service replies are returned as they come.
 */
#include "content/assistant.h"

#include "content/assistant_text.h"
#include "content/on_device.h"
#include "core/api.h"

#include <QJsonArray>

namespace Assistant {

namespace {

using namespace AssistantText;

QString field(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1StringView(key)).toString();
}

QString english()
{
    return QStringLiteral("en");
}

// The device summary's input from the message's own texts.
QString inputOf(const QJsonObject &record, const QString &subject, const QString &body)
{
    // The sender and recipients come from the record, while subject and body are passed in, so the
    // English route can feed its translated texts.
    return summaryInput(field(record, "from"), field(record, "to"), subject, body);
}

QJsonObject deviceTranslationRecord(const QString &subject, const QString &body,
                                    const QString &source)
{
    QJsonObject o;
    o.insert(QStringLiteral("subject"), subject);
    o.insert(QStringLiteral("body"), body);
    o.insert(QStringLiteral("source_lang"), source);
    o.insert(QStringLiteral("engine"), QStringLiteral("device"));
    return o;
}

QJsonObject draftRequest(const QString &prompt, const QString &text, const QString &tone,
                         const QString &folder, const QString &id)
{
    QJsonObject body;
    body.insert(QStringLiteral("prompt"), prompt.trimmed());
    body.insert(QStringLiteral("text"), text);
    body.insert(QStringLiteral("tone"), tone);
    // Folder and id are sent only as a pair; with either one empty, the draft carries no replied
    // message.
    if (!folder.isEmpty() && !id.isEmpty()) {
        body.insert(QStringLiteral("folder"), folder);
        body.insert(QStringLiteral("id"), id);
    }
    return body;
}

} // namespace

QJsonObject messageRequest(const MessageRef &message, const QString &language)
{
    QJsonObject body;
    // For a mailbox served by this device, the message's own fields go first, and folder, id and
    // lang are added after them; with no account, only those three are sent.
    if (message.api && message.api->isLocal())
        body = inlineFields(message.record);
    body.insert(QStringLiteral("folder"), message.folder);
    body.insert(QStringLiteral("id"), message.id);
    body.insert(QStringLiteral("lang"), language);
    return body;
}

QCoro::Task<std::optional<QJsonObject>> deviceSummary(OnDevice &device, MessageRef message,
                                                      QString language)
{
    const QJsonObject &m = message.record;
    const QString subject = field(m, "subject");
    const QString body = plainBody(m);
    const QString address = message.api ? message.api->email : QString();
    // Detection sees the subject and body together; it may give none, which rules out the English
    // route below.
    const std::optional<QString> detected = co_await device.detect(subject + u'\n' + body);

    // The direct route needs summaries in the target language and, when detection succeeded, in
    // the detected language too; when detection failed, only the target is checked.
    bool direct = co_await device.summaryAvailable(language);
    if (direct && detected)
        direct = co_await device.summaryAvailable(*detected);
    if (direct) {
        const std::optional<QString> answer = co_await device.summarize(
            inputOf(m, subject, body), language, summaryInstruction(address, language));
        // A failed direct summary gives none at once; the English route is not tried after it.
        if (!answer)
            co_return std::nullopt;
        co_return parseSummary(*answer);
    }

    // Through English: the body's paragraphs and the subject there, the summary back.
    if (!detected)
        co_return std::nullopt;
    // Main parts are compared, so "en-GB" counts as English and skips the translation there.
    const bool inEnglish = mainLanguage(*detected) == english();
    if (!inEnglish) {
        const QString status = co_await device.translateStatus(*detected, english());
        // Only "unsupported" stops here; any other status lets the translation be tried.
        if (status == QLatin1String("unsupported"))
            co_return std::nullopt;
    }
    if (!co_await device.summaryAvailable(english()))
        co_return std::nullopt;
    // The subject goes last, after the body chunks, so the last translated text is the subject and
    // the rest rejoin as the body. For example, three body chunks plus the subject make four
    // texts; item 3 is the subject, and items 0 to 2 are joined with line breaks. Chunks cover
    // only the body's first 8000 characters, while an English body is passed whole.
    QStringList texts = chunks(body);
    texts << subject;
    QString englishSubject = subject;
    QString englishBody = body;
    if (!inEnglish) {
        const std::optional<QStringList> translated
            = co_await device.translate(texts, *detected, english());
        // A count mismatch would put texts in the wrong places, so it gives none.
        if (!translated || translated->size() != texts.size())
            co_return std::nullopt;
        englishSubject = translated->constLast();
        englishBody = translated->mid(0, translated->size() - 1).join(u'\n');
    }
    const std::optional<QString> answer = co_await device.summarize(
        inputOf(m, englishSubject, englishBody), english(), summaryInstruction(address, english()));
    if (!answer)
        co_return std::nullopt;
    const std::optional<QJsonObject> summary = parseSummary(*answer);
    // An unparsed answer gives none here; a summary wanted in English needs no way back.
    if (!summary || mainLanguage(language) == english())
        co_return summary;
    const QStringList back = summaryTexts(*summary);
    const std::optional<QStringList> translatedBack
        = co_await device.translate(back, english(), language);
    if (!translatedBack)
        co_return std::nullopt;
    // withTranslatedTexts gives none on a length mismatch, and that none is passed up.
    co_return withTranslatedTexts(*summary, *translatedBack);
}

QCoro::Task<QJsonObject> summarize(OnDevice &device, MessageRef message, QString language,
                                   bool serviceOnly)
{
    if (!serviceOnly) {
        QCoro::Task<std::optional<QJsonObject>> onDevice = deviceSummary(device, message, language);
        const std::optional<QJsonObject> made = co_await std::move(onDevice);
        if (made)
            co_return *made;
    }
    // Reached when serviceOnly is set or the device gave nothing; failures of the post are thrown
    // to the caller.
    const QJsonObject body = messageRequest(message, language);
    const std::shared_ptr<Api> api = message.api;
    co_return co_await api->post(QStringLiteral("/summary"), body);
}

QCoro::Task<std::optional<Translation>> deviceTranslation(OnDevice &device, MessageRef message,
                                                          QString target)
{
    const QJsonObject &m = message.record;
    const QString subject = field(m, "subject");
    const QString body = plainBody(m);
    const std::optional<QString> detected = co_await device.detect(subject + u'\n' + body);
    // Without a detected language, there is no device translation, so the service answers.
    if (!detected)
        co_return std::nullopt;
    // Same main language: a result flagged sameLanguage with an empty record, and no call to the
    // engine or the service.
    if (mainLanguage(*detected) == mainLanguage(target)) {
        Translation same;
        same.sameLanguage = true;
        co_return same;
    }
    const QString status = co_await device.translateStatus(*detected, target);
    if (status == QLatin1String("unsupported"))
        co_return std::nullopt;
    QStringList lines = body.split(u'\n');
    const QList<qsizetype> picked = translatableLines(lines);
    QStringList texts;
    texts << subject;
    for (qsizetype i : picked)
        texts << lines.at(i);
    const std::optional<QStringList> translated
        = co_await device.translate(texts, *detected, target);
    if (!translated || translated->size() != texts.size())
        co_return std::nullopt;
    // Translated item k+1 replaces picked line k; blank lines, quoted lines and lines past
    // kMaxLines keep their original text.
    for (qsizetype k = 0; k < picked.size(); ++k)
        lines[picked.at(k)] = translated->at(k + 1);
    Translation made;
    made.record = deviceTranslationRecord(translated->constFirst(), lines.join(u'\n'), *detected);
    co_return made;
}

QCoro::Task<Translation> translate(OnDevice &device, MessageRef message, QString target,
                                   QString engine, bool serviceOnly)
{
    // Only the "device" engine tries the device; any other engine goes straight to the service.
    if (!serviceOnly && engine == QLatin1String("device")) {
        QCoro::Task<std::optional<Translation>> onDevice
            = deviceTranslation(device, message, target);
        const std::optional<Translation> made = co_await std::move(onDevice);
        if (made)
            co_return *made;
    }
    const QJsonObject body = messageRequest(message, target);
    const std::shared_ptr<Api> api = message.api;
    const QJsonObject reply = co_await api->post(QStringLiteral("/translate"), body);
    Translation result;
    // When the service reports the same language, the record stays empty; otherwise the reply,
    // less its "ok" key, becomes the record.
    result.sameLanguage = reply.value(QStringLiteral("same_language")).toBool();
    if (!result.sameLanguage) {
        result.record = reply;
        result.record.remove(QStringLiteral("ok"));
    }
    co_return result;
}

QCoro::Task<QString> draft(std::shared_ptr<Api> api, QString prompt, QString text, QString tone,
                           QString folder, QString id)
{
    const QJsonObject body = draftRequest(prompt, text, tone, folder, id);
    const QJsonObject reply = co_await api->post(QStringLiteral("/ai/draft"), body);
    // A reply without "text" gives an empty string.
    co_return reply.value(QStringLiteral("text")).toString();
}

} // namespace Assistant
