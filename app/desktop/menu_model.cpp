/*
 * Builds the menu bar's "Mailbox" and "Message" groups as plain data from a snapshot of the
 * mailbox's state. Items are enabled or checked according to the accounts, view, filters and
 * selected messages. Separators are placed freely, and collapseSeparators() tidies a list of them.
 * When another screen covers the mailbox, every item except Settings and Quit is disabled.
 */
#include "desktop/menu_model.h"

#include <algorithm>

QList<MacItem> collapseSeparators(const QList<MacItem> &items)
{
    QList<MacItem> out;
    for (const MacItem &item : items) {
        // A separator is skipped when nothing precedes it or another separator just went in. For
        // example, [sep, a, sep, sep, b, sep] becomes [a, sep, b, sep] here, and the loop below
        // removes the last separator.
        if (item.isSeparator() && (out.isEmpty() || out.last().isSeparator()))
            continue;
        out.append(item);
    }
    while (!out.isEmpty() && out.last().isSeparator())
        out.removeLast();
    return out;
}

namespace {

// A message whose folder is "outgoing" is left out of what makes per-message actions enabled.
bool outgoing(const MailItem &row)
{
    return row.folder() == QLatin1String("outgoing");
}

KeyCombo combo(int key, Qt::KeyboardModifiers modifiers)
{
    return KeyCombo::of(key, modifiers);
}

} // namespace

QList<MacMenuGroup> mailboxMenus(const MailboxMenuInput &in, const L &l)
{
    const auto C = Qt::ControlModifier;
    const auto CS = Qt::ControlModifier | Qt::ShiftModifier;
    const auto CA = Qt::ControlModifier | Qt::AltModifier;
    auto item = [&](const char *id, const QString &title, std::optional<KeyCombo> shortcut = {},
                    bool enabled = true, bool checked = false) {
        return MacItem{QLatin1String(id), title, shortcut, enabled, checked};
    };
    auto t = [&](const char *key) { return l.t(QLatin1String(key)); };
    const QString ellipsis = QStringLiteral("…");

    MacMenuGroup mailbox{t("menu_mailbox"), {}};
    QList<MacItem> &m = mailbox.items;
    m << item("refresh", t("refresh"), combo(Qt::Key_N, CS))
      << item("search", t("find"), combo(Qt::Key_F, C)) << MacItem::separator();
    QStringList boxes;
    // The combined-inbox entry appears only with two or more accounts, and it goes first. With
    // accounts a and b the list is [__all, a, b], so "__all" gets Ctrl+1, a gets Ctrl+2 and b gets
    // Ctrl+3.
    if (in.accounts.size() > 1)
        boxes << QStringLiteral("__all");
    boxes << in.accounts;
    for (int i = 0; i < boxes.size(); ++i) {
        const QString &box = boxes.at(i);
        const bool all = box == QLatin1String("__all");
        // The combined entry is checked for view "__all"; an account is checked only when it is
        // the current account and the view is its inbox.
        const bool checked = all ? in.view == QLatin1String("__all")
                                 : box == in.currentAccount && in.view == QLatin1String("inbox");
        std::optional<KeyCombo> shortcut;
        // Only the first nine entries get Ctrl+1 to Ctrl+9; a tenth and later entries have no
        // shortcut.
        if (i < 9)
            shortcut = combo(Qt::Key_1 + i, C);
        m << MacItem{QStringLiteral("box_%1").arg(i), all ? t("all_inboxes") : box, shortcut, true,
                     checked};
    }
    m << MacItem::separator();
    m << item("filter_unread", t("filter_unread"), {}, true, in.quickFilter == u"unread")
      << item("filter_attach", t("filter_attach"), {}, true, in.quickFilter == u"attach")
      << item("filter_flagged", t("filter_flagged"), {}, true, in.quickFilter == u"flagged")
      << MacItem::separator();
    // Category items are disabled while the tabs are hidden. Even a stale inboxCat cannot check
    // them then, and an empty inboxCat checks "All".
    m << item("cat_people", t("cat_people"), combo(Qt::Key_1, CA), in.tabsShown,
              in.tabsShown && in.inboxCat == u"people")
      << item("cat_bulk", t("cat_bulk"), combo(Qt::Key_2, CA), in.tabsShown,
              in.tabsShown && in.inboxCat == u"bulk")
      << item("cat_all", t("cat_all"), combo(Qt::Key_3, CA), in.tabsShown,
              in.tabsShown && in.inboxCat.isEmpty())
      << MacItem::separator();
    m << item("folder_new", t("folder_new") + ellipsis) << item("box_settings", t("box_settings"))
      << item("rules", t("rules_short")) << item("add_account", t("add_account") + ellipsis)
      << MacItem::separator();
    m << item("settings", t("settings"), combo(Qt::Key_Comma, C)) << item("quit", t("tray_quit"));

    const QList<MailItem> &targets = in.targets;
    const bool one = targets.size() == 1;
    // True when at least one target is not in the outgoing folder; an empty selection gives false,
    // which disables the per-message actions.
    const bool actionable = std::any_of(targets.cbegin(), targets.cend(),
                                        [](const MailItem &r) { return !outgoing(r); });
    // Unlike std::all_of, this returns false for an empty selection, so an empty selection shows
    // "spam" and "delete" rather than "not spam" and "restore".
    auto all = [&](auto pred) {
        return !targets.isEmpty() && std::all_of(targets.cbegin(), targets.cend(), pred);
    };
    auto any = [&](auto pred) { return std::any_of(targets.cbegin(), targets.cend(), pred); };
    const bool oneActionable = one && !outgoing(targets.first());

    MacMenuGroup message{t("menu_message"), {}};
    QList<MacItem> &g = message.items;
    g << item("compose", t("compose"), combo(Qt::Key_N, C)) << MacItem::separator();
    g << item("reply", t("reply"), combo(Qt::Key_R, C), one)
      << item("reply_all", t("reply_all"), combo(Qt::Key_R, CS), one)
      << item("forward", t("forward"), combo(Qt::Key_F, CS), one) << MacItem::separator();
    // The title offers "mark read" when any target is unseen; otherwise, or with no targets, it
    // offers "mark unread".
    g << item("read",
              any([](const MailItem &r) { return !r.seen(); }) ? t("mark_read") : t("mark_unread"),
              combo(Qt::Key_U, CS), actionable)
      << item("flag",
              targets.isEmpty() || any([](const MailItem &r) { return !r.flagged(); })
                  ? t("flag")
                  : t("unflag"),
              combo(Qt::Key_L, CS), actionable)
      << item("snooze", t("sw_snooze") + ellipsis, {}, oneActionable)
      << item("event", t("event_create") + ellipsis, {}, oneActionable)
      << item("category",
              one && targets.first().isBulk() ? t("cat_move_people") : t("cat_move_bulk"), {},
              actionable && all([](const MailItem &r) { return r.folder() == u"inbox"; }))
      << item("move", t("move") + ellipsis, combo(Qt::Key_M, CS), actionable)
      << MacItem::separator();
    g << item("spam",
              all([](const MailItem &r) { return r.folder() == u"junk"; }) ? t("not_spam")
                                                                           : t("spam"),
              combo(Qt::Key_J, CS), actionable)
      << item("delete",
              all([](const MailItem &r) { return r.folder() == u"trash"; }) ? t("restore")
                                                                            : t("delete"),
              combo(Qt::Key_Backspace, C), actionable)
      << MacItem::separator();
    g << item("next", t("next_msg"), {}, in.wide) << item("prev", t("prev_msg"), {}, in.wide);

    QList<MacMenuGroup> groups{mailbox, message};
    // A covering screen disables every entry except "settings" and "quit". Separators stay as they
    // are, since their enabled flag is never read.
    if (in.screenAbove) {
        for (MacMenuGroup &group : groups) {
            for (MacItem &entry : group.items) {
                if (entry.id != u"settings" && entry.id != u"quit")
                    entry.enabled = false;
            }
        }
    }
    return groups;
}
