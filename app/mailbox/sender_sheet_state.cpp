/*
 * Builds the sender sheet's controls from its state, and builds and reads the JSON for the count
 * and apply requests. Flow: senderCountRequest goes out and its reply enters through
 * takeSenderCount. For apply, senderApplyStarted runs, then senderApplyRequest, then either
 * SenderResult::fromReply or senderApplyFailed. senderResultText words the outcome.
 */
#include "mailbox/sender_sheet_state.h"

#include "core/models.h"

#include <QStringList>

SenderSheetControls senderSheetControls(const SenderSheetState &s, const QString &destName,
                                        const L &l)
{
    const L::Params f{{QStringLiteral("f"), destName}};
    SenderSheetControls c;
    // While the count is still unknown the move box shows moveOlder. Once the count is 0, the box
    // shows unchecked even though moveOlder stays true.
    c.moveChecked = s.moveOlder && (!s.count || *s.count > 0);
    c.moveEnabled = s.count && !s.busy;
    // An error stops the spinner and leaves the move subtitle empty.
    c.counting = !s.count && !s.error;
    c.moveTitle = l.t(QStringLiteral("sender_move_old"), f);
    if (s.count)
        c.moveSubtitle = l.t(QStringLiteral("sender_found"),
                             {{QStringLiteral("n"), QString::number(*s.count)}});
    else if (!s.error)
        c.moveSubtitle = l.t(QStringLiteral("sender_counting"));
    // An existing rule shows as checked and cannot be changed.
    c.ruleChecked = s.makeRule || s.ruleExists;
    c.ruleEnabled = !s.ruleExists && !s.busy;
    c.ruleTitle = l.t(QStringLiteral("sender_rule"), f);
    c.ruleSubtitle = l.t(s.ruleExists ? QStringLiteral("sender_rule_exists")
                                      : QStringLiteral("sender_rule_hint"));
    // Apply needs a count and at least one effective action. For example, a count of 0 with
    // ruleExists true gives false.
    c.applyEnabled
        = !s.busy && s.count && ((s.moveOlder && *s.count > 0) || (s.makeRule && !s.ruleExists));
    return c;
}

QJsonObject senderCountRequest(const QString &sender, const QString &dest)
{
    return {{QStringLiteral("sender"), sender},
            {QStringLiteral("dest"), dest},
            {QStringLiteral("count_only"), true}};
}

void takeSenderCount(SenderSheetState &state, const QJsonObject &reply)
{
    // A missing or non-numeric count becomes 0, so any reply ends counting.
    state.count = reply.value(QLatin1String("count")).toInt(0);
    // Comparing with QJsonValue(true) rejects "true" as a string and the number 1.
    state.ruleExists = reply.value(QLatin1String("rule_exists")) == QJsonValue(true);
}

QJsonObject senderApplyRequest(const SenderSheetState &state, const QString &sender,
                               const QString &dest)
{
    return {{QStringLiteral("sender"), sender},
            {QStringLiteral("dest"), dest},
            {QStringLiteral("move"), state.moveOlder && state.count.value_or(0) > 0},
            {QStringLiteral("rule"), state.makeRule && !state.ruleExists}};
}

void senderApplyStarted(SenderSheetState &state)
{
    state.busy = true;
    // Clears a previous failure so the controls show counting state again, not the old error.
    state.error.reset();
}

void senderApplyFailed(SenderSheetState &state, const QString &message)
{
    state.busy = false;
    state.error = message;
}

SenderResult SenderResult::fromReply(const QJsonObject &reply)
{
    return {reply.value(QLatin1String("moved")).toInt(0),
            reply.value(QLatin1String("rule_created")) == QJsonValue(true),
            jsonText(reply.value(QLatin1String("warning")))};
}

QString senderResultText(const SenderResult &result, const L &l)
{
    QStringList parts;
    if (result.moved >= 1)
        parts << l.t(QStringLiteral("sender_done"),
                     {{QStringLiteral("n"), QString::number(result.moved)}});
    if (result.ruleCreated)
        parts << l.t(QStringLiteral("sender_rule_done"));
    if (!result.warning.isEmpty())
        parts << result.warning;
    // Gives an empty string when none of the three parts applies.
    return parts.join(QStringLiteral(" · "));
}
