#pragma once

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <stdexcept>

// A named channel between the application and the runner inside one process. Each end installs
// one handler for the calls that come from the other end; a call is answered later, never from
// inside invoke(). Values travel as the standard method codec carries them: null, booleans,
// integers, doubles, strings, byte arrays, lists and string-keyed maps; each side gets its own
// copy.
class MethodChannel
{
public:
    enum class End { Application, Runner };

    // Answers a call. Throw ChannelError to reply with an error, ChannelMissing to reply
    // "not implemented".
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant args)>;

    MethodChannel(QString name, End end);

    const QString &name() const { return m_name; }

    // Installs this end's handler (an empty one removes it).
    void setHandler(Handler handler) const;
    bool hasHandler() const;

    // Calls the other end. Throws ChannelError when it replied with an error, ChannelMissing
    // when no handler is installed there or the method is not implemented.
    QCoro::Task<QVariant> invoke(QString method, QVariant args = {}) const;
    // Calls the other end without waiting; the reply and any failure are dropped.
    void send(const QString &method, const QVariant &args = {}) const;

    // The codec's copy of a value; throws ChannelError("codec") for a type it cannot carry.
    static QVariant encodable(const QVariant &value);

private:
    QString m_name;
    End m_end;
};

// An error reply: a machine code, a message, and optional details.
class ChannelError : public std::runtime_error
{
public:
    ChannelError(QString code, QString message = {}, QVariant details = {});
    QString code;
    QString message;
    QVariant details;
};

// No handler at the other end, or the method is not implemented there.
class ChannelMissing : public std::runtime_error
{
public:
    explicit ChannelMissing(const QString &description);
    QString description() const { return QString::fromUtf8(what()); }
};

// A handler's "not implemented" reply for a method.
[[noreturn]] void channelNotImplemented(const QString &channel, const QString &method);

// The integer the runner reads from a channel value: 32- or 64-bit integers as they are,
// doubles truncated toward zero, anything else (missing included) 0.
qint64 channelInt(const QVariant &value);
