/*
 * Drives one IMAP session over a TLS-capable socket with coroutines. open() connects with direct
 * TLS, STARTTLS or neither, reads the greeting and loads capabilities. run() writes a command's
 * pieces, waiting for the server's go-ahead before literals when needed, and gathers untagged
 * responses until its tagged answer. nextResponse() feeds socket bytes to the response reader,
 * enforces deadlines and per-command caps, and emits signals for untagged data. A busy flag allows
 * one command at a time. The long-lived idle() hands reading to readIdle() through readyRead until
 * done() sends DONE and frees the flag.
 */
#include "net/imap_connection.h"

#include "net/host_map.h"
#include "net/socket_wait.h"
#include "net/tls_trust.h"
#include "net/utf7.h"

#include <algorithm>
#include <stdexcept>

#include <QCoroSignal>
#include <QSslConfiguration>
#include <QTimer>

namespace Imap {

namespace {

// Gives the server's text when there is any, else the status word: a bare "NO" gives "NO".
QString text(const Response &r)
{
    return r.text.isEmpty() ? QString::fromLatin1(r.status) : r.text;
}

// Counts and UIDs are 32-bit numbers in the grammar; only sizes and modification sequences
// are wider.
bool fitsItem(const QByteArray &item, quint64 n)
{
    // A MESSAGES or UIDNEXT count above kMaxNumber fails, while SIZE and HIGHESTMODSEQ pass at any
    // value.
    return n <= kMaxNumber || item == "SIZE" || item == "HIGHESTMODSEQ";
}

} // namespace

Error::Error(Kind kind_, const QString &message_, Response response_)
    : Net::TransportError(kind_, message_), response(std::move(response_))
{}

// Matching ignores case, so asking for "\\Noselect" also finds "\\noselect".
bool Mailbox::has(const char *attribute) const
{
    for (const QByteArray &a : attributes)
        if (a.compare(attribute, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

Connection::Connection(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QAbstractSocket::disconnected, this, &Connection::closed);
}

Connection::~Connection() = default;

bool Connection::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void Connection::close()
{
    // abort() drops unsent data at once, and clearing the reader keeps partial bytes from this
    // connection from being parsed on a later one.
    m_socket.abort();
    m_reader.clear();
}

void Connection::fail(Error::Kind kind, const QString &message)
{
    // Never returns normally; closing first keeps a half-read stream from being used for another
    // command.
    close();
    throw Error(kind, message);
}

void Connection::report(const Response &r)
{
    Q_EMIT untagged(r);
    // EXISTS is emitted only when the response carries its number.
    if (r.name == "EXISTS" && r.number)
        Q_EMIT exists(*r.number);
    else if (r.status == "BYE")
        Q_EMIT bye(r.text);
}

QByteArray Connection::nextTag()
{
    // Tags run t1, t2, …; open() does not reset the counter.
    return "t" + QByteArray::number(++m_tagCounter);
}

void Connection::write(const QByteArray &bytes)
{
    // Any count short of the full size, including -1 for an error, closes the connection and
    // throws.
    if (m_socket.write(bytes) != bytes.size())
        fail(Error::Kind::Network, QStringLiteral("could not write to the server"));
}

std::chrono::milliseconds Connection::within(std::chrono::milliseconds most,
                                             QDeadlineTimer due) const
{
    // Uses the earlier of the command's due time and the session deadline. With most = 30 s and
    // 5.2 s left, it gives 5200 ms; once the time has passed, 0; with neither set, most.
    const QDeadlineTimer limit = std::min(due, m_options.deadline);
    if (limit.isForever())
        return most;
    // Rounding up keeps 0.4 ms left from becoming 0, which callers take as already timed out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit.remainingTimeAsDuration());
    return std::clamp(left, std::chrono::milliseconds(0), most);
}

QDeadlineTimer Connection::beginCommand()
{
    // The caps count from here. The returned due time is the whole command's limit, from now.
    m_takenBytes = 0;
    m_takenResponses = 0;
    return QDeadlineTimer(m_options.commandTimeout);
}

void Connection::take(qsizetype bytes)
{
    m_takenBytes += bytes;
    ++m_takenResponses;
    // Only going beyond a cap fails; reaching it exactly is allowed.
    if (m_takenResponses > m_options.caps.commandResponses)
        fail(Error::Kind::Protocol,
             QStringLiteral("%1 sent more than %2 responses to one command")
                 .arg(m_options.host)
                 .arg(m_options.caps.commandResponses));
    if (m_takenBytes > m_options.caps.commandBytes)
        fail(Error::Kind::Protocol,
             QStringLiteral("%1 sent more than the limit of %2 bytes in answer to one command")
                 .arg(m_options.host)
                 .arg(m_options.caps.commandBytes));
}

QCoro::Task<> Connection::sent(QDeadlineTimer due)
{
    // Each round waits for one bytesWritten, bounded by the write time-out and by the time left. A
    // wait of zero means the time is up, so it counts as a time-out without waiting.
    while (m_socket.bytesToWrite() > 0) {
        const auto wait = within(m_options.writeTimeout, due);
        const Woke woke = wait.count() > 0
            ? co_await SocketWait::until(m_socket, &QIODevice::bytesWritten, wait)
            : Woke::Timeout;
        if (woke == Woke::Timeout)
            fail(Error::Kind::Timeout,
                 QStringLiteral("%1 does not take what is sent to it").arg(m_options.host));
        if (woke == Woke::Closed)
            fail(Error::Kind::Network,
                 QStringLiteral("%1 closed the connection").arg(m_options.host));
    }
}

QCoro::Task<Connection::Woke> Connection::waitForData(std::chrono::milliseconds timeout)
{
    // Bytes already buffered would raise no further readyRead, so they count as ready at once.
    if (m_socket.bytesAvailable() > 0)
        co_return Woke::Ready;
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        co_return Woke::Closed;
    co_return co_await SocketWait::until(m_socket, &QIODevice::readyRead, timeout);
}

QCoro::Task<Connection::Woke> Connection::waitForHandshake(std::chrono::milliseconds timeout)
{
    if (m_socket.isEncrypted())
        co_return Woke::Ready;
    co_return co_await SocketWait::until(m_socket, &QSslSocket::encrypted, timeout);
}

QCoro::Task<Response> Connection::nextResponse(QDeadlineTimer due)
{
    const QDeadlineTimer limit = std::min(due, m_options.deadline);
    for (;;) {
        // A server that keeps sending must still finish in time: checked before every
        // response, not only when the connection falls silent.
        if (limit.hasExpired())
            fail(Error::Kind::Timeout,
                 QStringLiteral("%1 did not finish its answer in time").arg(m_options.host));
        std::optional<Response> ready;
        try {
            // The reader may still hold whole responses from an earlier read, so those are taken
            // before any wait.
            ready = m_reader.next();
        } catch (const ProtocolError &e) {
            fail(Error::Kind::Protocol, QString::fromUtf8(e.what()));
        }
        if (ready) {
            // Every response counts against the caps. Untagged ones go out on the signals before
            // returning, so listeners see them even when the caller does not look.
            take(m_reader.lastLength());
            if (ready->kind == Response::Kind::Untagged)
                report(*ready);
            Response r = std::move(*ready);
            co_return r;
        }
        // Each silent gap is bounded by the response time-out, so a pause longer than that fails
        // with "no answer" even while the overall limit still has time.
        const Woke woke = co_await waitForData(within(m_options.responseTimeout, limit));
        if (woke == Woke::Timeout && limit.hasExpired())
            fail(Error::Kind::Timeout,
                 QStringLiteral("%1 did not finish its answer in time").arg(m_options.host));
        if (woke == Woke::Timeout)
            fail(Error::Kind::Timeout, QStringLiteral("no answer from %1").arg(m_options.host));
        const QByteArray bytes = m_socket.readAll();
        // On close, bytes that arrived are still fed. Only a later round with nothing left reports
        // the closed connection.
        if (bytes.isEmpty() && woke == Woke::Closed)
            fail(Error::Kind::Network,
                 QStringLiteral("%1 closed the connection").arg(m_options.host));
        m_reader.feed(bytes);
    }
}

void Connection::takeCapabilities(const Response &r)
{
    // Capabilities come from an untagged CAPABILITY response or a [CAPABILITY …] code. Each such
    // list replaces the whole set, in upper case; other responses leave it as it is.
    QList<Value> list;
    if (r.name == "CAPABILITY")
        list = r.data;
    else if (r.code == "CAPABILITY")
        list = r.codeArgs;
    else
        return;
    m_capabilities.clear();
    for (const Value &v : list)
        m_capabilities.insert(v.text().toUpper());
}

QCoro::Task<> Connection::open(Options options)
{
    // The extra authorities must be in the default configuration before it is copied onto the
    // socket.
    TlsTrust::addExtraAuthorities();
    // The socket took the default configuration when it was made; take it again with the
    // extra authorities in it.
    m_socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    // Drops the socket and reader state of any earlier session before new options are taken.
    close();
    m_options = options;
    // A new reader whose limit on one response comes from the caps.
    m_reader = ResponseReader(options.caps.responseBytes);
    m_capabilities.clear();
    HostMap::connect(m_socket, options.host, options.port, options.security == Security::Tls);
    if (options.security == Security::Tls) {
        const Woke woke = co_await waitForHandshake(within(options.connectTimeout));
        if (woke != Woke::Ready) {
            // A failed handshake counts as a TLS error, anything else that is not a time-out as a
            // network error.
            const bool tls = m_socket.error() == QAbstractSocket::SslHandshakeFailedError
                || !m_socket.sslHandshakeErrors().isEmpty();
            fail(woke == Woke::Timeout ? Error::Kind::Timeout
                     : tls             ? Error::Kind::Tls
                                       : Error::Kind::Network,
                 QStringLiteral("could not connect to %1: %2")
                     .arg(options.host, m_socket.errorString()));
        }
    } else {
        const Woke woke = co_await SocketWait::until(m_socket, &QAbstractSocket::connected,
                                                     within(options.connectTimeout));
        if (woke != Woke::Ready)
            fail(woke == Woke::Timeout ? Error::Kind::Timeout : Error::Kind::Network,
                 QStringLiteral("could not connect to %1: %2")
                     .arg(options.host, m_socket.errorString()));
    }
    // Commands are small and each awaits its answer: no waiting to fill a segment.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // The greeting (section 7.1), within the response time-out as a whole; some servers send a
    // notice first, which counts against the caps like the answer to a command.
    beginCommand();
    // The greeting has its own due time, separate from the command time-out that beginCommand
    // returns.
    const QDeadlineTimer greetingDue(options.responseTimeout);
    Response greeting;
    for (;;) {
        greeting = co_await nextResponse(greetingDue);
        // Only an untagged OK with no response code whose text starts with "Waiting" is skipped;
        // any other first response is the greeting.
        if (greeting.kind == Response::Kind::Untagged && greeting.isOk() && greeting.code.isEmpty()
            && greeting.text.startsWith(QLatin1String("Waiting")))
            continue;
        break;
    }
    if (greeting.status == "BYE")
        fail(Error::Kind::Refused, text(greeting));
    // With STARTTLS required, a session that is already signed in would never be encrypted, so it
    // is refused.
    if (greeting.status == "PREAUTH" && options.security == Security::StartTls)
        fail(Error::Kind::NoStartTls,
             QStringLiteral("%1 signed in before TLS (PREAUTH)").arg(options.host));
    if (greeting.status != "OK" && greeting.status != "PREAUTH")
        fail(Error::Kind::Protocol,
             QStringLiteral("unexpected greeting from %1").arg(options.host));
    // A greeting with [CAPABILITY …] fills the set, which spares a CAPABILITY command.
    takeCapabilities(greeting);

    if (options.security == Security::StartTls) {
        if (m_capabilities.isEmpty())
            co_await refreshCapabilities();
        if (!hasCapability("STARTTLS"))
            fail(Error::Kind::NoStartTls,
                 QStringLiteral("%1 does not offer STARTTLS").arg(options.host));
        // run() needs the flag free and the socket open, both true here; a refused STARTTLS throws
        // from it.
        co_await run(Command("STARTTLS"));
        // Whatever came before the handshake is not to be believed (RFC 3207 style injection).
        m_reader.clear();
        // Discards raw bytes not yet fed, as well as what the reader held.
        m_socket.readAll();
        m_socket.startClientEncryption();
        const Woke woke = co_await waitForHandshake(within(options.connectTimeout));
        if (woke != Woke::Ready)
            fail(
                woke == Woke::Timeout ? Error::Kind::Timeout : Error::Kind::Tls,
                QStringLiteral("TLS with %1 failed: %2").arg(options.host, m_socket.errorString()));
        m_capabilities.clear();
    }
    if (m_capabilities.isEmpty())
        co_await refreshCapabilities();
}

namespace {

// Marks the connection busy for the life of one command.
class Busy
{
public:
    // Throws if a command already runs. A constructor that throws runs no destructor, so the
    // running command keeps its flag.
    explicit Busy(bool &flag) : m_flag(flag)
    {
        if (m_flag)
            throw std::logic_error("an IMAP command was started while another one runs");
        m_flag = true;
    }
    // Runs on every way out, including exceptions; inside a coroutine the guard lives in the frame
    // across suspensions.
    ~Busy() { m_flag = false; }

private:
    bool &m_flag;
};

} // namespace

QCoro::Task<Result> Connection::run(Command command)
{
    if (!isOpen())
        throw Error(Error::Kind::Network, QStringLiteral("not connected"));
    const Busy busy(m_busy);
    const QDeadlineTimer due = beginCommand();
    const QByteArray tag = nextTag();
    // With LITERAL+, literals are sent without waiting for the server's "+".
    const bool nonSync = hasCapability("LITERAL+");
    Result result;
    // The command goes out in one write wherever it can: a small last piece written after a
    // literal would wait for the server's delayed acknowledgement, tens of milliseconds on
    // every command that carries a literal (a long folder name).
    QByteArray pending = tag;
    // Pieces follow the tag, joined by spaces: Command("SELECT").string("INBOX") sends t7 SELECT
    // "INBOX" and CRLF.
    for (const Command::Piece &piece : command.pieces()) {
        pending += ' ';
        if (!piece.isLiteral) {
            pending += piece.bytes;
            continue;
        }
        // RFC 3501 section 7.5: a literal waits for the server's go-ahead, unless LITERAL+.
        pending += '{' + QByteArray::number(piece.bytes.size()) + (nonSync ? "+}\r\n" : "}\r\n");
        // The text so far must reach the server before its "+" can come. Untagged responses met
        // meanwhile go into the result; a tagged answer with this tag is a refusal of the whole
        // command.
        if (!nonSync) {
            write(pending);
            pending.clear();
            for (;;) {
                Response r = co_await nextResponse(due);
                if (r.kind == Response::Kind::Continuation)
                    break;
                if (r.kind == Response::Kind::Tagged && r.tag == tag)
                    throw Error(Error::Kind::Refused, text(r), r);
                result.untagged << r;
            }
        }
        // The literal bytes start the next stretch of pending, and the pieces after it follow in
        // the same write.
        pending += piece.bytes;
    }
    write(pending + "\r\n");
    // The whole command must leave the buffer first, so a server that stops reading fails with its
    // own message.
    co_await sent(due);
    for (;;) {
        Response r = co_await nextResponse(due);
        if (r.kind == Response::Kind::Continuation) {
            // Only AUTHENTICATE asks for more; a failed XOAUTH2 sends its error this way and
            // waits for an empty answer before its NO.
            write("\r\n");
            continue;
        }
        if (r.kind == Response::Kind::Untagged) {
            takeCapabilities(r);
            result.untagged << r;
            continue;
        }
        // A tagged answer with any other tag means the stream is out of step, so the connection is
        // closed.
        if (r.tag != tag)
            fail(Error::Kind::Protocol, QStringLiteral("answer to an unknown command"));
        // A tagged OK may carry [CAPABILITY …] after sign-in.
        takeCapabilities(r);
        // NO or BAD throws Refused with the response attached, but leaves the connection open.
        if (!r.isOk())
            throw Error(Error::Kind::Refused, text(r), r);
        result.status = r;
        co_return result;
    }
}

QCoro::Task<> Connection::refreshCapabilities()
{
    // The set comes through run(), which takes the untagged CAPABILITY response.
    co_await run(Command("CAPABILITY"));
}

QCoro::Task<> Connection::login(QString user, QString password)
{
    Command c("LOGIN");
    // User and password go quoted or as literals, so no character in them can end the line.
    c.string(user).string(password).secret();
    co_await run(c);
    co_await refreshCapabilities(); // servers list more after signing in
}

QCoro::Task<> Connection::authenticate(QByteArray mechanism, QByteArray response)
{
    // Base64 holds only letters, digits, '+', '/' and '=', so it passes the atom check.
    const QByteArray encoded = response.toBase64();
    if (hasCapability("SASL-IR")) {
        Command c("AUTHENTICATE");
        // SASL-IR writes an empty initial response as "=".
        c.atom(mechanism).atom(encoded.isEmpty() ? QByteArray("=") : encoded).secret();
        co_await run(c);
    } else {
        // Without SASL-IR the response follows the server's empty challenge.
        const Busy busy(m_busy);
        const QDeadlineTimer due = beginCommand();
        const QByteArray tag = nextTag();
        write(tag + " AUTHENTICATE " + mechanism + "\r\n");
        bool sent = false;
        for (;;) {
            Response r = co_await nextResponse(due);
            if (r.kind == Response::Kind::Continuation) {
                // The first "+" gets the encoded response. Later ones get an empty line, which
                // lets a failed exchange reach its NO.
                write(sent ? QByteArray("\r\n") : encoded + "\r\n");
                sent = true;
                continue;
            }
            if (r.kind == Response::Kind::Untagged)
                continue;
            if (!r.isOk())
                throw Error(Error::Kind::Refused, text(r), r);
            // The tagged OK may list capabilities; the refresh below replaces them in any case.
            takeCapabilities(r);
            break;
        }
    }
    co_await refreshCapabilities();
}

QCoro::Task<> Connection::authenticatePlain(QString user, QString password)
{
    QByteArray response;
    // The PLAIN message is an empty authorisation identity, NUL, user, NUL, password.
    response.append('\0').append(user.toUtf8()).append('\0').append(password.toUtf8());
    co_await authenticate("PLAIN", response);
}

QCoro::Task<> Connection::authenticateXOAuth2(QString user, QString accessToken)
{
    // The XOAUTH2 message is "user=", the user, 0x01, "auth=Bearer ", the token, then two 0x01
    // bytes.
    const QByteArray response = "user=" + user.toUtf8()
        + "\x01"
          "auth=Bearer "
        + accessToken.toUtf8() + "\x01\x01";
    co_await authenticate("XOAUTH2", response);
}

QCoro::Task<> Connection::logout()
{
    // Errors are swallowed so that close() always runs.
    try {
        co_await run(Command("LOGOUT"));
    } catch (const Error &) {
        // The server may close before its OK; the connection ends either way.
    }
    close();
}

QCoro::Task<Result> Connection::noop()
{
    co_return co_await run(Command("NOOP"));
}

QCoro::Task<QList<Mailbox>> Connection::list(QString pattern)
{
    Command c("LIST");
    // An empty reference name. The pattern goes in modified UTF-7; RETURN (SPECIAL-USE) is sent
    // only when the server offers it.
    c.string(QByteArray()).string(Utf7::encode(pattern));
    if (hasCapability("SPECIAL-USE"))
        c.atom("RETURN").atom("(SPECIAL-USE)");
    const Result result = co_await run(c);
    QList<Mailbox> out;
    for (const Response &r : result.untagged) {
        // A LIST response needs attributes, delimiter and name; shorter ones are skipped.
        if (r.name != "LIST" || r.data.size() < 3)
            continue;
        Mailbox m;
        for (const Value &a : r.data.at(0).items)
            m.attributes << a.text();
        // A NIL delimiter gives empty text and leaves the default.
        const QByteArray delimiter = r.data.at(1).text();
        if (!delimiter.isEmpty())
            m.delimiter = QLatin1Char(delimiter.at(0));
        m.rawName = r.data.at(2).text();
        m.name = Utf7::decode(m.rawName);
        out << m;
    }
    co_return out;
}

QCoro::Task<SelectInfo> Connection::select(QString mailbox, bool readOnly)
{
    Command c(readOnly ? "EXAMINE" : "SELECT");
    c.string(Utf7::encode(mailbox));
    const Result result = co_await run(c);
    SelectInfo info;
    for (const Response &r : result.untagged) {
        // A later EXISTS overwrites an earlier one; values that are not reported keep their
        // defaults.
        if (r.name == "EXISTS" && r.number)
            info.exists = *r.number;
        else if (r.name == "FLAGS" && !r.data.isEmpty())
            for (const Value &f : r.data.at(0).items)
                info.flags << f.text();
        else if (r.code == "UIDVALIDITY" && !r.codeArgs.isEmpty())
            info.uidValidity = r.codeArgs.at(0).number();
        else if (r.code == "UIDNEXT" && !r.codeArgs.isEmpty())
            info.uidNext = r.codeArgs.at(0).number();
        else if (r.code == "PERMANENTFLAGS" && !r.codeArgs.isEmpty())
            for (const Value &f : r.codeArgs.at(0).items)
                info.permanentFlags << f.text();
    }
    // Checked after all responses, so no bad value is returned.
    if (info.uidValidity > kMaxNumber || info.uidNext > kMaxNumber)
        fail(Error::Kind::Protocol,
             QStringLiteral("%1 reports a UIDVALIDITY or UIDNEXT beyond 32 bits")
                 .arg(m_options.host));
    // readOnly follows only the server's [READ-ONLY] code on the tagged OK.
    info.readOnly = result.status.code == "READ-ONLY";
    co_return info;
}

QCoro::Task<QMap<QByteArray, quint64>> Connection::status(QString mailbox, QByteArray items)
{
    Command c("STATUS");
    // Items go as one atom, so the caller passes the parenthesised list, such as "(MESSAGES
    // UNSEEN)".
    c.string(Utf7::encode(mailbox)).atom(items);
    const Result result = co_await run(c);
    QMap<QByteArray, quint64> out;
    for (const Response &r : result.untagged) {
        if (r.name != "STATUS" || r.data.size() < 2)
            continue;
        const Value &pairs = r.data.at(1);
        // Pairs are read two at a time, and a trailing odd item is ignored. (MESSAGES 3 UNSEEN 1)
        // gives MESSAGES → 3 and UNSEEN → 1; a repeated item keeps the later value.
        for (qsizetype i = 0; i + 1 < pairs.items.size(); i += 2) {
            const QByteArray item = pairs.items.at(i).text().toUpper();
            const quint64 n = pairs.items.at(i + 1).number();
            if (!fitsItem(item, n))
                fail(Error::Kind::Protocol,
                     QStringLiteral("%1 reports %2 %3, beyond 32 bits")
                         .arg(m_options.host, QString::fromLatin1(item))
                         .arg(n));
            out.insert(item, n);
        }
    }
    co_return out;
}

QCoro::Task<> Connection::create(QString mailbox)
{
    Command c("CREATE");
    c.string(Utf7::encode(mailbox));
    co_await run(c);
}

QCoro::Task<> Connection::rename(QString from, QString to)
{
    Command c("RENAME");
    c.string(Utf7::encode(from)).string(Utf7::encode(to));
    co_await run(c);
}

QCoro::Task<> Connection::remove(QString mailbox)
{
    Command c("DELETE");
    c.string(Utf7::encode(mailbox));
    co_await run(c);
}

namespace {

QList<Response> fetchResponses(const Result &result)
{
    QList<Response> out;
    // Other untagged responses are left out here; they have already gone out on the signals.
    for (const Response &r : result.untagged)
        if (r.name == "FETCH")
            out << r;
    return out;
}

// The sequence-set of a UID command.
QByteArray setText(const UidSet &uids)
{
    // Refused before anything is sent.
    if (uids.isEmpty())
        throw std::invalid_argument("a UID command needs at least one UID");
    return uids.text();
}

} // namespace

QCoro::Task<QList<Response>> Connection::fetch(QByteArray sequenceSet, QByteArray items)
{
    Command c("FETCH");
    // Both go as atoms: the caller writes the set and the item list, such as "1:*" and "(FLAGS)".
    c.atom(sequenceSet).atom(items);
    const Result result = co_await run(c);
    co_return fetchResponses(result);
}

QCoro::Task<QList<Response>> Connection::uidFetch(UidSet uids, QByteArray items)
{
    Command c("UID");
    c.atom("FETCH").atom(setText(uids)).atom(items);
    const Result result = co_await run(c);
    co_return fetchResponses(result);
}

QCoro::Task<> Connection::uidStore(UidSet uids, QByteArray what, QByteArray flags)
{
    Command c("UID");
    c.atom("STORE").atom(setText(uids)).atom(what).atom(flags);
    co_await run(c);
}

QCoro::Task<QList<quint64>> Connection::uidSearch(QList<std::pair<QByteArray, QString>> criteria)
{
    Command c("UID");
    c.atom("SEARCH");
    // CHARSET only when a value needs it: old servers refuse any charset but US-ASCII.
    const bool ascii = std::all_of(criteria.cbegin(), criteria.cend(), [](const auto &kv) {
        return std::all_of(kv.second.cbegin(), kv.second.cend(),
                           [](QChar ch) { return ch.unicode() < 0x80; });
    });
    if (!ascii)
        c.atom("CHARSET").atom("UTF-8");
    for (const auto &[keyword, value] : criteria) {
        c.atom(keyword);
        // A null value sends the keyword alone, such as UNSEEN; an empty but non-null value still
        // sends an empty string.
        if (!value.isNull())
            c.string(value);
    }
    const Result result = co_await run(c);
    QList<quint64> out;
    // UIDs come back in the order the server lists them, from every SEARCH response.
    for (const Response &r : result.untagged)
        if (r.name == "SEARCH")
            for (const Value &v : r.data)
                out << v.number();
    co_return out;
}

QCoro::Task<> Connection::uidMove(UidSet uids, QString mailbox)
{
    Command c("UID");
    c.atom("MOVE").atom(setText(uids)).string(Utf7::encode(mailbox));
    co_await run(c);
}

QCoro::Task<> Connection::uidCopy(UidSet uids, QString mailbox)
{
    Command c("UID");
    c.atom("COPY").atom(setText(uids)).string(Utf7::encode(mailbox));
    co_await run(c);
}

QCoro::Task<> Connection::uidExpunge(UidSet uids)
{
    Command c("UID");
    c.atom("EXPUNGE").atom(setText(uids));
    co_await run(c);
}

QCoro::Task<> Connection::expunge()
{
    co_await run(Command("EXPUNGE"));
}

QCoro::Task<std::optional<quint64>> Connection::append(QString mailbox, QByteArray flags,
                                                       QByteArray message)
{
    Command c("APPEND");
    c.string(Utf7::encode(mailbox));
    // Flags are one parenthesised atom, such as "(\\Seen)", and are left out when empty.
    if (!flags.isEmpty())
        c.atom(flags);
    c.literal(message);
    const Result result = co_await run(c);
    // APPENDUID carries UIDVALIDITY and then the new message's UID; without that code the UID is
    // unknown.
    if (result.status.code == "APPENDUID" && result.status.codeArgs.size() >= 2)
        co_return result.status.codeArgs.at(1).number();
    co_return std::nullopt;
}

// Makes one whole IDLE: waits for "+", waits for news up to the given time, then sends DONE and
// returns every untagged response seen.
QCoro::Task<QList<Response>> Connection::idle(std::chrono::milliseconds wait)
{
    const Busy busy(m_busy);
    const QDeadlineTimer due = beginCommand();
    const QByteArray tag = nextTag();
    write(tag + " IDLE\r\n");
    QList<Response> reported;
    for (;;) {
        Response r = co_await nextResponse(due);
        if (r.kind == Response::Kind::Continuation)
            break;
        // Any tagged answer before the "+" means IDLE was refused.
        if (r.kind == Response::Kind::Tagged)
            throw Error(Error::Kind::Refused, text(r), r);
        reported << r;
    }
    // Wait for news; the first untagged response ends the wait.
    if (reported.isEmpty()) {
        // Only waits: the bytes stay in the socket and are parsed in the DONE loop below. A
        // time-out simply goes on to DONE.
        const Woke woke = co_await waitForData(within(wait));
        // A close with bytes still buffered goes on, so those responses are parsed before the
        // failure.
        if (woke == Woke::Closed && m_socket.bytesAvailable() == 0)
            fail(Error::Kind::Network,
                 QStringLiteral("%1 closed the connection").arg(m_options.host));
    }
    write("DONE\r\n");
    // The DONE answer gets a fresh time limit, but the caps keep counting from the start of the
    // IDLE.
    const QDeadlineTimer doneDue(m_options.commandTimeout);
    for (;;) {
        Response r = co_await nextResponse(doneDue);
        // Continuations and tagged answers to other tags are dropped here.
        if (r.kind == Response::Kind::Tagged && r.tag == tag) {
            if (!r.isOk())
                throw Error(Error::Kind::Refused, text(r), r);
            break;
        }
        if (r.kind == Response::Kind::Untagged)
            reported << r;
    }
    co_return reported;
}

namespace {

// Frees the connection for the next command when the IDLE ends, however it ends.
struct IdleRelease
{
    bool &busy;
    ~IdleRelease() { busy = false; }
};

} // namespace

// Returns once the server accepts IDLE, leaving the connection flagged busy. readIdle() then takes
// incoming data until done() ends it.
QCoro::Task<> Connection::idle()
{
    if (!isOpen())
        throw Error(Error::Kind::Network, QStringLiteral("not connected"));
    // The flag is set by hand because it must outlive this coroutine, which a Busy guard would
    // not.
    if (m_busy)
        throw std::logic_error("an IMAP command was started while another one runs");
    m_busy = true;
    std::exception_ptr failure;
    try {
        const QDeadlineTimer due = beginCommand();
        m_idleTag = nextTag();
        // Clears what an earlier IDLE left behind.
        m_idleEnd.reset();
        m_idleError.reset();
        write(m_idleTag + " IDLE\r\n");
        co_await sent(due);
        for (;;) {
            Response r = co_await nextResponse(due);
            if (r.kind == Response::Kind::Continuation)
                break;
            if (r.kind == Response::Kind::Tagged)
                throw Error(Error::Kind::Refused, text(r), r);
        }
    } catch (...) {
        // Any failure frees the flag before it is rethrown, so a refused IDLE leaves the
        // connection usable for other commands.
        failure = std::current_exception();
    }
    if (failure) {
        m_busy = false;
        std::rethrow_exception(failure);
    }
    m_idling = true;
    // The connection is kept so that done() can cut it.
    m_idleFeed = connect(&m_socket, &QIODevice::readyRead, this, &Connection::readIdle);
    // What came with the "+" is read now.
    readIdle();
}

// Parses what the socket holds and handles every complete response. A parse error or a cap overrun
// closes the connection and is kept for done() to throw; the caps count from the beginCommand() in
// idle().
void Connection::readIdle()
{
    // Ignores signals that come after done() has begun.
    if (!m_idling)
        return;
    m_reader.feed(m_socket.readAll());
    for (;;) {
        std::optional<Response> r;
        try {
            r = m_reader.next();
        } catch (const ProtocolError &e) {
            m_idleError = Error(Error::Kind::Protocol, QString::fromUtf8(e.what()));
        }
        if (!m_idleError && r) {
            m_takenBytes += m_reader.lastLength();
            // Both caps hold across the whole IDLE, not per response.
            if (++m_takenResponses > m_options.caps.commandResponses
                || m_takenBytes > m_options.caps.commandBytes)
                m_idleError
                    = Error(Error::Kind::Protocol,
                            QStringLiteral("%1 sent too much while idle").arg(m_options.host));
        }
        if (m_idleError) {
            // Closing also clears the reader, so nothing more is parsed.
            close();
            return;
        }
        // An incomplete response waits for the next readyRead.
        if (!r)
            return;
        if (r->kind == Response::Kind::Untagged)
            report(*r);
        else if (r->kind == Response::Kind::Tagged)
            m_idleEnd = *r; // the server ended the IDLE itself
    }
}

// Does nothing when no IDLE runs. Otherwise it ends the IDLE and frees the flag however it
// returns.
QCoro::Task<> Connection::done()
{
    if (!m_idling)
        co_return;
    m_idling = false;
    // Cut before any waiting, so the answer to DONE is read by nextResponse and not by readIdle().
    disconnect(m_idleFeed);
    const IdleRelease release{m_busy};
    // A stored error wins; readIdle() has already closed the connection.
    if (m_idleError) {
        const Error e = *m_idleError;
        m_idleError.reset();
        throw e;
    }
    std::optional<Response> end = std::move(m_idleEnd);
    m_idleEnd.reset();
    if (!end) {
        if (!isOpen())
            throw Error(Error::Kind::Network,
                        QStringLiteral("%1 closed the connection").arg(m_options.host));
        // New caps and a new due time for the DONE exchange. Untagged responses met on the way
        // still go out through report().
        const QDeadlineTimer due = beginCommand();
        write("DONE\r\n");
        co_await sent(due);
        for (;;) {
            Response r = co_await nextResponse(due);
            // Only the tagged answer to the IDLE's own tag ends the wait.
            if (r.kind == Response::Kind::Tagged && r.tag == m_idleTag) {
                end = std::move(r);
                break;
            }
        }
    }
    // NO or BAD throws Refused, the flag being freed all the same.
    if (!end->isOk())
        throw Error(Error::Kind::Refused, text(*end), *end);
}

} // namespace Imap
