#pragma once

#include "core/completion.h"
#include "core/l10n.h"
#include "core/models.h"
#include "mailbox/action_plan.h"
#include "mailbox/mailbox_state.h"
#include "mailbox/strip.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

// The end of a move that the sender sheet waits for: none when it went through, else the
// failure's text. Anyone may wait for it, any number of times.
using MoveDone = Completion<std::optional<QString>>;

// What the sender sheet opens with, after a move offered to handle the sender for good.
struct SenderSheetRequest
{
    QString account;
    MoveDone moveDone;
    QString dest; // the destination's slug
    QString destName; // and its shown name
    QString senderName; // the display name, else the address
    QString sender; // the address, lower case
};

// What the actions need of the screen they act in.
class MailActionsHost
{
public:
    virtual ~MailActionsHost() = default;
    // Shows a message strip (replacing the one on screen) and ends with how it closed.
    virtual QCoro::Task<StripResult> showStrip(Strip strip) = 0;
    // A folder of `account` to move to, leaving out `exclude`; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString account, QStringList exclude)
        = 0;
    // Whether to go ahead with something that cannot be undone on the server.
    virtual QCoro::Task<bool> confirm(QString question, QString goAhead) = 0;
    // Whether the account has a trash folder; true while its folders are not known.
    virtual bool hasTrash(const QString &account) const = 0;
    // A time to be reminded at; none when cancelled.
    virtual QCoro::Task<std::optional<QDateTime>> pickSnoozeTime() = 0;
    virtual void openSenderSheet(const SenderSheetRequest &request) = 0;
    // Opens a row: "open", or in a reply or forward mode ("reply", "reply_all", "forward").
    virtual void openRow(const MailItem &row, const QString &mode) = 0;
    // The calendar event sheet for a row, and the saving of the attachments of rows.
    virtual void createEvent(const MailItem &row) = 0;
    virtual void saveAttachments(const QList<MailItem> &rows) = 0;
    virtual void reloadSilently() = 0;
    virtual void loadFolders() = 0;
    // Brings the widgets in line with the state.
    virtual void refresh() = 0;
    virtual QList<MailItem> visibleRows() const = 0;
    virtual QString currentAccount() const = 0;
    // A folder's shown name in an account.
    virtual QString folderName(const QString &account, const QString &slug) const = 0;
};

// Acting on mail from the list, the keyboard, the menus and the message view: local changes at
// once, removals out of the list at once and sent only when their strip closes without undo,
// conversations widened to all their messages, one request per account and folder.
//
// A removal whose strip is still up when the screen goes is not lost: it is put in the outbox,
// which sends it (or keeps it until the network is back).
class MailActions : public QObject
{
    Q_OBJECT
public:
    MailActions(MailboxState &state, MailActionsHost &host, QObject *parent = nullptr);
    ~MailActions() override;

    // A command on rows: the keys, the menus, the hover buttons and the selection header.
    QCoro::Task<> apply(QString action, QList<MailItem> rows);
    // A removal with undo: also what a drop on a folder does ("move" with `dest`).
    QCoro::Task<> removeWithUndo(QList<MailItem> rows, QString action, std::optional<QString> dest);
    // What the message view asks for one message (the row itself, never its conversation).
    QCoro::Task<> fromMessageView(MailItem row, QString action, std::optional<QString> dest);

    // How long keys stay hidden after the server took their action (shorter in tests).
    int hiddenKeysMs = kHiddenKeysMs;
    // How many threads are fetched at once when widening conversations.
    static constexpr int kThreadWorkers = 4;

Q_SIGNALS:
    // An action run ended: its name and whether every request went through.
    void sent(const QString &action, bool ok);

private:
    QCoro::Task<> single(QString action, MailItem row);
    QCoro::Task<> bulk(QString action, std::optional<QString> dest, QList<MailItem> rows);
    QCoro::Task<> bulkMove(QList<MailItem> rows);
    QCoro::Task<> snooze(MailItem row);
    QCoro::Task<> changeCategory(QList<MailItem> rows);
    // Sends an action for rows, widened to their conversations when `expand`; `hidden` are keys
    // the removal already hid. The failure's text, or none.
    QCoro::Task<std::optional<QString>> send(QList<MailItem> rows, QString action,
                                             std::optional<QString> dest, bool expand,
                                             QSet<QString> hidden = {});
    QCoro::Task<QList<MailItem>> expand(QList<MailItem> rows, QString action);
    // Hands a removal to the outbox without waiting for anything.
    static void commitLater(const PendingRemoval &pending);
    void releaseKeys(const QSet<QString> &keys);
    bool isLoaded(const MailItem &row) const;
    void showNotice(const QString &text);

    MailboxState &m_state;
    MailActionsHost &m_host;
    L m_l;
    // Removals whose strips are up, by a number of their own.
    QHash<int, PendingRemoval> m_pending;
    int m_nextPending = 0;
};
