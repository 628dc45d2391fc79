#pragma once

#include <QString>

#include <optional>

// The well-known mail providers, recognised by their consumer mail domains.
namespace ExtProviders {

// The provider tag ("gmail", "yandex", …) of a lower-cased mail domain; none for others.
std::optional<QString> forDomain(const QString &domain);

} // namespace ExtProviders
