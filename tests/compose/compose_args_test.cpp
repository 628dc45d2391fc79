// The compose arguments as a compose window receives them from its host.
#include "compose/compose_args.h"
#include "core/api.h"

#include <gtest/gtest.h>

namespace {

// Builds a quote map with a fixed time, sender and text. The "forward" key is inserted only when
// the given QVariant is valid, so passing {} gives a reply quote, and any valid value lets the
// cases below test how its type is read.
QVariantMap quoteMap(const QVariant &forward)
{
    QVariantMap q;
    if (forward.isValid())
        q.insert(QStringLiteral("forward"), forward);
    q.insert(QStringLiteral("when"), QStringLiteral("14.03.2025 10:00"));
    q.insert(QStringLiteral("fromDisplay"), QStringLiteral("Bob"));
    q.insert(QStringLiteral("text"), QStringLiteral("Hi"));
    return q;
}

} // namespace

TEST(ComposeArgs, MapToInputs)
{
    const auto ann = std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("t1"));
    const auto bea = std::make_shared<Api>(QStringLiteral("bea@x.test"), QStringLiteral("t2"));
    const QList<std::shared_ptr<Api>> signedIn{ann, bea};

    // An empty argument map still yields inputs. Every field stays empty or unset, so the window
    // opens blank and sends from the current account.
    const std::optional<ComposeInputs> empty = ComposeArgs::fromMap({}, signedIn);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->to.isEmpty() && empty->body.isEmpty() && empty->ownText.isEmpty());
    EXPECT_FALSE(empty->quote || empty->replyFolder || empty->replyId || empty->from);

    QVariantMap args;
    args.insert(QStringLiteral("to"), QStringLiteral("bob@x.test"));
    args.insert(QStringLiteral("subject"), QStringLiteral("Re: Hi"));
    args.insert(QStringLiteral("body"), QStringLiteral("\n\n> Hi"));
    args.insert(QStringLiteral("replyFolder"), QStringLiteral("inbox"));
    args.insert(QStringLiteral("replyId"), 42); // text in its text form
    args.insert(QStringLiteral("from"), QStringLiteral(" BEA@x.test"));
    args.insert(QStringLiteral("quote"), quoteMap({}));
    // A forward's files; a blank entry names none.
    args.insert(QStringLiteral("attachments"),
                QStringList{QStringLiteral("/run/a/report.pdf"), QStringLiteral(" "),
                            QStringLiteral("/run/a/notes.txt")});
    const std::optional<ComposeInputs> in = ComposeArgs::fromMap(args, signedIn);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->to, QStringLiteral("bob@x.test"));
    // A "cc" missing from the map comes out as a null QString, not as an unset optional.
    EXPECT_EQ(in->cc, QString());
    EXPECT_EQ(in->replyFolder, QStringLiteral("inbox"));
    // The integer 42 comes back as the string "42".
    EXPECT_EQ(in->replyId, QStringLiteral("42"));
    EXPECT_EQ(in->from, bea);
    ASSERT_TRUE(in->quote);
    EXPECT_FALSE(in->quote->forward); // "forward" absent: a reply
    // replyHeader joins the quote's when and fromDisplay as "when, name:", giving "14.03.2025
    // 10:00, Bob:" here.
    EXPECT_EQ(in->quote->replyHeader(), QStringLiteral("14.03.2025 10:00, Bob:"));
    // The blank " " entry between the two paths is dropped, and the two real files keep their
    // order.
    EXPECT_EQ(
        in->attachments,
        (QStringList{QStringLiteral("/run/a/report.pdf"), QStringLiteral("/run/a/notes.txt")}));
    // With no "attachments" key at all, the list is simply empty.
    EXPECT_TRUE(empty->attachments.isEmpty());

    // The map and back again.
    const std::optional<ComposeInputs> again
        = ComposeArgs::fromMap(ComposeArgs::toMap(*in), signedIn);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->subject, in->subject);
    EXPECT_EQ(again->body, in->body);
    EXPECT_EQ(again->replyId, in->replyId);
    EXPECT_EQ(again->from, bea);
    EXPECT_EQ(again->quote->toJson(), in->quote->toJson());
    EXPECT_EQ(again->attachments, in->attachments);

    struct Case
    {
        const char *name;
        QVariant quote;
        bool hasQuote;
        bool forward;
    };
    // A quote is a forward only when "forward" is a real boolean true. The string "true" leaves it
    // a reply, and a value that is not a map gives no quote while the rest of the inputs are still
    // produced.
    const Case quotes[] = {
        {"forward", quoteMap(true), true, true},
        {"forward as text is a reply", quoteMap(QStringLiteral("true")), true, false},
        {"not a map", QStringLiteral("quote"), false, false},
    };
    for (const Case &c : quotes) {
        SCOPED_TRACE(c.name);
        QVariantMap a;
        a.insert(QStringLiteral("quote"), c.quote);
        const std::optional<ComposeInputs> got = ComposeArgs::fromMap(a, signedIn);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->quote.has_value(), c.hasQuote);
        if (got->quote) {
            EXPECT_EQ(got->quote->forward, c.forward);
        }
    }
}

TEST(ComposeArgs, AnUnknownSenderOrNoAccountComposesNothing)
{
    const auto ann = std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("t1"));
    QVariantMap args;
    args.insert(QStringLiteral("from"), QStringLiteral("eve@x.test"));
    args.insert(QStringLiteral("replyId"), QStringLiteral("7"));
    // A sender that matches no signed-in account makes fromMap return nullopt, so nothing is
    // composed.
    EXPECT_FALSE(ComposeArgs::fromMap(args, {ann}));
    // A blank sender is not an unknown one: it trims to empty and leaves from as null.
    args.insert(QStringLiteral("from"), QStringLiteral(" "));
    const std::optional<ComposeInputs> blank = ComposeArgs::fromMap(args, {ann});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->from, nullptr); // the current account sends
    // With no signed-in account, even an empty map yields nullopt.
    EXPECT_FALSE(ComposeArgs::fromMap({}, {}));
}
