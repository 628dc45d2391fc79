/*
 * Connects two in-process ends by name through a process-wide registry that holds one handler slot
 * per end. invoke() encodes the arguments and hands them to a coroutine that yields one event-loop
 * turn, looks up the other end's handler and awaits it. The coroutine then re-encodes the reply,
 * so each side works on its own copy. encodable() limits values to the codec's types, and
 * channelInt() reads integers leniently.
 */
#include "desktop/method_channel.h"

#include <QCoroTimer>
#include <QHash>
#include <QMetaType>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cmath>

namespace {

struct Ends
{
    // Slot 0 belongs to the application end and slot 1 to the runner end, as index() maps them.
    std::array<MethodChannel::Handler, 2> handlers;
};

QHash<QString, Ends> &registry()
{
    static QHash<QString, Ends> channels;
    return channels;
}

int index(MethodChannel::End end)
{
    return end == MethodChannel::End::Application ? 0 : 1;
}

MethodChannel::End other(MethodChannel::End end)
{
    return end == MethodChannel::End::Application ? MethodChannel::End::Runner
                                                  : MethodChannel::End::Application;
}

QString missingText(const QString &channel, const QString &method)
{
    return QStringLiteral("No implementation found for method %1 on channel %2")
        .arg(method, channel);
}

// The parameters are taken by value so that the coroutine frame owns them across the suspension
// below.
QCoro::Task<QVariant> deliver(QString channel, MethodChannel::End to, QString method, QVariant args)
{
    // Answered on a later turn of the event loop, as a call between two programs would be.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // value() gives a default Ends for an unknown channel, so an unregistered name and an empty
    // slot both end in ChannelMissing. The handler is looked up after the yield, so one installed
    // in the meantime is the one that is used.
    const MethodChannel::Handler handler = registry().value(channel).handlers[index(to)];
    if (!handler)
        throw ChannelMissing(missingText(channel, method));
    QVariant reply = co_await handler(method, args);
    // The reply passes through the codec as well, so a reply of an unsupported type reaches the
    // caller as ChannelError("codec").
    QVariant copy = MethodChannel::encodable(reply);
    co_return copy;
}

} // namespace

MethodChannel::MethodChannel(QString name, End end) : m_name(std::move(name)), m_end(end)
{
    // The registry outlives every channel object, process-wide ones included.
    (void)registry();
}

void MethodChannel::setHandler(Handler handler) const
{
    // operator[] creates the channel's entry when it is missing; an empty handler leaves the entry
    // in place with that slot empty.
    registry()[m_name].handlers[index(m_end)] = std::move(handler);
}

bool MethodChannel::hasHandler() const
{
    return static_cast<bool>(registry().value(m_name).handlers[index(m_end)]);
}

QCoro::Task<QVariant> MethodChannel::invoke(QString method, QVariant args) const
{
    // invoke() is not a coroutine, so an argument the codec rejects throws from invoke() itself
    // rather than from awaiting the task.
    QVariant copy = encodable(args);
    return deliver(m_name, other(m_end), std::move(method), std::move(copy));
}

void MethodChannel::send(const QString &method, const QVariant &args) const
{
    // The lambda captures nothing and takes the channel and arguments as parameters, so its
    // coroutine frame keeps its own copies after send() returns.
    auto call = [](MethodChannel channel, QString method, QVariant args) -> QCoro::Task<> {
        try {
            co_await channel.invoke(method, args);
        } catch (const std::exception &) {
            // nobody waits for this reply
        }
    };
    (void)call(*this, method, args);
}

QVariant MethodChannel::encodable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
        return value.toInt();
    // Unsigned int and the wider types go to 64 bits, because an unsigned value above INT_MAX
    // would not fit an int.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        // Builds a new string from the characters, so the receiver does not share the sender's
        // string data.
        return QString(value.toString().constData(), value.toString().size());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QByteArray(bytes.constData(), bytes.size());
    }
    case QMetaType::QVariantList:
    // A string list arrives as a list of string variants, each encoded in turn, so the receiver
    // sees a QVariantList.
    case QMetaType::QStringList: {
        QVariantList copy;
        for (const QVariant &item : value.toList())
            copy.append(encodable(item));
        return copy;
    }
    case QMetaType::QVariantMap: {
        QVariantMap copy;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            copy.insert(it.key(), encodable(it.value()));
        return copy;
    }
    // A hash is delivered as a QVariantMap, so the receiver always gets key-sorted maps.
    case QMetaType::QVariantHash: {
        QVariantMap copy;
        const QVariantHash map = value.toHash();
        for (auto it = map.begin(); it != map.end(); ++it)
            copy.insert(it.key(), encodable(it.value()));
        return copy;
    }
    default:
        throw ChannelError(QStringLiteral("codec"),
                           QStringLiteral("cannot carry a value of type %1")
                               .arg(QString::fromLatin1(value.typeName())));
    }
}

ChannelError::ChannelError(QString code, QString message, QVariant details)
    : std::runtime_error(
        (message.isEmpty() ? code : code + QStringLiteral(": ") + message).toStdString()),
      code(std::move(code)),
      message(std::move(message)),
      details(std::move(details))
{}

ChannelMissing::ChannelMissing(const QString &description)
    : std::runtime_error(description.toStdString())
{}

void channelNotImplemented(const QString &channel, const QString &method)
{
    throw ChannelMissing(missingText(channel, method));
}

qint64 channelInt(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Rejects NaN, infinities and magnitudes near the qint64 limit of about 9.22e18, where the
        // cast would overflow. For example, 2.9 gives 2, -2.9 gives -2 and 1e19 gives 0.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    default:
        return 0;
    }
}
