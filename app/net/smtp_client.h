#pragma once

#include "net/smtp_reply.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslSocket>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace Smtp {

enum class Security { Tls, StartTls };

// An SMTP submission client (RFC 5321) with STARTTLS (RFC 3207), AUTH PLAIN, LOGIN and XOAUTH2
// (RFC 4954), and the SIZE, 8BITMIME and SMTPUTF8 extensions when the server announces them.
class Client : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString host;
        quint16 port = 465;
        Security security = Security::Tls;
        QByteArray heloName = "localhost";
        std::chrono::milliseconds connectTimeout{20000};
        std::chrono::milliseconds responseTimeout{60000};
        std::chrono::milliseconds writeTimeout{30000};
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
    QCoro::Task<> quit();

    // The bytes that DATA sends for a message: CR LF line ends, leading dots doubled, and the
    // final "." line.
    static QByteArray dataBytes(const QByteArray &message);

private:
    QCoro::Task<Reply> command(QByteArray line, int expected, bool secret = false);
    QCoro::Task<Reply> nextReply();
    QCoro::Task<> ehlo();
    void write(const QByteArray &bytes);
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
