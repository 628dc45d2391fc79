/*
 * Tests for MethodChannel that pair an Application end and a Runner end under the same channel
 * name, so a call made on one end is answered by the handler set on the other. The tests cover
 * calls that run on a later turn of the loop, with their arguments and replies carried both ways.
 * They also check how a thrown ChannelError, a missing handler and an unknown method reach the
 * caller, which values the codec accepts, and how channelInt reads numbers of any kind.
 */
#include "desktop/method_channel.h"

#include "wait.h"

#include <QPoint>
#include <QSize>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Each test uses its own channel name, so handlers set in one test never answer calls made in
// another.
MethodChannel app(const char *name)
{
    return {QString::fromLatin1(name), MethodChannel::End::Application};
}
MethodChannel runner(const char *name)
{
    return {QString::fromLatin1(name), MethodChannel::End::Runner};
}

} // namespace

TEST(MethodChannel, ACallReachesTheOtherEndOnALaterTurnAndGetsItsReply)
{
    const MethodChannel a = app("test/echo");
    const MethodChannel r = runner("test/echo");
    QString seenMethod;
    QVariant seenArgs;
    r.setHandler([&](QString method, QVariant args) -> QCoro::Task<QVariant> {
        seenMethod = method;
        seenArgs = args;
        co_return QVariant(QStringLiteral("pong"));
    });
    QVariantMap args;
    args.insert(QStringLiteral("n"), 7);
    args.insert(QStringLiteral("bytes"), QByteArray("\x00\x01", 2));
    args.insert(QStringLiteral("list"), QVariantList{true, 1.5, QStringLiteral("x")});
    auto task = a.invoke(QStringLiteral("ping"), args);
    // seenMethod is still empty here, so invoke only starts the call; the handler runs once wait
    // drives the event loop.
    EXPECT_TRUE(seenMethod.isEmpty()); // not answered from inside the call
    EXPECT_EQ(wait(std::move(task)).toString(), QStringLiteral("pong"));
    EXPECT_EQ(seenMethod, QStringLiteral("ping"));
    // The int, the byte array with an embedded zero byte and the mixed nested list all come back
    // equal to what was sent.
    EXPECT_EQ(seenArgs.toMap(), args);
    // A call goes to the other end only: the runner's own handler is not the application's.
    EXPECT_THROW(wait(r.invoke(QStringLiteral("ping"))), ChannelMissing);
    // The handler captures this test's locals by reference, so it is cleared before they go out of
    // scope.
    r.setHandler({});
}

TEST(MethodChannel, ErrorsMissingHandlersAndUnknownMethodsReachTheCaller)
{
    const MethodChannel a = app("test/errors");
    const MethodChannel r = runner("test/errors");
    // No handler is set on the runner end yet, so the call fails with ChannelMissing rather than
    // hanging.
    EXPECT_THROW(wait(a.invoke(QStringLiteral("any"))), ChannelMissing);
    r.setHandler([](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("fail"))
            throw ChannelError(QStringLiteral("args"), QStringLiteral("map expected"));
        // Every method other than "fail" goes here; the "other" call below shows this reaches the
        // caller as ChannelMissing, not as a ChannelError.
        channelNotImplemented(QStringLiteral("test/errors"), method);
    });
    try {
        wait(a.invoke(QStringLiteral("fail")));
        // Reached only if the call returned normally instead of throwing.
        ADD_FAILURE() << "no error";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code, QStringLiteral("args"));
        EXPECT_EQ(e.message, QStringLiteral("map expected"));
    }
    EXPECT_THROW(wait(a.invoke(QStringLiteral("other"))), ChannelMissing);
    r.setHandler({});
}

TEST(MethodChannel, OnlyTheCodecsTypesTravel)
{
    // A QPoint is not one of the codec's types, so encodable throws instead of passing it on.
    EXPECT_THROW(MethodChannel::encodable(QVariant::fromValue(QPoint(1, 2))), ChannelError);
    QVariantMap nested;
    nested.insert(QStringLiteral("inner"), QVariantList{QVariant::fromValue(QSize(1, 1))});
    // The check reaches a QSize two levels down, inside a list inside a map.
    EXPECT_THROW(MethodChannel::encodable(nested), ChannelError);
    // An unsigned 42 is widened to a LongLong.
    EXPECT_EQ(MethodChannel::encodable(QVariant(42u)).typeId(), QMetaType::LongLong);
    // An invalid QVariant is accepted and stays invalid, so null can be sent.
    EXPECT_FALSE(MethodChannel::encodable(QVariant()).isValid());
}

// Whole numbers of any width keep their value and doubles are truncated toward zero (7.9 gives 7,
// -7.9 gives -7). Strings, bools, invalid values and NaN all give 0; even "12" is not parsed.
TEST(MethodChannel, IntegersAreReadFromWhateverNumberCame)
{
    EXPECT_EQ(channelInt(QVariant(12)), 12);
    EXPECT_EQ(channelInt(QVariant(qint64(1) << 40)), qint64(1) << 40);
    EXPECT_EQ(channelInt(QVariant(7.9)), 7);
    EXPECT_EQ(channelInt(QVariant(-7.9)), -7);
    EXPECT_EQ(channelInt(QVariant(QStringLiteral("12"))), 0);
    EXPECT_EQ(channelInt(QVariant(true)), 0);
    EXPECT_EQ(channelInt(QVariant()), 0);
    EXPECT_EQ(channelInt(QVariant(std::numeric_limits<double>::quiet_NaN())), 0);
}
