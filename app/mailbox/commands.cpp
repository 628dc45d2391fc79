/*
 * Gates incoming mailbox commands and resolves commands that name a box or a notified message.
 * acceptCommand reads and updates lastCommand and lastCommandTime in the shared MailboxState.
 * Every accepted command, from a menu or not, therefore sets the baseline the next menu command is
 * compared with. boxFor maps a "box_N" command through parseBoxCommand onto boxList's order.
 * notificationMessage builds a minimal row for a payload, using registeredAccount to find its
 * account.
 */
#include "mailbox/commands.h"

#include <QJsonObject>

bool acceptCommand(MailboxState &state, const QString &command, bool fromMenu, bool screenAbove,
                   qint64 nowMs)
{
    if (screenAbove)
        return false;
    // The difference must be non-negative, so a clock that went backwards never drops a command.
    // Example: with the last command at 1000 ms, a menu repeat at 1200 is dropped and one at 1250
    // is accepted.
    if (fromMenu && command == state.lastCommand && nowMs - state.lastCommandTime >= 0
        && nowMs - state.lastCommandTime < kCommandRepeatMs)
        return false;
    state.lastCommand = command;
    state.lastCommandTime = nowMs;
    return true;
}

QStringList boxList(const QStringList &accounts)
{
    QStringList boxes;
    if (accounts.size() > 1)
        boxes.append(QStringLiteral("__all"));
    boxes.append(accounts);
    return boxes;
}

std::optional<int> parseBoxCommand(const QString &command)
{
    static const QLatin1String prefix("box_");
    if (!command.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = QStringView(command).mid(prefix.size());
    // At most six digits caps n at 999999, so the int cannot overflow. "box_" alone and
    // "box_1234567" both give none.
    if (digits.isEmpty() || digits.size() > 6)
        return std::nullopt;
    int n = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Example: "box_12" gives 1, then 12.
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

std::optional<QString> boxFor(const QString &command, const QStringList &accounts)
{
    const auto n = parseBoxCommand(command);
    const QStringList boxes = boxList(accounts);
    // Example: with accounts a and b the boxes are "__all", a, b. box_0 is All inboxes and box_3
    // is out of range.
    if (!n || *n >= boxes.size())
        return std::nullopt;
    return boxes.at(*n);
}

QString registeredAccount(const QString &address, const QStringList &accounts)
{
    const QString wanted = address.trimmed();
    for (const QString &account : accounts) {
        // Returns the stored spelling, not the payload's.
        if (account.compare(wanted, Qt::CaseInsensitive) == 0)
            return account;
    }
    return {};
}

std::optional<MailItem> notificationMessage(const QHash<QString, QString> &payload,
                                            const QStringList &accounts)
{
    const QString account = registeredAccount(payload.value(QStringLiteral("account")), accounts);
    const QString id = payload.value(QStringLiteral("id"));
    if (account.isEmpty() || id.isEmpty())
        return std::nullopt;
    QString folder = payload.value(QStringLiteral("folder"));
    if (folder.isEmpty())
        folder = QStringLiteral("inbox");
    QJsonObject record{{QStringLiteral("id"), id},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("seen"), false}};
    return MailItem::forAccount(record, account);
}
