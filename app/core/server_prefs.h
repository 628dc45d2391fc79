#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

class Api;

// The settings that follow the user across devices: read from the service for the owner
// account, and each change written back.
class ServerPrefs : public QObject
{
    Q_OBJECT
public:
    static ServerPrefs &instance();
    ServerPrefs();

    // The account whose settings these are; the registry's owner unless a test says otherwise.
    std::function<std::shared_ptr<Api>()> owner;

    QJsonObject values;
    bool loaded = false;

    // Reads the settings from the service; errors leave the previous values. Changes made while
    // nothing was loaded are laid over the loaded values and sent.
    QCoro::Task<> load();
    QCoro::Task<> set(QString key, QJsonValue value);

    QJsonObject map(const QString &key) const;
    QStringList list(const QString &key) const;
    QStringList vip() const { return list(QStringLiteral("vip")); }
    bool isVip(const QString &address) const;
    QCoro::Task<> toggleVip(QString address);
    QCoro::Task<> allowImagesFrom(QString address);
    bool privacy(const QString &key) const;
    // One entry of the "privacy" object: a switch ("proxy", "pixels", "links") takes a boolean,
    // "unknown" the string "ask" or "show".
    QCoro::Task<> setPrivacy(QString key, QJsonValue value);
    QString unknownImages() const;

Q_SIGNALS:
    void changed();

private:
    using Change = std::function<QJsonValue(const QJsonValue &)>;
    QCoro::Task<> update(QString key, Change change);
    QCoro::Task<> send(QJsonObject prefs);

    struct Pending
    {
        QString key;
        Change change;
    };
    QList<Pending> m_pending;
};
