#pragma once

#include "core/l10n.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The sender sheet that follows a move to a user folder: move the sender's other mail there too
// and make a rule for their new mail. Its controls follow from its state alone.

struct SenderSheetState
{
    bool moveOlder = true;
    bool makeRule = true;
    std::optional<int> count; // the sender's other messages; none until counted
    bool ruleExists = false;
    bool busy = false; // the apply request runs
    std::optional<QString> error;
};

struct SenderSheetControls
{
    bool moveChecked = false;
    bool moveEnabled = false;
    bool counting = false; // a progress circle instead of the move icon
    QString moveTitle;
    QString moveSubtitle;
    bool ruleChecked = false;
    bool ruleEnabled = false;
    QString ruleTitle;
    QString ruleSubtitle;
    bool applyEnabled = false;
};
// `destName` is the destination folder's shown name.
SenderSheetControls senderSheetControls(const SenderSheetState &state, const QString &destName,
                                        const L &l);

// POST "/sender/move" that counts: {"sender", "dest", "count_only": true}.
QJsonObject senderCountRequest(const QString &sender, const QString &dest);
// Takes the count's reply: "count" (0 when missing), "rule_exists" (only when exactly true).
void takeSenderCount(SenderSheetState &state, const QJsonObject &reply);
// POST "/sender/move" that acts: "move" when moving is on and the count is above 0, "rule" when
// the rule is wanted and does not exist yet.
QJsonObject senderApplyRequest(const SenderSheetState &state, const QString &sender,
                               const QString &dest);
// Apply starts: busy, no error. A failure of any kind ends it with the failure's text.
void senderApplyStarted(SenderSheetState &state);
void senderApplyFailed(SenderSheetState &state, const QString &message);

struct SenderResult
{
    int moved = 0;
    bool ruleCreated = false;
    QString warning;

    // From the apply reply: "moved" (0 when missing), "rule_created" (only when exactly true),
    // "warning" ("" when missing).
    static SenderResult fromReply(const QJsonObject &reply);
    // The list reloads when anything was moved.
    bool reloads() const { return moved >= 1; }
};
// What the list says afterwards: `sender_done`, `sender_rule_done` and the warning, those that
// apply, joined by " · ".
QString senderResultText(const SenderResult &result, const L &l);
