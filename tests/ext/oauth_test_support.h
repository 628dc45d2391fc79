#pragma once

// OAuth against real parts: the identity provider on the HTTPS stand-in, Dovecot and the SMTP
// fixture accepting the static tokens it issues, the providers' published hosts mapped to them
// through TERVAN_HOST_MAP and trusted through the fixture authority; a fixed clock.

#include "core/l10n_system.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "ext/ext_oauth.h"
#include "wiring/links.h"

#include "dovecot_server.h"
#include "identity_provider.h"
#include "scoped_env.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "test_cert.h"
#include "wait.h"

#include <QTcpServer>

#include <gtest/gtest.h>

class OAuthFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestCert::trustInThisProcess();
        m_limits = ExtOAuth::limits();
        ExtOAuth::limits().now = [this] { return clock; };
        env.set("TERVAN_OAUTH_GOOGLE", "test-client:test-secret");
        env.set("TERVAN_OAUTH_MICROSOFT", "ms-client");
        mapTokenHostTo(idp.port());
        wireServices();
        ExtOAuth::openBrowser = [this](const QUrl &url) { return idp.open(url); };
        ExtConfig::clearCache();
        ExtMail::forget(DovecotServer::alice.name);
        ExtMail::forget(DovecotServer::bob.name);
    }
    void TearDown() override
    {
        ExtOAuth::cancelPending();
        QCoreApplication::processEvents();
        ExtOAuth::limits() = m_limits;
        ExtOAuth::openBrowser = {};
        ExtMail::forget(DovecotServer::alice.name);
        ExtMail::forget(DovecotServer::bob.name);
        ExtConfig::clearCache();
    }

    // The providers' hosts to the identity provider (the Google token host to `tokenPort`),
    // Gmail's and Microsoft 365's servers to the mail fixtures.
    void mapTokenHostTo(quint16 tokenPort)
    {
        QList<QByteArray> map;
        for (const QByteArray &entry : idp.hostMap())
            if (!entry.startsWith("oauth2.googleapis.com"))
                map << entry;
        map << "oauth2.googleapis.com:443=127.0.0.1:" + QByteArray::number(tokenPort);
        const QByteArray imap = "127.0.0.2:" + QByteArray::number(dovecot.tlsPort());
        map << "imap.gmail.com:993=" + imap << "outlook.office365.com:993=" + imap;
        map << "smtp.gmail.com:465=127.0.0.1:" + QByteArray::number(smtp.tlsPort());
        map << "smtp.office365.com:587=127.0.0.1:" + QByteArray::number(smtp.starttlsPort());
        env.set("TERVAN_HOST_MAP", map.join(','));
    }

    // A loopback port where nothing listens.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    static bool portIsFree()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, ExtOAuth::kRedirectPort);
    }

    // Alice's Gmail record signed in with OAuth, its access token and expiry as given.
    ExtConfig gmailConfig(const QString &accessToken, qint64 expires) const
    {
        ExtConfig c;
        c.email = DovecotServer::alice.name;
        c.provider = QStringLiteral("gmail");
        c.imapHost = QStringLiteral("imap.gmail.com");
        c.imapPort = 993;
        c.imapTls = QStringLiteral("ssl");
        c.smtpHost = QStringLiteral("smtp.gmail.com");
        c.smtpPort = 465;
        c.smtpTls = QStringLiteral("ssl");
        c.username = c.email;
        c.auth = QStringLiteral("oauth");
        c.oauth = QJsonObject{{"provider", "google"},
                              {"refresh_token", "refresh-1"},
                              {"access_token", accessToken},
                              {"expires", expires}};
        return c;
    }

    TempProfile profile;
    ScopedEnv env;
    DovecotServer dovecot;
    SmtpServer smtp{SmtpServer::Auth::PlainAndLogin,
                    SmtpServer::password,
                    SmtpServer::user,
                    {{DovecotServer::alice.name, DovecotServer::alice.token},
                     {DovecotServer::bob.name, DovecotServer::bob.token}}};
    IdentityProvider idp;
    qint64 clock = 1'700'000'000;

private:
    ExtOAuth::Limits m_limits;
};
