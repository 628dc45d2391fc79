#pragma once

#include "net/connect_options.h"
#include "net/imap_command.h"
#include "net/imap_response.h"
#include "net/imap_uid.h"
#include "net/socket_wait.h"
#include "net/transport_error.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSslSocket>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace Imap {

// Why a connection or a command failed; the kinds are the shared transport ones.
class Error : public Net::TransportError
{
public:
    Error(Kind kind, const QString &message, Response response = {});
    Response response; // the tagged NO or BAD, for Refused
};

using Security = Net::Security;

struct Mailbox
{
    QString name; // decoded from modified UTF-7
    QByteArray rawName; // as the server names it, for commands
    QChar delimiter; // null when the server has no hierarchy
    QList<QByteArray> attributes; // "\\HasChildren", "\\Sent", …
    bool has(const char *attribute) const;
};

struct SelectInfo
{
    quint64 exists = 0;
    quint64 uidValidity = 0;
    quint64 uidNext = 0;
    QList<QByteArray> flags;
    QList<QByteArray> permanentFlags;
    bool readOnly = false;
};

// How much the connection takes in for one command before it gives up on the server: each a
// protocol error that drops the connection. Far above what real servers answer.
struct Caps
{
    // One response, its line and its literals (a whole message fetched as one literal).
    qsizetype responseBytes = kMaxResponseBytes;
    // Everything read while one command runs. The largest answer that the mailbox engine asks
    // for is a whole message (one response, see above); the largest in count is a UID FETCH of
    // a few header fields of every new message: 100,000 of them are about 30 MB.
    qsizetype commandBytes = qsizetype(512) << 20;
    // How many responses one command may get: five times a 100,000-message folder's FETCH
    // answers, for the untagged EXISTS, EXPUNGE and FETCH that servers add.
    qsizetype commandResponses = 500000;
};

// The untagged responses of one command and its final status.
struct Result
{
    QList<Response> untagged;
    Response status;
};

// One IMAP connection (RFC 3501, with RFC 9051 where it relaxes): TLS from the start or
// STARTTLS, one command at a time, untagged responses also handed out as they come. Callers
// chain their operations; a command started while another runs is refused.
class Connection : public QObject
{
    Q_OBJECT
public:
    struct Options : Net::ConnectOptions
    {
        Options()
        {
            port = 993;
            // One command, from its first byte sent to its tagged answer: a whole message of
            // the largest size providers accept (150 MB) still comes in time at 2 Mbit/s.
            commandTimeout = std::chrono::milliseconds(600000);
        }
        // The shared options as they are, the caps their defaults.
        explicit Options(Net::ConnectOptions shared) : Net::ConnectOptions(std::move(shared)) {}
        Caps caps;
    };

    explicit Connection(QObject *parent = nullptr);
    ~Connection() override;

    // Connects, reads the greeting, upgrades with STARTTLS when asked (strictly: no offer, no
    // credentials), and reads the capabilities.
    QCoro::Task<> open(Options options);
    bool isOpen() const;
    void close();
    // The wait for each answer, changed between commands (a quick NOOP check, a long download).
    std::chrono::milliseconds responseTimeout() const { return m_options.responseTimeout; }
    void setResponseTimeout(std::chrono::milliseconds timeout)
    {
        m_options.responseTimeout = timeout;
    }
    std::chrono::milliseconds commandTimeout() const { return m_options.commandTimeout; }
    void setCommandTimeout(std::chrono::milliseconds timeout)
    {
        m_options.commandTimeout = timeout;
    }
    // The outer limit of the next commands; past it every wait ends in Error::Timeout.
    void setDeadline(QDeadlineTimer deadline) { m_options.deadline = deadline; }

    // LOGIN (section 6.2.3).
    QCoro::Task<> login(QString user, QString password);
    // AUTHENTICATE PLAIN (RFC 4616), with SASL-IR (RFC 4959) when announced.
    QCoro::Task<> authenticatePlain(QString user, QString password);
    // AUTHENTICATE XOAUTH2, with SASL-IR when announced.
    QCoro::Task<> authenticateXOAuth2(QString user, QString accessToken);
    // LOGOUT (section 6.1.3).
    QCoro::Task<> logout();
    // CAPABILITY (section 6.1.1), asked again.
    QCoro::Task<> refreshCapabilities();
    bool hasCapability(const QByteArray &name) const
    {
        return m_capabilities.contains(name.toUpper());
    }
    const QSet<QByteArray> &capabilities() const { return m_capabilities; }

    // Runs one command; NO and BAD raise Error::Refused.
    QCoro::Task<Result> run(Command command);

    // NOOP (section 6.1.2).
    QCoro::Task<Result> noop();
    // LIST with RETURN (SPECIAL-USE) when the server has it (RFC 6154; section 6.3.8).
    QCoro::Task<QList<Mailbox>> list(QString pattern = QStringLiteral("*"));
    // SELECT / EXAMINE (sections 6.3.1, 6.3.2).
    QCoro::Task<SelectInfo> select(QString mailbox, bool readOnly = false);
    // STATUS (section 6.3.10): the items asked for, by name.
    QCoro::Task<QMap<QByteArray, quint64>> status(QString mailbox, QByteArray items);
    // CREATE, RENAME, DELETE (sections 6.3.3 to 6.3.5).
    QCoro::Task<> create(QString mailbox);
    QCoro::Task<> rename(QString from, QString to);
    QCoro::Task<> remove(QString mailbox);
    // FETCH (section 6.4.5): the FETCH responses, by message sequence set and item list.
    QCoro::Task<QList<Response>> fetch(QByteArray sequenceSet, QByteArray items);
    // The UID commands take a UidSet, never text; an empty set is a caller's error
    // (std::invalid_argument), since no command can name no message.
    // UID FETCH (section 6.4.8): the FETCH responses, by UID set and item list ("(UID FLAGS)").
    QCoro::Task<QList<Response>> uidFetch(UidSet uids, QByteArray items);
    // UID STORE (section 6.4.6), e.g. "+FLAGS.SILENT" "(\\Seen)".
    QCoro::Task<> uidStore(UidSet uids, QByteArray what, QByteArray flags);
    // UID SEARCH (section 6.4.4): criteria as keywords and strings, in order; CHARSET UTF-8
    // goes in front when a string is not ASCII.
    QCoro::Task<QList<quint64>> uidSearch(QList<std::pair<QByteArray, QString>> criteria);
    // UID MOVE (RFC 6851), UID COPY (section 6.4.7), UID EXPUNGE (RFC 4315), EXPUNGE (6.4.3).
    QCoro::Task<> uidMove(UidSet uids, QString mailbox);
    QCoro::Task<> uidCopy(UidSet uids, QString mailbox);
    QCoro::Task<> uidExpunge(UidSet uids);
    QCoro::Task<> expunge();
    // APPEND (section 6.3.11): the new message's UID when the server says it (APPENDUID, RFC 4315).
    QCoro::Task<std::optional<quint64>> append(QString mailbox, QByteArray flags,
                                               QByteArray message);
    // IDLE (RFC 2177): waits until the server reports something or the time runs out, ends the
    // IDLE with DONE, and returns what the server reported.
    QCoro::Task<QList<Response>> idle(std::chrono::milliseconds wait);
    // IDLE in two halves, for a watcher that waits on its own terms: idle() returns once the
    // server has taken the command (its "+"); until done() what the server reports arrives
    // only as the signals below (a keep-alive "* OK" is an untagged response and nothing
    // more). done() sends DONE and waits for the command's end. No other command runs between.
    QCoro::Task<> idle();
    QCoro::Task<> done();
    bool idling() const { return m_idling; }

Q_SIGNALS:
    // Every untagged response, as it arrives (EXISTS, EXPUNGE, FETCH, …).
    void untagged(const Imap::Response &response);
    // The selected folder now holds `count` messages ("* n EXISTS").
    void exists(quint64 count);
    // The server says it is closing the connection ("* BYE").
    void bye(const QString &text);
    // The connection ended, whoever ended it.
    void closed();

private:
    using Woke = SocketWait::Woke;
    QCoro::Task<Woke> waitForData(std::chrono::milliseconds timeout);
    QCoro::Task<Woke> waitForHandshake(std::chrono::milliseconds timeout);
    // The next response, complete before `due` (and the outer deadline), with no silence
    // longer than the response time-out; counted against the command's caps.
    QCoro::Task<Response> nextResponse(QDeadlineTimer due);
    void write(const QByteArray &bytes);
    // Waits until what was written has left, within the write time-out and before `due`.
    QCoro::Task<> sent(QDeadlineTimer due);
    // Starts counting what one command takes in; the time it may take.
    QDeadlineTimer beginCommand();
    // Counts one response of `bytes` against the caps.
    void take(qsizetype bytes);
    // The wait allowed now: `most`, or less when `due` or the outer deadline comes first.
    std::chrono::milliseconds within(std::chrono::milliseconds most,
                                     QDeadlineTimer due
                                     = QDeadlineTimer(QDeadlineTimer::Forever)) const;
    QByteArray nextTag();
    QCoro::Task<> authenticate(QByteArray mechanism, QByteArray response);
    void takeCapabilities(const Response &r);
    [[noreturn]] void fail(Error::Kind kind, const QString &message);
    // Hands an untagged response out through the signals.
    void report(const Response &r);
    // Reads what came during an IDLE started by idle().
    void readIdle();

    QSslSocket m_socket;
    ResponseReader m_reader;
    QSet<QByteArray> m_capabilities;
    Options m_options;
    int m_tagCounter = 0;
    bool m_busy = false;
    qsizetype m_takenBytes = 0; // what the running command took in
    qsizetype m_takenResponses = 0;
    // An IDLE started by idle(): its tag, the feed of responses, and how it ended early (the
    // server's own tagged answer, or what went wrong while reading).
    bool m_idling = false;
    QByteArray m_idleTag;
    QMetaObject::Connection m_idleFeed;
    std::optional<Response> m_idleEnd;
    std::optional<Error> m_idleError;
};

} // namespace Imap
