/*
 * Creates the starting state and lists the accounts a view draws its pages from: every known
 * account for All inboxes, otherwise only the current one.
 */
#include "mailbox/mailbox_state.h"

MailboxState MailboxState::initial(const QStringList &accounts)
{
    MailboxState state;
    state.view = accounts.size() < 2 ? QStringLiteral("inbox") : QStringLiteral("__all");
    state.knownAccounts = accounts;
    return state;
}

QStringList viewAccounts(const MailboxState &state, const QString &currentAccount)
{
    if (state.view == QLatin1String("__all"))
        return state.knownAccounts;
    if (currentAccount.isEmpty())
        return {};
    return {currentAccount};
}
