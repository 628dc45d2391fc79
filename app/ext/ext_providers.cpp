#include "ext/ext_providers.h"

#include <QStringList>

namespace ExtProviders {

namespace {

struct Provider
{
    const char *tag;
    QStringList domains;
};

const QList<Provider> &table()
{
    static const QList<Provider> t{
        {"gmail", {"gmail.com", "googlemail.com"}},
        {"yandex",
         {"yandex.ru", "yandex.com", "ya.ru", "yandex.by", "yandex.kz", "yandex.ua", "narod.ru"}},
        {"mailru", {"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru", "mail.ua"}},
        {"outlook", {"outlook.com", "hotmail.com", "live.com", "msn.com", "windowslive.com"}},
        {"icloud", {"icloud.com", "me.com", "mac.com"}},
        {"rambler",
         {"rambler.ru", "lenta.ru", "autorambler.ru", "myrambler.ru", "ro.ru", "rambler.ua"}},
        {"yahoo", {"yahoo.com", "ymail.com"}},
        {"gmx", {"gmx.net", "gmx.de", "gmx.com", "web.de"}},
        {"zoho", {"zoho.com", "zohomail.com"}},
        {"fastmail", {"fastmail.com", "fastmail.fm"}},
    };
    return t;
}

} // namespace

std::optional<QString> forDomain(const QString &domain)
{
    const QString d = domain.toLower();
    for (const Provider &p : table())
        if (p.domains.contains(d))
            return QString::fromLatin1(p.tag);
    return std::nullopt;
}

} // namespace ExtProviders
