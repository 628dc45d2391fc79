#pragma once

#include <QJsonObject>
#include <QLocale>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class Api;

// The language that messages are translated into: the translation preference when set, else the
// locale's language ("zh-Hant" for Traditional Chinese, "zh-Hans" for other Chinese).
QString targetLanguage(const QString &preference, const QLocale &locale);
// The same from the preferences and the current locale.
QString targetLanguage();

// Loads the detail record of one message for the message screen: a cached copy is shown at
// once, the service's (or the direct mailbox's) answer follows and is cached. Only the first
// load that shows the message marks it read. Owned by the screen; a load whose loader is gone
// stops after its request.
class MessageLoader : public QObject
{
    Q_OBJECT
public:
    MessageLoader(std::shared_ptr<Api> api, QString folder, QString id, QObject *parent = nullptr);

    // Loads the message. With `imagesAllowed` the request asks for remote images, and neither
    // the cache is read nor the answer stored.
    QCoro::Task<> load(bool imagesAllowed = false);

    // The record held now; none before the first one was shown.
    const std::optional<QJsonObject> &message() const { return m_message; }
    // The text shown instead of the body after a failed load; empty otherwise.
    const QString &error() const { return m_error; }
    // Whether the record shown is the cached copy.
    bool showingCached() const { return m_showingCached; }

    // The route of the message: "/messages/" + folder + "/" + id.
    QString path() const;

Q_SIGNALS:
    // A record to show: render its document anew.
    void shown(const QJsonObject &record);
    // The held record was replaced by one with the same bodies: keep the rendering.
    void replaced(const QJsonObject &record);
    // The load failed: the text replaces the body.
    void failed(const QString &text);

private:
    void show(const QJsonObject &record, bool cached);

    std::shared_ptr<Api> m_api;
    QString m_folder;
    QString m_id;
    std::optional<QJsonObject> m_message;
    QString m_error;
    bool m_showingCached = false;
    bool m_everShown = false;
};
