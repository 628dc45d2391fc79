/*
 * Drives one SMTP submission over a QSslSocket. open connects, reads the greeting, sends EHLO, and
 * may upgrade with STARTTLS. The auth methods and send then exchange command lines, each answered
 * by a reply that ReplyReader cuts from the incoming bytes. Every wait is limited three ways
 * through within: a per-wait time-out, a per-reply due time, and the outer deadline from
 * setDeadline. Failures through fail abort the socket and clear the reader before throwing. A
 * reply with the wrong code is thrown directly and leaves the connection open.
 */
#include "net/smtp_client.h"

#include "net/host_map.h"
#include "net/socket_wait.h"
#include "net/tls_trust.h"

#include <QCoroSignal>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

namespace Smtp {

Client::Client(QObject *parent) : QObject(parent) {}
Client::~Client() = default;

bool Client::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void Client::fail(Error::Kind kind, const QString &message, int code)
{
    // Aborting and clearing first means a caller that catches the error finds no stale bytes or
    // half reply, and it must open again before any other command.
    m_socket.abort();
    m_reader.clear();
    throw Error(kind, message, code);
}

void Client::write(const QByteArray &bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        fail(Error::Kind::Network, QStringLiteral("could not write to the server"));
}

std::chrono::milliseconds Client::within(std::chrono::milliseconds most, QDeadlineTimer due) const
{
    // The earlier of the two limits applies. With 30000 ms allowed and 1200.3 ms left, the result
    // rounds up to 1201 ms. Once expired, it is 0, which callers take as a time-out without
    // waiting.
    const QDeadlineTimer limit = std::min(due, m_options.deadline);
    if (limit.isForever())
        return most;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit.remainingTimeAsDuration());
    return std::clamp(left, std::chrono::milliseconds(0), most);
}

QCoro::Task<> Client::sent()
{
    while (m_socket.bytesToWrite() > 0) {
        // No due time is given, so only the write time-out and the outer deadline bound each
        // stall; any progress starts a new wait.
        const auto wait = within(m_options.writeTimeout);
        const Woke woke = wait.count() > 0
            ? co_await SocketWait::until(m_socket, &QIODevice::bytesWritten, wait)
            : Woke::Timeout;
        if (woke == Woke::Timeout)
            fail(Error::Kind::Timeout,
                 QStringLiteral("%1 does not take the message").arg(m_options.host));
        if (woke == Woke::Closed)
            fail(Error::Kind::Network,
                 QStringLiteral("%1 closed the connection").arg(m_options.host));
    }
}

QCoro::Task<Reply> Client::nextReply(QDeadlineTimer due)
{
    const QDeadlineTimer limit = std::min(due, m_options.deadline);
    for (;;) {
        // A server that keeps sending must still finish in time: checked before every read,
        // not only when the connection falls silent.
        if (limit.hasExpired())
            fail(Error::Kind::Timeout,
                 QStringLiteral("%1 did not finish its reply in time").arg(m_options.host));
        std::optional<Reply> ready;
        try {
            // The buffer may already hold a whole further reply from the last readAll, so the
            // reader is asked before any wait.
            ready = m_reader.next();
        } catch (const Error &e) {
            // Rethrown through fail so a protocol error also drops the connection.
            fail(e.kind, e.message);
        }
        if (ready) {
            Reply r = std::move(*ready);
            co_return r;
        }
        if (m_socket.bytesAvailable() == 0) {
            // A connection that ended mid-reply sends nothing more: no waiting for it.
            if (!isOpen())
                fail(Error::Kind::Network,
                     QStringLiteral("%1 closed the connection").arg(m_options.host));
            const auto wait = within(m_options.responseTimeout, limit);
            // A wait cut short by the deadline that ends in a time-out is the deadline's,
            // however the timer rounded.
            const bool toTheDeadline = wait < m_options.responseTimeout;
            const Woke why = wait.count() > 0
                ? co_await SocketWait::until(m_socket, &QIODevice::readyRead, wait)
                : Woke::Timeout;
            if (why == Woke::Timeout && (toTheDeadline || limit.hasExpired()))
                fail(Error::Kind::Timeout,
                     QStringLiteral("%1 did not finish its reply in time").arg(m_options.host));
            if (why == Woke::Timeout)
                fail(Error::Kind::Timeout, QStringLiteral("no answer from %1").arg(m_options.host));
            // A close with bytes still unread falls through, so those bytes are fed and read
            // before the closed connection is reported.
            if (why == Woke::Closed && m_socket.bytesAvailable() == 0)
                fail(Error::Kind::Network,
                     QStringLiteral("%1 closed the connection").arg(m_options.host));
        }
        m_reader.feed(m_socket.readAll());
    }
}

QCoro::Task<Reply> Client::exchange(QByteArray line)
{
    // The due time starts before the write, so the command time-out covers the whole exchange.
    const QDeadlineTimer due(m_options.commandTimeout);
    // The command and its line end in one write: one segment on the wire.
    write(line + "\r\n");
    co_return co_await nextReply(due);
}

QCoro::Task<Reply> Client::command(QByteArray line, int expected, bool secret)
{
    Q_UNUSED(secret) // commands are not logged; the flag keeps secrets out of any future log
    Reply reply = co_await exchange(std::move(line));
    // Thrown directly, not through fail: the connection stays open for another command.
    if (reply.code != expected)
        throw Error(Error::Kind::Refused, reply.text(), reply.code);
    co_return reply;
}

QCoro::Task<> Client::ehlo()
{
    Reply reply = co_await exchange("EHLO " + m_options.heloName);
    // Reset on every call, so extensions from before STARTTLS do not outlive the handshake, and a
    // HELO server is left with none.
    m_extensions.clear();
    m_auth.clear();
    m_sizeLimit = 0;
    if (reply.code != 250) {
        // An old server: HELO, and no extensions.
        co_await command("HELO " + m_options.heloName, 250);
        co_return;
    }
    // The first line holds the server's greeting text, not an extension. Keywords are upper-cased
    // to match hasExtension. A SIZE value that is not a number gives 0.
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
    // Drops any earlier connection so that one Client can be opened again.
    m_socket.abort();
    m_options = options;
    // A fresh reader with this connection's caps, so no bytes from an earlier one remain.
    m_reader = ReplyReader(options.caps);
    Woke why = Woke::Timeout;
    if (options.security == Security::Tls) {
        HostMap::connect(m_socket, options.host, options.port, true);
        why = co_await SocketWait::until(m_socket, &QSslSocket::encrypted,
                                         within(options.connectTimeout));
    } else {
        HostMap::connect(m_socket, options.host, options.port, false);
        why = co_await SocketWait::until(m_socket, &QAbstractSocket::connected,
                                         within(options.connectTimeout));
    }
    if (why != Woke::Ready) {
        // A failed TLS handshake on an implicit-TLS port is told apart from other network errors.
        const bool tls = m_socket.error() == QAbstractSocket::SslHandshakeFailedError;
        fail(why == Woke::Timeout ? Error::Kind::Timeout
                 : tls            ? Error::Kind::Tls
                                  : Error::Kind::Network,
             QStringLiteral("could not connect to %1: %2")
                 .arg(options.host, m_socket.errorString()));
    }
    // Commands are small and each awaits its reply: no waiting to fill a segment.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The greeting, whole within the response time-out: a server that trickles it or sends
    // continuation lines without end is not waited for beyond that.
    const Reply greeting = co_await nextReply(QDeadlineTimer(options.responseTimeout));
    if (greeting.code != 220)
        fail(Error::Kind::Refused, greeting.text(), greeting.code);
    co_await ehlo();
    if (options.security == Security::StartTls) {
        // A HELO server has no extensions, so it ends here too and nothing further is sent without
        // TLS.
        if (!hasExtension("STARTTLS"))
            fail(Error::Kind::NoStartTls,
                 QStringLiteral("%1 does not offer STARTTLS").arg(options.host));
        co_await command("STARTTLS", 220);
        // Nothing the server sent before the handshake may be read as a reply.
        m_reader.clear();
        m_socket.readAll();
        m_socket.startClientEncryption();
        why = co_await SocketWait::until(m_socket, &QSslSocket::encrypted,
                                         within(options.connectTimeout));
        if (why != Woke::Ready)
            fail(
                why == Woke::Timeout ? Error::Kind::Timeout : Error::Kind::Tls,
                QStringLiteral("TLS with %1 failed: %2").arg(options.host, m_socket.errorString()));
        co_await ehlo(); // the extensions may change under TLS
    }
}

QCoro::Task<> Client::authPlain(QString user, QString password)
{
    QByteArray credentials;
    // The SASL PLAIN message: an empty authorization identity, then user and password, each
    // preceded by a NUL.
    credentials.append('\0').append(user.toUtf8()).append('\0').append(password.toUtf8());
    co_await command("AUTH PLAIN " + credentials.toBase64(), 235, true);
}

QCoro::Task<> Client::authLogin(QString user, QString password)
{
    // The server asks for the user, then the password, each with a 334 challenge; a wrong code at
    // any step ends with Refused.
    co_await command("AUTH LOGIN", 334);
    co_await command(user.toUtf8().toBase64(), 334, true);
    co_await command(password.toUtf8().toBase64(), 235, true);
}

QCoro::Task<> Client::authXOAuth2(QString user, QString accessToken)
{
    // The XOAUTH2 initial response: the fields are separated by 0x01 and ended by two of them.
    const QByteArray response = "user=" + user.toUtf8()
        + "\x01"
          "auth=Bearer "
        + accessToken.toUtf8() + "\x01\x01";
    Reply reply = co_await exchange("AUTH XOAUTH2 " + response.toBase64());
    if (reply.code == 334) {
        // The error comes as a challenge; an empty answer brings the final reply.
        reply = co_await exchange(QByteArray());
    }
    if (reply.code != 235)
        throw Error(Error::Kind::Refused, reply.text(), reply.code);
}

void Client::checkAddress(const QByteArray &address)
{
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // Spaces, control bytes such as CR and LF, DEL and angle brackets could end or change the
        // MAIL or RCPT line, so they are refused. The error is thrown before anything is sent, and
        // the connection is left as it was.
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
            // CR LF, a lone CR and a lone LF each become one CR LF. So "a\n.b" becomes
            // "a\r\n..b\r\n.\r\n", and "\r\r\n" gives two line ends.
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
    // A message not ending in a line end gets one, so the final dot stands on its own line.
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
    // From and recipients are all scanned: one byte of 0x80 or above needs SMTPUTF8, or the send
    // is refused before MAIL.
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
        const Reply reply = co_await exchange("RCPT TO:<" + r + ">");
        // 251 means the server accepted the recipient and will forward the message.
        if (reply.code != 250 && reply.code != 251)
            throw Error(Error::Kind::Refused, reply.text(), reply.code);
    }
    co_await command("DATA", 354);
    // The whole message, its final dot included, in one write; its upload is bounded by the
    // longest stall and the outer deadline, the reply after it by the command time-out.
    write(dataBytes(message));
    co_await sent();
    // A fresh command time-out starts only once the upload has finished, so a slow upload does not
    // eat into the wait for the final reply.
    const Reply done = co_await nextReply(QDeadlineTimer(m_options.commandTimeout));
    if (done.code != 250)
        throw Error(Error::Kind::Refused, done.text(), done.code);
}

QCoro::Task<> Client::quit()
{
    // Already closed: the abort only resets the socket state, and nothing is sent.
    if (!isOpen()) {
        m_socket.abort();
        co_return;
    }
    try {
        co_await command("QUIT", 221);
    } catch (const Error &) {}
    // disconnectFromHost lets pending bytes leave before the socket closes, unlike abort.
    m_socket.disconnectFromHost();
}

} // namespace Smtp
