#pragma once

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

// What the sign-in screens ask of the direct mailbox engine, which they cannot include.
namespace SigninLinks {

// The detected settings of an address, as {"provider", "imap_host", "imap_port", "imap_tls",
// "smtp_host", "smtp_port", "smtp_tls", "help", "found"}; never fails.
QCoro::Task<QJsonObject> detect(QString email);

// Whether this build has an OAuth client for the provider ("google", "microsoft").
bool oauthAvailable(const QString &provider);

// Ends the OAuth sign-in waiting for the browser, if any: it fails with "cancelled" and its
// loopback port is free again.
void cancelOAuth();

} // namespace SigninLinks
