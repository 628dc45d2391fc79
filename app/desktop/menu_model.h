#pragma once

#include "core/l10n.h"
#include "core/models.h"
#include "desktop/key_command.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The menu-bar model the mailbox hands to the window's menu bar.
struct MacItem
{
    QString id; // empty for a separator
    QString title;
    std::optional<KeyCombo> shortcut;
    bool enabled = true;
    bool checked = false;

    static MacItem separator() { return {}; }
    bool isSeparator() const { return id.isEmpty(); }
};

struct MacMenuGroup
{
    QString title;
    QList<MacItem> items;
};

// The entries a menu shows: runs of separators become one, and none leads or trails.
QList<MacItem> collapseSeparators(const QList<MacItem> &items);

// What the mailbox's menus follow.
struct MailboxMenuInput
{
    QStringList accounts; // signed-in e-mails, in order
    QString currentAccount;
    QString view;
    QString quickFilter;
    bool tabsShown = false;
    QString inboxCat; // the chosen tab ("" for All)
    QList<MailItem> targets;
    bool wide = false;
    bool screenAbove = false; // another screen covers the mailbox
};

// The two groups of the mailbox's menu bar: "Mailbox" and "Message".
QList<MacMenuGroup> mailboxMenus(const MailboxMenuInput &input, const L &l);
