#pragma once

#include <QString>

#include <optional>

// The well-known mail providers, recognised by their consumer mail domains.
namespace ExtProviders {

// The provider tag ("gmail", "yandex", …) of a lower-cased mail domain; none for others.
std::optional<QString> forDomain(const QString &domain);

// A provider's published servers for one of its domains, and what its users must do to let a
// mail program in (empty when nothing).
struct Servers
{
    QString tag;
    QString imapHost;
    int imapPort = 993;
    QString imapTls; // "ssl" or "starttls"
    QString smtpHost;
    int smtpPort = 465;
    QString smtpTls;
    QString helpRu;
    QString helpEn;
};

// The servers for a domain (case ignored), from the first provider that lists it.
std::optional<Servers> serversFor(const QString &domain);

} // namespace ExtProviders
