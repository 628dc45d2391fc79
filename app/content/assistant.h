#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

class Api;
class OnDevice;

// The assistant on one message: a summary with ready replies, a translation into the user's
// language, and drafting a message. The device's own engine is tried first where the user's
// choice and the engine allow it; the service answers otherwise. Service failures are thrown.
namespace Assistant {

// The message a request is about.
struct MessageRef
{
    std::shared_ptr<Api> api; // its account
    QString folder;
    QString id;
    QJsonObject record; // the detail record shown
};

// The body of "/summary" and "/translate": folder, id, language, and for a mailbox served by
// this device the message's own fields.
QJsonObject messageRequest(const MessageRef &message, const QString &language);

// A summary in `language` (the interface's). Unless `serviceOnly`, the device summarises when
// it can: directly when it has summaries in that language (and the message's), else through
// English when it can translate the message there. Otherwise, and whenever the device gives
// nothing, POST "/summary".
QCoro::Task<QJsonObject> summarize(OnDevice &device, MessageRef message, QString language,
                                   bool serviceOnly);

// The summary the device makes, or none.
QCoro::Task<std::optional<QJsonObject>> deviceSummary(OnDevice &device, MessageRef message,
                                                      QString language);

// What a translation request gave.
struct Translation
{
    bool sameLanguage = false; // the message is already in the target language
    QJsonObject record; // "subject", "body", "source_lang", "engine" otherwise
};

// The message in `target`. On the device when `engine` is "device" and not `serviceOnly`, and
// the device knows the language and can translate it; otherwise POST "/translate".
QCoro::Task<Translation> translate(OnDevice &device, MessageRef message, QString target,
                                   QString engine, bool serviceOnly);

// The device's translation, or none when the device cannot make one.
QCoro::Task<std::optional<Translation>> deviceTranslation(OnDevice &device, MessageRef message,
                                                          QString target);

// Drafting: POST "/ai/draft" with the trimmed prompt, the own text ("" when writing a new
// one), the tone, and the replied message's folder and id when given. The reply's "text".
QCoro::Task<QString> draft(std::shared_ptr<Api> api, QString prompt, QString text, QString tone,
                           QString folder, QString id);

} // namespace Assistant
