#include "net/smtp_client.h"

#include "net/socket_wait.h"
#include "net/tls_trust.h"

#include <QCoroSignal>
#include <QSslConfiguration>
#include <QTimer>

namespace Smtp {

Client::Client(QObject *parent) : QObject(parent) {}
Client::~Client() = default;

bool Client::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void Client::fail(Error::Kind kind, const QString &message, int code)
{
    m_socket.abort();
    m_reader.clear();
    throw Error(kind, message, code);
}

void Client::write(const QByteArray &bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        fail(Error::Kind::Network, QStringLiteral("could not write to the server"));
}

QCoro::Task<Reply> Client::nextReply()
{
    for (;;) {
        std::optional<Reply> ready = m_reader.next();
        if (ready) {
            Reply r = std::move(*ready);
            co_return r;
        }
        if (m_socket.bytesAvailable() == 0) {
            const SocketWait::Woke why = co_await SocketWait::until(m_socket, &QIODevice::readyRead,
                                                                    m_options.responseTimeout);
            if (why == SocketWait::Woke::Timeout)
                fail(Error::Kind::Timeout, QStringLiteral("no answer from %1").arg(m_options.host));
            if (why == SocketWait::Woke::Closed && m_socket.bytesAvailable() == 0)
                fail(Error::Kind::Network,
                     QStringLiteral("%1 closed the connection").arg(m_options.host));
        }
        m_reader.feed(m_socket.readAll());
    }
}

QCoro::Task<Reply> Client::command(QByteArray line, int expected, bool secret)
{
    Q_UNUSED(secret) // commands are not logged; the flag keeps secrets out of any future log
    write(line + "\r\n");
    Reply reply = co_await nextReply();
    if (reply.code != expected)
        throw Error(Error::Kind::Refused, reply.text(), reply.code);
    co_return reply;
}

QCoro::Task<> Client::ehlo()
{
    write("EHLO " + m_options.heloName + "\r\n");
    Reply reply = co_await nextReply();
    m_extensions.clear();
    m_auth.clear();
    m_sizeLimit = 0;
    if (reply.code != 250) {
        // An old server: HELO, and no extensions.
        co_await command("HELO " + m_options.heloName, 250);
        co_return;
    }
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        const QList<QByteArray> words = reply.lines.at(i).simplified().toUpper().split(' ');
        if (words.isEmpty() || words.first().isEmpty())
            continue;
        m_extensions.insert(words.first());
        if (words.first() == "AUTH")
            for (qsizetype k = 1; k < words.size(); ++k)
                m_auth.insert(words.at(k));
        if (words.first() == "SIZE" && words.size() > 1)
            m_sizeLimit = words.at(1).toULongLong();
    }
}

QCoro::Task<> Client::open(Options options)
{
    TlsTrust::addExtraAuthorities();
    // The socket took the default configuration when it was made; take it again with the
    // extra authorities in it.
    m_socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    m_socket.abort();
    m_reader.clear();
    m_options = options;
    SocketWait::Woke why = SocketWait::Woke::Timeout;
    if (options.security == Security::Tls) {
        m_socket.connectToHostEncrypted(options.host, options.port);
        why = co_await SocketWait::until(m_socket, &QSslSocket::encrypted, options.connectTimeout);
    } else {
        m_socket.connectToHost(options.host, options.port);
        why = co_await SocketWait::until(m_socket, &QAbstractSocket::connected,
                                         options.connectTimeout);
    }
    if (why != SocketWait::Woke::Ready) {
        const bool tls = m_socket.error() == QAbstractSocket::SslHandshakeFailedError;
        fail(why == SocketWait::Woke::Timeout ? Error::Kind::Timeout
                 : tls                        ? Error::Kind::Tls
                                              : Error::Kind::Network,
             QStringLiteral("could not connect to %1: %2")
                 .arg(options.host, m_socket.errorString()));
    }
    const Reply greeting = co_await nextReply();
    if (greeting.code != 220)
        fail(Error::Kind::Refused, greeting.text(), greeting.code);
    co_await ehlo();
    if (options.security == Security::StartTls) {
        if (!hasExtension("STARTTLS"))
            fail(Error::Kind::NoStartTls,
                 QStringLiteral("%1 does not offer STARTTLS").arg(options.host));
        co_await command("STARTTLS", 220);
        // Nothing the server sent before the handshake may be read as a reply.
        m_reader.clear();
        m_socket.readAll();
        m_socket.startClientEncryption();
        why = co_await SocketWait::until(m_socket, &QSslSocket::encrypted, options.connectTimeout);
        if (why != SocketWait::Woke::Ready)
            fail(
                why == SocketWait::Woke::Timeout ? Error::Kind::Timeout : Error::Kind::Tls,
                QStringLiteral("TLS with %1 failed: %2").arg(options.host, m_socket.errorString()));
        co_await ehlo(); // the extensions may change under TLS
    }
}

QCoro::Task<> Client::authPlain(QString user, QString password)
{
    QByteArray credentials;
    credentials.append('\0').append(user.toUtf8()).append('\0').append(password.toUtf8());
    co_await command("AUTH PLAIN " + credentials.toBase64(), 235, true);
}

QCoro::Task<> Client::authLogin(QString user, QString password)
{
    co_await command("AUTH LOGIN", 334);
    co_await command(user.toUtf8().toBase64(), 334, true);
    co_await command(password.toUtf8().toBase64(), 235, true);
}

QCoro::Task<> Client::authXOAuth2(QString user, QString accessToken)
{
    const QByteArray response = "user=" + user.toUtf8()
        + "\x01"
          "auth=Bearer "
        + accessToken.toUtf8() + "\x01\x01";
    write("AUTH XOAUTH2 " + response.toBase64() + "\r\n");
    Reply reply = co_await nextReply();
    if (reply.code == 334) {
        // The error comes as a challenge; an empty answer brings the final reply.
        write("\r\n");
        reply = co_await nextReply();
    }
    if (reply.code != 235)
        throw Error(Error::Kind::Refused, reply.text(), reply.code);
}

void Client::checkAddress(const QByteArray &address)
{
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '<' || c == '>')
            throw Error(
                Error::Kind::Refused,
                QStringLiteral("not a mail address: %1").arg(QString::fromUtf8(address.left(80))));
    }
}

QByteArray Client::dataBytes(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 50 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    return out;
}

QCoro::Task<> Client::send(QByteArray from, QList<QByteArray> recipients, QByteArray message)
{
    checkAddress(from);
    for (const QByteArray &r : std::as_const(recipients))
        checkAddress(r);
    if (recipients.isEmpty())
        throw Error(Error::Kind::Refused, QStringLiteral("no recipients"));
    QByteArray mail = "MAIL FROM:<" + from + ">";
    if (hasExtension("SIZE"))
        mail += " SIZE=" + QByteArray::number(message.size());
    if (hasExtension("8BITMIME"))
        mail += " BODY=8BITMIME";
    bool ascii = true;
    for (const QByteArray &a : recipients + QList<QByteArray>{from})
        for (char c : a)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        if (!hasExtension("SMTPUTF8"))
            throw Error(Error::Kind::Refused,
                        QStringLiteral("the server cannot take addresses outside ASCII"));
        mail += " SMTPUTF8";
    }
    co_await command(mail, 250);
    for (const QByteArray &r : std::as_const(recipients)) {
        write("RCPT TO:<" + r + ">\r\n");
        const Reply reply = co_await nextReply();
        if (reply.code != 250 && reply.code != 251)
            throw Error(Error::Kind::Refused, reply.text(), reply.code);
    }
    co_await command("DATA", 354);
    write(dataBytes(message));
    const SocketWait::Woke drained = co_await SocketWait::drained(m_socket, m_options.writeTimeout);
    if (drained == SocketWait::Woke::Timeout)
        fail(Error::Kind::Timeout,
             QStringLiteral("%1 does not take the message").arg(m_options.host));
    if (drained == SocketWait::Woke::Closed)
        fail(Error::Kind::Network, QStringLiteral("%1 closed the connection").arg(m_options.host));
    const Reply done = co_await nextReply();
    if (done.code != 250)
        throw Error(Error::Kind::Refused, done.text(), done.code);
}

QCoro::Task<> Client::quit()
{
    try {
        co_await command("QUIT", 221);
    } catch (const Error &) {}
    m_socket.disconnectFromHost();
}

} // namespace Smtp
