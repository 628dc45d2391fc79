// Sending from a direct mailbox: SMTP, the copy in "sent", checking a configuration, and
// unsubscribing from mailing lists.

#include "content/mail_address.h"
#include "core/http.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "ext/ext_mail_run.h"
#include "net/smtp_client.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

using namespace std::chrono_literals;

// The time allowed for each HTTP request made to unsubscribe.
std::chrono::milliseconds ExtMail::unsubscribeLimit = 20s;

// The base time plus sendPer10MB for each 10 MB, rounded up to the millisecond. For example, with
// sendPer10MB at 60000 ms and 25,000,000 bytes, extra = (1.5e12 + 9,999,999) / 1e7 = 150000 ms.
// sendTime(0) gives sendBase alone.
std::chrono::milliseconds ExtMail::Limits::sendTime(qsizetype bytes) const
{
    constexpr qint64 kTenMB = 10'000'000;
    // Rounded up to the millisecond; no overflow below petabytes.
    const qint64 extra = (sendPer10MB.count() * qint64(bytes) + kTenMB - 1) / kTenMB;
    return sendBase + std::chrono::milliseconds(extra);
}

namespace {

// QUIT failures are swallowed: by then the outcome is already known.
QCoro::Task<> quietly(Smtp::Client &client)
{
    try {
        co_await client.quit();
    } catch (const std::exception &) {}
}

// The connection is closed even when LOGOUT fails.
QCoro::Task<> quietLogout(Imap::Connection &c)
{
    try {
        co_await c.logout();
    } catch (const std::exception &) {}
    c.close();
}

Addr sender(const ExtConfig &config, const QString &address)
{
    return Addr{config.displayName, address};
}

// This error is used when no configuration is stored for the mailbox address.
ExtError noConfig()
{
    return ExtError(QStringLiteral("no config"), QStringLiteral("ext_auth"), 401);
}

// The candidates of a List-Unsubscribe header: the addresses in angle brackets, else the
// comma-separated pieces.
QStringList unsubscribeCandidates(const QString &header)
{
    // If any angle-bracketed entry exists, only the bracketed ones count. Otherwise the whole
    // header is split on commas. Empty entries are dropped in both cases.
    QStringList out;
    static const QRegularExpression bracketed(QStringLiteral("<([^>]*)>"));
    for (auto it = bracketed.globalMatch(header); it.hasNext();) {
        const QString c = it.next().captured(1).trimmed();
        if (!c.isEmpty())
            out << c;
    }
    if (!out.isEmpty())
        return out;
    for (const QString &piece : header.split(u',')) {
        if (!piece.trimmed().isEmpty())
            out << piece.trimmed();
    }
    return out;
}

} // namespace

// A "mailto:" link with exactly one valid address and nothing that could make a header or a
// recipient of its own.
struct MailtoLink
{
    QString address;
    QString subject;
    QString body;

    // The caller passes only candidates that start with "mailto:" in any letter case, so the first
    // seven characters are skipped. The address part is percent-decoded and must be a single valid
    // address. Subject and body default to "unsubscribe". The subject is forced onto one line, the
    // body loses CR and turns LF into spaces, and any to, cc or bcc field rejects the whole link.
    static std::optional<MailtoLink> parse(const QString &link)
    {
        const QString rest = link.mid(7); // after "mailto:"
        const qsizetype q = rest.indexOf(u'?');
        const QString to
            = QUrl::fromPercentEncoding(rest.left(q < 0 ? rest.size() : q).toUtf8()).trimmed();
        if (!MailAddresses::isValid(to))
            return std::nullopt;
        MailtoLink m;
        m.address = to;
        m.subject = QStringLiteral("unsubscribe");
        m.body = QStringLiteral("unsubscribe");
        if (q >= 0) {
            const QUrlQuery query(rest.mid(q + 1));
            for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
                const QString k = key.toLower();
                if (k == QLatin1String("subject"))
                    m.subject = MailAddresses::oneLine(value);
                else if (k == QLatin1String("body"))
                    m.body = QString(value).remove(u'\r').replace(u'\n', u' ');
                else if (k == QLatin1String("to") || k == QLatin1String("cc")
                         || k == QLatin1String("bcc"))
                    return std::nullopt; // more recipients than the one of the link
            }
        }
        // A subject emptied by oneLine falls back to the default.
        if (m.subject.isEmpty())
            m.subject = QStringLiteral("unsubscribe");
        return m;
    }
};

// The HELO name is the part of the configured email after its last '@'; without an '@' the whole
// email is used. An empty name becomes "localhost". An SMTP failure while opening is reported as
// the outgoing server being unreachable.
QCoro::Task<std::unique_ptr<Smtp::Client>> ExtMail::smtp(ExtConfig config, QDeadlineTimer deadline)
{
    auto client = std::make_unique<Smtp::Client>();
    Smtp::Client::Options o(ExtRun::connectOptions(config, ExtRun::Server::Smtp, deadline));
    o.heloName = config.email.mid(config.email.lastIndexOf(u'@') + 1).toUtf8();
    if (o.heloName.isEmpty())
        o.heloName = "localhost";
    o.caps = limits.smtpCaps;
    bool opened = false;
    try {
        co_await client->open(o);
        opened = true;
    } catch (const Smtp::Error &) {}
    if (!opened)
        throw ExtRun::unreachable(config, ExtRun::Server::Smtp);
    // OAuth mailboxes sign in with XOAUTH2. Others try PLAIN and fall back to LOGIN only when
    // PLAIN is refused. Any other SMTP failure while signing in is reported as a rejected
    // password, while an ExtError from the token lookup is passed on as it is. QUIT is sent before
    // either error is thrown.
    const QString user = ExtRun::loginName(config);
    bool signedIn = false;
    std::optional<ExtError> tokenRefused;
    try {
        if (config.isOAuth()) {
            const QString token = co_await accessToken(config);
            co_await client->authXOAuth2(user, token);
        } else {
            bool plain = false;
            try {
                co_await client->authPlain(user, config.password);
                plain = true;
            } catch (const Smtp::Error &e) {
                if (e.kind != Smtp::Error::Kind::Refused)
                    throw;
            }
            if (!plain)
                co_await client->authLogin(user, config.password);
        }
        signedIn = true;
    } catch (const Smtp::Error &) {
    } catch (const ExtError &e) {
        tokenRefused = e; // no valid access token: its own message ("connect again")
    }
    if (!signedIn) {
        co_await quietly(*client);
        if (tokenRefused)
            throw *tokenRefused;
        throw ExtError(
            ruEn("Сервер отправки не принял пароль", "The outgoing server rejected the password"),
            QStringLiteral("ext_auth"), 401);
    }
    co_return client;
}

// Checks IMAP first, by opening, listing top-level folders and logging out before any LIST failure
// is rethrown. It then signs in to SMTP with the base send time as its deadline, and quits.
QCoro::Task<> ExtMail::verify(ExtConfig config)
{
    std::unique_ptr<Imap::Connection> c = co_await open(config);
    std::optional<Imap::Error> listFailure;
    try {
        co_await c->list(QStringLiteral("%"));
    } catch (const Imap::Error &e) {
        listFailure = e;
    }
    co_await quietLogout(*c);
    if (listFailure)
        throw *listFailure;
    std::unique_ptr<Smtp::Client> s = co_await smtp(config, QDeadlineTimer(limits.sendTime(0)));
    co_await quietly(*s);
}

QCoro::Task<QString> ExtMail::send(OutgoingMail mail)
{
    // The configuration is loaded on each send.
    const std::optional<ExtConfig> config = co_await ExtConfig::load(m_address);
    if (!config)
        throw noConfig();
    QList<QByteArray> recipients;
    // Every To and Cc recipient must be a valid address, with no control characters in the display
    // name; a single bad recipient rejects the whole send.
    for (const Addr &a : mail.to + mail.cc) {
        // A line break in a typed recipient is refused rather than guessed at.
        if (!MailAddresses::isValid(a.email) || MailAddresses::hasControls(a.name))
            throw ExtError(ruEn("Неверный адрес: ", "Invalid address: ") + a.email,
                           QStringLiteral("bad_request"), 400);
        recipients << a.email.toUtf8();
    }
    if (recipients.isEmpty())
        throw ExtError(ruEn("Нет получателей", "No recipients"), QStringLiteral("bad_request"),
                       400);
    if (!MailAddresses::isValid(mail.from.email))
        throw ExtError(ruEn("Неверный адрес: ", "Invalid address: ") + mail.from.email,
                       QStringLiteral("bad_request"), 400);
    // The MIME message is built before connecting, so an unreadable attachment fails without any
    // server traffic.
    QByteArray message;
    try {
        message = buildMailMime(mail);
    } catch (const MailMimeError &e) {
        throw ExtError(ruEn("Не удалось прочитать файл: ", "Could not read the file: ") + e.file,
                       QStringLiteral("attachment_unreadable"), 400);
    }

    // One deadline for the whole exchange, connecting and QUIT included, in proportion to the
    // message: a server that trickles its replies or takes the message at a crawl is given up
    // on like one that cannot be reached.
    std::unique_ptr<Smtp::Client> client
        = co_await smtp(*config, QDeadlineTimer(limits.sendTime(message.size())));
    // A Refused or Protocol error means the server answered, and it is reported with the server's
    // text as 502. Any other SMTP error means the connection failed, and it is reported as
    // unreachable.
    std::optional<QString> refused;
    std::optional<Smtp::Error> broken;
    try {
        co_await client->send(mail.from.email.toUtf8(), recipients, message);
    } catch (const Smtp::Error &e) {
        if (e.kind == Smtp::Error::Kind::Refused || e.kind == Smtp::Error::Kind::Protocol)
            refused = e.message;
        else
            broken = e;
    }
    // QUIT is always attempted before a failure is reported.
    co_await quietly(*client);
    if (refused)
        throw ExtError(ruEn("Сервер не принял письмо: ", "The server rejected the message: ")
                           + *refused,
                       QStringLiteral("smtp"), 502);
    // The connection broke or timed out on the way.
    if (broken)
        throw ExtRun::unreachable(*config, ExtRun::Server::Smtp);

    // The provider files its own copy of what goes through its servers.
    if (config->provider != QLatin1String("gmail")
        && config->provider != QLatin1String("outlook")) {
        try {
            co_await append(QStringLiteral("sent"), message, "(\\Seen)");
        } catch (const std::exception &) {}
    }
    co_return ruEn("Письмо отправлено", "Message sent");
}

// The message is fetched without marking it seen. A one-click POST is used when both an https
// candidate and a "one-click" List-Unsubscribe-Post header exist. A failed POST goes straight to
// the final error, without trying mailto. Otherwise a valid mailto link is sent, and failing that
// the https link is fetched with GET.
QCoro::Task<QString> ExtMail::unsubscribe(QString slug, Imap::Uid uid)
{
    const Full full = co_await fetchMime(slug, uid, false);
    const QString header = QString::fromUtf8(full.mime.header("List-Unsubscribe")).trimmed();
    const QString post = QString::fromUtf8(full.mime.header("List-Unsubscribe-Post")).toLower();
    QString https;
    QString mailto;
    // Only the first https candidate and the first mailto candidate are kept, matched without
    // regard to letter case.
    for (const QString &c : unsubscribeCandidates(header)) {
        const QString lower = c.toLower();
        if (https.isEmpty() && lower.startsWith(QLatin1String("https://")))
            https = c;
        if (mailto.isEmpty() && lower.startsWith(QLatin1String("mailto:")))
            mailto = c;
    }
    if (!https.isEmpty() && post.contains(QLatin1String("one-click"))) {
        QNetworkRequest request{QUrl(https)};
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/x-www-form-urlencoded"));
        const Http::Response r
            = co_await Http::send(request, "POST", "List-Unsubscribe=One-Click", unsubscribeLimit);
        // Any status below 400 counts as success.
        if (r.status < 400)
            co_return ruEn("Вы отписаны", "Unsubscribed");
    } else {
        // A mail link that names more than one address, or other headers, is not used.
        const std::optional<MailtoLink> link
            = mailto.isEmpty() ? std::nullopt : MailtoLink::parse(mailto);
        if (link) {
            const std::optional<ExtConfig> config = co_await ExtConfig::load(m_address);
            if (!config)
                throw noConfig();
            OutgoingMail mail;
            mail.from = sender(*config, m_address);
            // The unsubscribe mail goes through send(), so it gets the same validation and, for
            // providers other than gmail and outlook, the copy in "sent".
            mail.to = Addr::parseList(link->address);
            mail.subject = link->subject;
            mail.body.text = link->body;
            co_await send(mail);
            co_return ruEn("Письмо-отписка отправлено", "Unsubscribe email sent");
        }
        if (!https.isEmpty()) {
            const Http::Response r
                = co_await Http::send(QNetworkRequest(QUrl(https)), "GET", {}, unsubscribeLimit);
            if (r.status < 400)
                co_return ruEn("Вы отписаны", "Unsubscribed");
        }
    }
    throw ExtError(ruEn("Не удалось отписаться", "Could not unsubscribe"),
                   QStringLiteral("unsubscribe_failed"), 502);
}
