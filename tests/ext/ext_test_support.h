#pragma once

// A direct mailbox on the Dovecot fixture, reached through the API client as the screens reach
// it: the configuration in (memory) secure storage, the engine wired in.

#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "wiring/links.h"

#include "dovecot_server.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "wait.h"

#include <gtest/gtest.h>

struct DirectMailbox
{
    explicit DirectMailbox(DovecotServer &server, bool starttls = false,
                           const DovecotServer::User &user = DovecotServer::alice)
    {
        wireExtEngine();
        ExtConfig::clearCache();
        ExtMail::forget(user.name);
        ExtConfig c;
        c.email = user.name;
        c.imapHost = server.host();
        c.imapPort = starttls ? server.starttlsPort() : server.tlsPort();
        c.imapTls = starttls ? QStringLiteral("starttls") : QStringLiteral("ssl");
        c.username = user.name;
        c.password = user.password;
        wait(c.save());
        api = std::make_shared<Api>(user.name, QStringLiteral("device"), QStringLiteral("ext"),
                                    QStringLiteral("imap"));
    }
    ~DirectMailbox()
    {
        ExtMail::forget(api->email);
        ExtConfig::clearCache();
    }

    QJsonObject get(const QString &path, const Api::Query &query = {})
    {
        return wait(api->get(path, query));
    }
    // The error a route gives; fails the test when it succeeds.
    ApiError error(const QString &path, const Api::Query &query = {})
    {
        try {
            wait(api->get(path, query));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "no error for " << path.toStdString();
        return ApiError(QString());
    }
    std::shared_ptr<ExtMail> mail() const { return ExtMail::of(api->email); }

    // Sends through an SMTP fixture started with this user's password.
    void useSmtp(const SmtpServer &smtp, const QString &provider = QStringLiteral("imap"),
                 const QString &displayName = QString())
    {
        ExtConfig c = wait(ExtConfig::load(api->email)).value();
        c.smtpHost = smtp.host();
        c.smtpPort = smtp.tlsPort();
        c.smtpTls = QStringLiteral("ssl");
        c.provider = provider;
        c.displayName = displayName;
        wait(c.save());
    }
    QJsonObject post(const QString &path, const QJsonObject &body)
    {
        return wait(api->post(path, body));
    }
    // The error a POST gives; fails the test when it succeeds.
    ApiError postError(const QString &path, const QJsonObject &body)
    {
        try {
            wait(api->post(path, body));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "no error for " << path.toStdString();
        return ApiError(QString());
    }

    TempProfile profile;
    std::shared_ptr<Api> api;
};

inline QStringList subjects(const QJsonObject &page)
{
    QStringList out;
    for (const QJsonValue &v : page.value(QStringLiteral("items")).toArray())
        out << v.toObject().value(QStringLiteral("subject")).toString();
    return out;
}
