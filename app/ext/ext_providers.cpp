/*
 * Maps a mail domain to fixed server settings for known providers. A static table holds rows, each
 * with a tag, the domains it serves, IMAP and SMTP host, port and TLS mode, and help text in
 * Russian and English. serversFor lower-cases the domain, walks the table in order and copies the
 * first row that lists it into a Servers value. forDomain runs the same lookup and keeps only the
 * tag. The table is built once and only read afterwards.
 */
#include "ext/ext_providers.h"

#include <QStringList>

namespace ExtProviders {

namespace {

// One table row held as plain C strings; serversFor turns it into the QString-based Servers.
struct Provider
{
    const char *tag;
    // Compared whole against the lower-cased input, so a subdomain does not match the domain above
    // it.
    QStringList domains;
    const char *imapHost;
    int imapPort;
    // In every row, "ssl" goes with ports 993 and 465 and "starttls" with 587; the text is copied
    // out unchanged.
    const char *imapTls;
    const char *smtpHost;
    int smtpPort;
    const char *smtpTls;
    // The help texts hold non-Latin characters and arrows, so they are read as UTF-8, unlike the
    // ASCII host and mode fields.
    const char *helpRu;
    const char *helpEn;
};

// Searched in this order; the first provider that lists a domain wins. One provider may have
// several rows when its brands use different servers.
const QList<Provider> &table()
{
    // A function-local static is built on the first call, and the language makes that
    // initialisation thread-safe. Every later call returns a reference to the same list.
    static const QList<Provider> t{
        {"gmail",
         {"gmail.com", "googlemail.com"},
         "imap.gmail.com",
         993,
         "ssl",
         "smtp.gmail.com",
         465,
         "ssl",
         "Включите двухэтапную аутентификацию в аккаунте Google и создайте пароль приложения на "
         "странице myaccount.google.com/apppasswords",
         "Turn on 2-Step Verification in your Google Account and create an app password at "
         "myaccount.google.com/apppasswords"},
        {"yandex",
         {"yandex.ru", "yandex.com", "ya.ru", "yandex.by", "yandex.kz", "yandex.ua", "narod.ru"},
         "imap.yandex.ru",
         993,
         "ssl",
         "smtp.yandex.ru",
         465,
         "ssl",
         "Создайте пароль приложения «Почта» в Яндекс ID → Безопасность и разрешите IMAP в "
         "настройках почты",
         "Create an app password for Mail in Yandex ID → Security and allow IMAP in mail settings"},
        {"mailru",
         {"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru", "mail.ua"},
         "imap.mail.ru",
         993,
         "ssl",
         "smtp.mail.ru",
         465,
         "ssl",
         "Создайте пароль для внешнего приложения: Настройки → Безопасность → Пароли для "
         "внешних приложений",
         "Create a password for external apps: Settings → Security → Passwords for external apps"},
        {"outlook",
         {"outlook.com", "hotmail.com", "live.com", "msn.com", "windowslive.com"},
         "outlook.office365.com",
         993,
         "ssl",
         "smtp.office365.com",
         587,
         "starttls",
         "Microsoft пускает сторонние программы только через вход Microsoft",
         "Microsoft only lets other apps in via Microsoft sign-in"},
        {"icloud",
         {"icloud.com", "me.com", "mac.com"},
         "imap.mail.me.com",
         993,
         "ssl",
         "smtp.mail.me.com",
         587,
         "starttls",
         "Создайте пароль для приложения в разделе «Вход и безопасность» на странице "
         "account.apple.com",
         "Create an app-specific password under Sign-In and Security at account.apple.com"},
        {"rambler",
         {"rambler.ru", "lenta.ru", "autorambler.ru", "myrambler.ru", "ro.ru", "rambler.ua"},
         "imap.rambler.ru",
         993,
         "ssl",
         "smtp.rambler.ru",
         465,
         "ssl",
         "Разрешите доступ по IMAP в настройках Рамблер Почты (Программы)",
         "Allow IMAP access in Rambler Mail settings (Programs)"},
        {"yahoo",
         {"yahoo.com", "ymail.com"},
         "imap.mail.yahoo.com",
         993,
         "ssl",
         "smtp.mail.yahoo.com",
         465,
         "ssl",
         "Создайте пароль приложения в настройках безопасности Yahoo",
         "Create an app password in Yahoo security settings"},
        {"gmx",
         {"gmx.net", "gmx.de", "gmx.com"},
         "imap.gmx.net",
         993,
         "ssl",
         "mail.gmx.net",
         465,
         "ssl",
         "",
         ""},
        {"gmx", {"web.de"}, "imap.web.de", 993, "ssl", "smtp.web.de", 587, "starttls", "", ""},
        {"zoho",
         {"zoho.com", "zohomail.com"},
         "imap.zoho.com",
         993,
         "ssl",
         "smtp.zoho.com",
         465,
         "ssl",
         "",
         ""},
        {"fastmail",
         {"fastmail.com", "fastmail.fm"},
         "imap.fastmail.com",
         993,
         "ssl",
         "smtp.fastmail.com",
         465,
         "ssl",
         "Нужен пароль приложения Fastmail",
         "A Fastmail app password is required"},
    };
    return t;
}

} // namespace

std::optional<QString> forDomain(const QString &domain)
{
    // Delegates to serversFor, so both functions agree on lower-casing and row order; a tag shared
    // by two rows is returned for the domains of either row.
    if (const auto servers = serversFor(domain))
        return servers->tag;
    return std::nullopt;
}

std::optional<Servers> serversFor(const QString &domain)
{
    // Only case is normalised: "Example.COM" matches a row listing "example.com", but a value with
    // surrounding spaces or a trailing dot matches nothing.
    const QString d = domain.toLower();
    for (const Provider &p : table()) {
        if (!p.domains.contains(d))
            continue;
        // Tags, hosts and modes are ASCII, so Latin-1 decoding reads them exactly.
        return Servers{QString::fromLatin1(p.tag),
                       QString::fromLatin1(p.imapHost),
                       p.imapPort,
                       QString::fromLatin1(p.imapTls),
                       QString::fromLatin1(p.smtpHost),
                       p.smtpPort,
                       QString::fromLatin1(p.smtpTls),
                       QString::fromUtf8(p.helpRu),
                       QString::fromUtf8(p.helpEn)};
    }
    // A domain that no row lists gives no value rather than default servers.
    return std::nullopt;
}

} // namespace ExtProviders
