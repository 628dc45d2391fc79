/*
 * Finds the servers of a direct mailbox from its address. detect tries the built-in provider table
 * first, which needs no network. Otherwise ispdb asks the domain's own autoconfiguration file and
 * then the public database, each through askSource, and parseAutoconfig reads the reply into an
 * IMAP and an outgoing endpoint. When both sources fail, detect returns the first guessed host of
 * each side with found left false. Network lookups run only for domains that pass isHostName,
 * bounded by the waits in limits() and a size cap; loginNames and the guess lists supply the
 * probe's candidates.
 */
#include "ext/ext_detect.h"

#include "content/charsets.h"
#include "core/http.h"
#include "core/l10n_system.h"
#include "ext/ext_providers.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#ifndef TERVAN_ISPDB_BASE
#define TERVAN_ISPDB_BASE "https://autoconfig.thunderbird.net"
#endif

namespace ExtDetect {

namespace {

// Autoconfiguration documents are a few kilobytes; a larger reply is no such document.
constexpr qint64 kMaxDocument = qint64(1) << 20;

const QString kSsl = QStringLiteral("ssl");
const QString kStartTls = QStringLiteral("starttls");

QString domainOf(const QString &email)
{
    // Everything after the last '@', lower-cased; an address without '@' gives the whole string,
    // since -1 + 1 is 0.
    return email.mid(email.lastIndexOf(QLatin1Char('@')) + 1).toLower();
}

// True for a domain that can stand in a host name (international names by their ASCII form):
// only then are its autoconfiguration sources asked.
bool isHostName(const QString &domain)
{
    // Each dot-separated ASCII label must be 1 to 63 letters, digits or hyphens, not starting or
    // ending with a hyphen, and there must be at least two labels: "example.org" passes, while
    // "localhost" and "-a.org" do not.
    const QByteArray ace = QUrl::toAce(domain);
    static const QRegularExpression label(QStringLiteral("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (ace.isEmpty() || ace.size() > 240)
        return false;
    const QStringList labels = QString::fromLatin1(ace).split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &l : labels)
        if (!label.match(l).hasMatch())
            return false;
    return true;
}

QString ispdbBase()
{
    // The environment variable replaces the build's base. Trailing slashes are stripped so that
    // appending "/v1.1/" leaves a single slash; a base ending in "//" loses both.
    QString base = qEnvironmentVariable("TERVAN_ISPDB");
    if (base.isEmpty())
        base = QStringLiteral(TERVAN_ISPDB_BASE);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// The charset parameter of a Content-Type value, without quotes; empty when none.
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        // Parameters are matched by name ignoring case and must carry a value: text/xml;
        // Charset="UTF-8" gives UTF-8, while a bare "charset=" is skipped.
        if (p.size() > 8 && p.left(8).toLower() == "charset=") {
            QByteArray value = p.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// The endpoint that a server element describes; none when its host is empty or its port 0.
std::optional<Endpoint> readServer(QXmlStreamReader &xml, const QString &domain)
{
    Endpoint e;
    // Reads the children of the current server element up to its end tag, so the caller's reader
    // continues after it; unknown children are skipped whole.
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == QLatin1String("hostname")) {
            e.host = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            // The document may name hosts relative to the mail domain through this placeholder.
            e.host.replace(QLatin1String("%EMAILDOMAIN%"), domain);
        } else if (name == QLatin1String("port")) {
            bool ok = false;
            const int port
                = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            // A non-numeric port, or one outside 1..65535, becomes 0, which rejects the endpoint
            // below.
            e.port = ok && port > 0 && port <= 65535 ? port : 0;
        } else if (name == QLatin1String("socketType")) {
            const QString type = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            // Only "SSL", in any case, means TLS from the start; every other socket type is taken
            // as STARTTLS, as is a missing one below.
            e.tls = type.compare(QLatin1String("SSL"), Qt::CaseInsensitive) == 0 ? kSsl : kStartTls;
        } else {
            xml.skipCurrentElement();
        }
    }
    if (e.host.isEmpty() || e.port == 0)
        return std::nullopt;
    if (e.tls.isEmpty())
        e.tls = kStartTls;
    return e;
}

// One autoconfiguration source: its endpoints, or none on any failure.
QCoro::Task<std::optional<std::pair<Endpoint, Endpoint>>> askSource(QUrl url, QString domain)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "TervanQZT-autoconfig");
    // Only a 200 of the address asked counts: a redirect is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    try {
        const Http::Response r
            = co_await Http::send(request, "GET", {}, limits().autoconfig, kMaxDocument);
        // Anything but a complete 200 reply counts as no answer.
        if (r.status != 200 || !r.complete)
            co_return std::nullopt;
        co_return parseAutoconfig(r.body, r.contentType, domain);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// The domain's own autoconfiguration file, then the public database.
QCoro::Task<std::optional<std::pair<Endpoint, Endpoint>>> ispdb(QString domain)
{
    // An address whose domain cannot be a host name causes no network request.
    if (!isHostName(domain))
        co_return std::nullopt;
    const QString ace = QString::fromLatin1(QUrl::toAce(domain));
    QUrl own;
    own.setScheme(QStringLiteral("https"));
    // Both URLs use the ASCII form of an international domain.
    own.setHost(QStringLiteral("autoconfig.") + ace);
    own.setPath(QStringLiteral("/mail/config-v1.1.xml"));
    if (auto found = co_await askSource(own, domain))
        co_return found;
    const QUrl database(ispdbBase() + QStringLiteral("/v1.1/") + ace);
    // An environment base that yields no valid URL ends the lookup with none.
    if (!database.isValid())
        co_return std::nullopt;
    co_return co_await askSource(database, domain);
}

} // namespace

Limits &limits()
{
    static Limits l;
    return l;
}

QJsonObject Detected::toJson() const
{
    QJsonObject o;
    // ok is true in every serialized result.
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("provider"), provider);
    o.insert(QStringLiteral("imap_host"), imap.host);
    o.insert(QStringLiteral("imap_port"), imap.port);
    o.insert(QStringLiteral("imap_tls"), imap.tls);
    o.insert(QStringLiteral("smtp_host"), smtp.host);
    o.insert(QStringLiteral("smtp_port"), smtp.port);
    o.insert(QStringLiteral("smtp_tls"), smtp.tls);
    o.insert(QStringLiteral("help"), help);
    o.insert(QStringLiteral("found"), found);
    return o;
}

std::optional<QString> providerForDomain(const QString &domain)
{
    return ExtProviders::forDomain(domain);
}

std::optional<std::pair<Endpoint, Endpoint>>
parseAutoconfig(const QByteArray &body, const QByteArray &contentType, const QString &domain)
{
    QXmlStreamReader xml;
    const QByteArray charset = charsetOf(contentType);
    std::optional<QString> text;
    // When a charset named in the Content-Type decodes the body, that text is parsed; otherwise
    // the raw bytes are handed to the reader.
    if (!charset.isEmpty())
        text = Charsets::decodeStrict(body, charset);
    if (text)
        xml.addData(*text);
    else
        xml.addData(body); // by the document's own declaration, else UTF-8
    std::optional<Endpoint> incoming, outgoing;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("incomingServer")) {
            // readServer runs for every server element, IMAP or not, so that its children are
            // consumed; only IMAP ones may fill incoming.
            const bool imap
                = xml.attributes().value(QLatin1String("type")) == QLatin1String("imap");
            const auto server = readServer(xml, domain);
            // The first server that yields an endpoint wins; an element that yields none leaves
            // the slot open for a later one.
            if (imap && !incoming)
                incoming = server;
        } else if (name == QLatin1String("outgoingServer")) {
            const auto server = readServer(xml, domain);
            if (!outgoing)
                outgoing = server;
        }
    }
    // A parse error voids the result even if both servers were already read.
    if (xml.hasError() || !incoming || !outgoing)
        return std::nullopt;
    return std::pair{*incoming, *outgoing};
}

QList<Endpoint> imapGuesses(const QString &domain)
{
    QList<Endpoint> list;
    // For example.org this gives imap.example.org, mail.example.org, then example.org itself, each
    // on 993 with SSL before 143 with STARTTLS: six endpoints in all.
    for (const QString &host :
         {QStringLiteral("imap.") + domain, QStringLiteral("mail.") + domain, domain})
        list << Endpoint{host, 993, kSsl} << Endpoint{host, 143, kStartTls};
    return list;
}

QList<Endpoint> smtpGuesses(const QString &domain)
{
    QList<Endpoint> list;
    // The same order of hosts, each on 465 with SSL before 587 with STARTTLS.
    for (const QString &host :
         {QStringLiteral("smtp.") + domain, QStringLiteral("mail.") + domain, domain})
        list << Endpoint{host, 465, kSsl} << Endpoint{host, 587, kStartTls};
    return list;
}

QStringList loginNames(const QString &email, const QString &given, bool found)
{
    // A given login is tried alone.
    if (!given.isEmpty())
        return {given};
    QStringList names{email};
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (!found && at > 0)
        names << email.left(at);
    return names;
}

std::optional<Detected> fromTable(const QString &email)
{
    const auto servers = ExtProviders::serversFor(domainOf(email));
    if (!servers)
        return std::nullopt;
    Detected d;
    d.provider = servers->tag;
    d.imap = {servers->imapHost, servers->imapPort, servers->imapTls};
    d.smtp = {servers->smtpHost, servers->smtpPort, servers->smtpTls};
    // The help text follows the system's language.
    d.help = systemIsRussian() ? servers->helpRu : servers->helpEn;
    d.found = true;
    return d;
}

QCoro::Task<Detected> detect(QString email)
{
    // The table needs no network and takes precedence over any autoconfiguration source.
    if (std::optional<Detected> known = fromTable(email))
        co_return *known;
    const QString domain = domainOf(email);
    Detected d;
    d.provider = QStringLiteral("imap");
    if (const auto found = co_await ispdb(domain)) {
        d.imap = found->first;
        d.smtp = found->second;
        d.found = true;
        co_return d;
    }
    // When no source answers, the first guess of each side is reported and found stays false.
    d.imap = imapGuesses(domain).first();
    d.smtp = smtpGuesses(domain).first();
    co_return d;
}

} // namespace ExtDetect
