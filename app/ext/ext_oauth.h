#pragma once

#include "ext/ext_detect.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <string>

struct ExtConfig;

// Signing in to Google and Microsoft mailboxes without a password: the authorisation code flow
// with PKCE in the system browser, the code received on a loopback port, and access tokens for
// XOAUTH2 that are refreshed when they run out.

// A failed OAuth step. Codes: "oauth_not_configured", "cancelled", "oauth_failed",
// "oauth_state", "oauth_email", "oauth_token", "oauth_revoked". A transport failure of the
// token endpoint is not one of these: it stays NetworkError (offline, not "sign in again").
class OAuthError : public std::exception
{
public:
    OAuthError(QString message, QString code)
        : message(std::move(message)), code(std::move(code)), m_what(this->message.toStdString())
    {}

    QString message;
    QString code;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// A signed-in mailbox: its address, the provider tag of the mailbox ("gmail", "outlook"), its
// servers and the token set {"provider", "refresh_token", "access_token", "expires"}.
struct OAuthResult
{
    QString email;
    QString tag;
    ExtDetect::Endpoint imap;
    ExtDetect::Endpoint smtp;
    QJsonObject token;
};

namespace ExtOAuth {

// One OAuth provider ("google", "microsoft") as it publishes itself.
struct Provider
{
    QString key;
    QUrl authorize;
    QUrl token;
    QString scope;
    QList<QPair<QString, QString>> extras; // added to the authorisation address
    QString tag;
    ExtDetect::Endpoint imap;
    ExtDetect::Endpoint smtp;
};

// The provider of a key; nullptr for an unknown one.
const Provider *provider(const QString &key);

// The loopback port that receives the browser's redirect.
inline constexpr quint16 kRedirectPort = 43823;

struct Limits
{
    // How long a sign-in waits for the browser to come back.
    std::chrono::milliseconds redirectWait{std::chrono::minutes(5)};
    // One token endpoint call.
    std::chrono::milliseconds post{std::chrono::seconds(25)};
    // The current time in whole Unix seconds.
    std::function<qint64()> now;
};
// Tests shorten the waits and set the clock.
Limits &limits();

// Opens an address in the person's browser (false when it could not). The application sets
// it; tests put a browser of their own here.
extern std::function<bool(const QUrl &)> openBrowser;

// Runs the browser sign-in of a provider, with the address as login hint ("" for none). Only
// one runs at a time: a new one, cancelPending() or the end of the wait cancel the one before
// ("cancelled"). The loopback listener is closed on every path.
QCoro::Task<OAuthResult> signIn(QString providerKey, QString hint);
// Ends the pending sign-in, if any, with "cancelled".
void cancelPending();
bool signInPending();

// A valid access token for the record, refreshed (and the record saved) when it has run out.
QCoro::Task<QString> accessToken(ExtConfig config);

// A form POST to a token endpoint, answered by a JSON object.
QCoro::Task<QJsonObject> post(QUrl endpoint, QList<QPair<QString, QString>> fields);

// PKCE and state: `bytes` random bytes from the system's secure generator, base64url without
// padding; and the S256 challenge of a verifier.
QString randomToken(int bytes);
QString challengeOf(const QString &verifier);

} // namespace ExtOAuth
