#pragma once

#include "net/connect_options.h"
#include "net/smtp_reply.h"
#include "net/socket_wait.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslSocket>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace Smtp {

using Security = Net::Security;

// An SMTP submission client (RFC 5321) with STARTTLS (RFC 3207), AUTH PLAIN, LOGIN and XOAUTH2
// (RFC 4954), and the SIZE, 8BITMIME and SMTPUTF8 extensions when the server announces them.
class Client : public QObject
{
    Q_OBJECT
public:
    struct Options : Net::ConnectOptions
    {
        Options()
        {
            port = 465;
            // After DATA, the reply that follows the message once all of it has left. Five
            // minutes is what RFC 5321 section 4.5.3.2 lets a server take over most commands.
            commandTimeout = std::chrono::milliseconds(300000);
        }
        // The shared options as they are, the caps their defaults.
        explicit Options(Net::ConnectOptions shared) : Net::ConnectOptions(std::move(shared)) {}
        QByteArray heloName = "localhost";
        Caps caps;
    };

    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    // Connects, greets with EHLO (HELO when refused), and upgrades with STARTTLS when asked:
    // strictly, so that no credential is sent without TLS.
    QCoro::Task<> open(Options options);
    bool isOpen() const;
    bool hasExtension(const QByteArray &name) const
    {
        return m_extensions.contains(name.toUpper());
    }
    // The AUTH mechanisms the server offers, in upper case.
    QSet<QByteArray> authMechanisms() const { return m_auth; }

    QCoro::Task<> authPlain(QString user, QString password);
    QCoro::Task<> authLogin(QString user, QString password);
    QCoro::Task<> authXOAuth2(QString user, QString accessToken);
    // MAIL FROM, RCPT TO for each recipient, DATA with CR LF line ends and dot-stuffing.
    QCoro::Task<> send(QByteArray from, QList<QByteArray> recipients, QByteArray message);
    // QUIT, when the connection is still open; failures are ignored. The connection ends.
    QCoro::Task<> quit();
    // The outer limit of what follows; past it every wait ends in Error::Timeout.
    void setDeadline(QDeadlineTimer deadline) { m_options.deadline = deadline; }

    // The bytes that DATA sends for a message: CR LF line ends, leading dots doubled, and the
    // final "." line.
    static QByteArray dataBytes(const QByteArray &message);

private:
    using Woke = SocketWait::Woke;
    // Sends one command line (CR LF added) and reads its reply, within the command time-out.
    QCoro::Task<Reply> exchange(QByteArray line);
    // exchange(), and a reply with another code than `expected` is Error::Kind::Refused.
    QCoro::Task<Reply> command(QByteArray line, int expected, bool secret = false);
    // The next reply, complete before `due` (and the outer deadline), with no silence longer
    // than the response time-out.
    QCoro::Task<Reply> nextReply(QDeadlineTimer due);
    QCoro::Task<> ehlo();
    void write(const QByteArray &bytes);
    // Waits until what was written has left, within the write time-out and the outer deadline.
    QCoro::Task<> sent();
    // The wait allowed now: `most`, or less when `due` or the outer deadline comes first.
    std::chrono::milliseconds within(std::chrono::milliseconds most,
                                     QDeadlineTimer due
                                     = QDeadlineTimer(QDeadlineTimer::Forever)) const;
    [[noreturn]] void fail(Error::Kind kind, const QString &message, int code = 0);
    static void checkAddress(const QByteArray &address);

    QSslSocket m_socket;
    ReplyReader m_reader;
    Options m_options;
    QSet<QByteArray> m_extensions;
    QSet<QByteArray> m_auth;
    quint64 m_sizeLimit = 0;
};

} // namespace Smtp
