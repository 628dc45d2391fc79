#pragma once

#include "mailbox/mailbox_state.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The gate of the mailbox's command entry. A command is ignored while another screen is shown
// above the mailbox, and a command from a menu that repeats the last one (from a key or a menu)
// within 250 ms is dropped: the menu bar and the key layer may both deliver one key press.
// An ignored command leaves the last command and its time as they were. `nowMs` is the clock in
// milliseconds since the epoch.
bool acceptCommand(MailboxState &state, const QString &command, bool fromMenu, bool screenAbove,
                   qint64 nowMs);
constexpr qint64 kCommandRepeatMs = 250;

// The box shortcuts in order: "__all" first when more than one account is signed in, then each
// account's e-mail.
QStringList boxList(const QStringList &accounts);
// N of a "box_N" command: only ASCII digits after "box_", no sign, no overflow.
std::optional<int> parseBoxCommand(const QString &command);
// The box a "box_N" command names; none when malformed or out of range.
std::optional<QString> boxFor(const QString &command, const QStringList &accounts);

// The message a notification names, as a row record {"id", "folder" (default "inbox"), "seen":
// false, "account"}, with "account" the registered e-mail the payload's address matches
// ignoring case, so that its key equals the listed row's. None when no account matches or the
// payload has no id.
std::optional<MailItem> notificationMessage(const QHash<QString, QString> &payload,
                                            const QStringList &accounts);
// The registered e-mail matching an address ignoring case; empty when none.
QString registeredAccount(const QString &address, const QStringList &accounts);
