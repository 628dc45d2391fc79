#pragma once

#include "content/mail_mime.h"
#include "content/mime_message.h"
#include "ext/ext_config.h"
#include "ext/ext_folders.h"
#include "ext/op_chain.h"
#include "net/imap_body.h"
#include "net/imap_connection.h"
#include "net/imap_uid.h"
#include "net/smtp_reply.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Smtp {
class Client;
}

// All IMAP work of one direct mailbox: one reused connection, the mailbox's operations run one
// after another on it with one retry on a fresh connection, the folder map with its slugs,
// pages with their change state, previews, search, whole messages and attachments.
class ExtMail : public std::enable_shared_from_this<ExtMail>
{
public:
    // A whole message as fetched for the message view.
    struct Full
    {
        QByteArray raw;
        MimeMessage mime;
        QList<QByteArray> flags;
        std::optional<Imap::BodyPart> structure;
    };

    template<typename T> using Op = std::function<QCoro::Task<T>(Imap::Connection &)>;

    // The time limits and caps of the mailboxes' IMAP and SMTP work (tests shorten them). SMTP
    // connections take the same time-outs for connecting, silence, writing and one command.
    struct Limits
    {
        std::chrono::milliseconds connect{std::chrono::seconds(20)};
        // The longest silence of the server, and the whole greeting.
        std::chrono::milliseconds response{std::chrono::seconds(60)};
        std::chrono::milliseconds write{std::chrono::seconds(30)};
        // One command's whole answer: pages, searches and folder changes are small answers.
        std::chrono::milliseconds command{std::chrono::minutes(5)};
        // One operation, its connecting and its one retry included.
        std::chrono::milliseconds operation{std::chrono::minutes(10)};
        // An operation that fetches or stores a whole message or fetches an attachment, and
        // that one command: tens of MB on a slow line.
        std::chrono::milliseconds download{std::chrono::minutes(30)};
        Imap::Caps caps;
        // Sending one message over SMTP, from connecting to QUIT: this long, and `sendPer10MB`
        // more for every 10 MB of the message as sent: a line that uploads 1.4 Mbit/s sends
        // 10 MB in a minute, and a message of 25 MB gets 4.5 minutes.
        std::chrono::milliseconds sendBase{std::chrono::minutes(2)};
        std::chrono::milliseconds sendPer10MB{std::chrono::minutes(1)};
        Smtp::Caps smtpCaps;
        // The time that sending a message of `bytes` bytes may take, from connecting to QUIT.
        std::chrono::milliseconds sendTime(qsizetype bytes) const;
    };
    static Limits limits;

    // Whose sign-in data a new connection carries: the mailbox's saved configuration, or data
    // just typed in to connect the mailbox, which is tried within the limits of a connection
    // check and whose refusal speaks of the name and password typed rather than saved ones.
    enum class SignIn { Saved, Typed };

    // Makes the mailbox's signed-in IMAP connections, with nothing done on one after
    // `deadline`.
    using Connector
        = std::function<QCoro::Task<std::unique_ptr<Imap::Connection>>(QDeadlineTimer deadline)>;
    // Connections to the server of the mailbox's saved configuration, signed in with it.
    static Connector savedServer(const QString &address);

    static std::shared_ptr<ExtMail> of(const QString &email);
    // Removes the mailbox from the registry and ends its connection.
    static void forget(const QString &email);
    // A new signed-in connection from a configuration, with nothing done on it after
    // `deadline`.
    static QCoro::Task<std::unique_ptr<Imap::Connection>>
    open(ExtConfig config, SignIn signIn = SignIn::Saved,
         QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // A valid access token for an OAuth mailbox, refreshed when it has run out. A refused
    // refresh is ExtError "ext_auth"; an unreachable token endpoint stays NetworkError.
    static std::function<QCoro::Task<QString>(ExtConfig)> accessToken;

    // The connections come from `connect`; without one, from savedServer(address).
    explicit ExtMail(QString address, Connector connect = {});
    ~ExtMail();

    const QString &address() const { return m_address; }

    QCoro::Task<QJsonObject> folders();
    QCoro::Task<QJsonObject> listMessages(QString slug, int page, int pageSize,
                                          std::optional<QString> state);
    QCoro::Task<QJsonObject> search(QString slug, QString query);
    // A message id as a route or a request names it: its UID, else ExtError "bad_request".
    static Imap::Uid messageUid(const QString &id);

    QCoro::Task<Full> fetchMime(QString slug, Imap::Uid uid, bool markSeen = false);
    QCoro::Task<QByteArray> raw(QString slug, Imap::Uid uid);
    QCoro::Task<QJsonArray> attachments(QString slug, Imap::Uid uid);
    QCoro::Task<QByteArray> attachment(QString slug, Imap::Uid uid, int n);
    QCoro::Task<qint64> syncVersion();
    QCoro::Task<quint64> inboxUidNext();
    // New unseen inbox messages above `last` (UID, flags and a few headers).
    QCoro::Task<QList<Imap::Response>> newInbox(qint64 last);

    // Mailbox changes, each on the chain.
    // A mailbox action ("mark_read", "delete", "move", …) on messages of a folder; the text to
    // show. No messages: nothing is sent, and the text says it is done.
    // With `numbering`, the folder's UIDVALIDITY when the ids were listed: if the folder has
    // been renumbered since, the action is refused rather than applied to other messages.
    QCoro::Task<QString> action(QString slug, Imap::UidSet uids, QString name, QString dest,
                                std::optional<quint64> numbering = std::nullopt);
    // The folder's UIDVALIDITY as last seen, without asking the server; none when unknown.
    std::optional<quint64> knownUidValidity(const QString &slug) const;
    // A new folder of the user's, at the top or under one of the user's folders: its slug.
    QCoro::Task<QString> createFolder(QString name, QString parent);
    struct Renamed
    {
        QString slug;
        QMap<QString, QString> mapping; // old slug -> new slug, sub-folders included
    };
    QCoro::Task<Renamed> renameFolder(QString slug, QString name);
    // Deletes one of the user's folders with its sub-folders, their messages moved to the parent
    // (or INBOX) first: how many were moved.
    QCoro::Task<int> deleteFolder(QString slug);
    // Stores a message in a role's folder ("drafts", "sent", "inbox").
    QCoro::Task<> append(QString role, QByteArray message, QByteArray flags);

    // Sending.
    // An SMTP connection, signed in, from a configuration, with nothing done on it after
    // `deadline`.
    static QCoro::Task<std::unique_ptr<Smtp::Client>> smtp(ExtConfig config,
                                                           QDeadlineTimer deadline);
    // Checks that both servers of a configuration accept its sign-in.
    static QCoro::Task<> verify(ExtConfig config);
    // Sends over SMTP to the message's recipients (To and Cc), then keeps a copy in "sent"
    // unless the provider keeps one itself: the text to show.
    QCoro::Task<QString> send(OutgoingMail mail);
    // Unsubscribes from the list a message came from: one-click, by mail, or by visiting the
    // list's address, in that order. The text to show.
    QCoro::Task<QString> unsubscribe(QString slug, Imap::Uid uid);
    // The HTTP requests of unsubscribing, within their time limit.
    static std::chrono::milliseconds unsubscribeLimit;
    // How many list previews a mailbox keeps, oldest out first.
    static qsizetype previewLimit;

    // Runs an operation on the mailbox's chain (used by the operations that change it too),
    // within `limit` (the operation limit when zero) from when its turn comes.
    template<typename T>
    QCoro::Task<T> run(const Op<T> &op,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(0));

    // The folder map: in memory, else saved, else discovered.
    QCoro::Task<ExtFolders> map(Imap::Connection &c);
    QCoro::Task<ExtFolders> discover(Imap::Connection &c);
    // The encoded path of a slug; ExtError "not_found" when there is none.
    QString pathOf(const ExtFolders &folders, const QString &slug) const;
    // SELECT, always; the folder's UIDVALIDITY is checked against the last one seen.
    QCoro::Task<Imap::SelectInfo> select(Imap::Connection &c, QString path, QString slug);
    // SELECT only when another folder is selected.
    QCoro::Task<> ensureSelected(Imap::Connection &c, QString path, QString slug);

    // Called by an operation before it sends a command that must not be sent twice (a COPY):
    // a failure after it is not retried.
    void noRetry() { m_noRetry = true; }

    quint64 lastUidNext() const { return m_lastUidNext; }
    int previewCount() const { return int(m_previews.size()); }

private:
    // One of the mailbox's steps, run on its chain with the mailbox kept alive until it ends
    // (within `limit`, or the operation limit): each public operation is one such call.
    template<typename T, typename... Params, typename... Args>
    QCoro::Task<T> perform(std::chrono::milliseconds limit,
                           QCoro::Task<T> (ExtMail::*step)(Imap::Connection &, Params...),
                           Args... args);
    template<typename T, typename... Params, typename... Args>
    QCoro::Task<T> perform(QCoro::Task<T> (ExtMail::*step)(Imap::Connection &, Params...),
                           Args... args)
    {
        return perform(std::chrono::milliseconds(0), step, std::move(args)...);
    }

    QCoro::Task<Imap::Connection *> connection(QDeadlineTimer deadline);
    void drop();
    QCoro::Task<QJsonObject> doFolders(Imap::Connection &c);
    QCoro::Task<QJsonObject> doList(Imap::Connection &c, QString slug, int page, int pageSize,
                                    std::optional<QString> state);
    QCoro::Task<QJsonObject> doSearch(Imap::Connection &c, QString slug, QString query);
    QCoro::Task<Full> doFetchMime(Imap::Connection &c, QString slug, Imap::Uid uid, bool markSeen);
    QCoro::Task<QByteArray> doRaw(Imap::Connection &c, QString slug, Imap::Uid uid);
    QCoro::Task<QList<Imap::Response>> fetchOne(Imap::Connection &c, QString slug, Imap::Uid uid,
                                                QByteArray items);
    QCoro::Task<QByteArray> doAttachment(Imap::Connection &c, QString slug, Imap::Uid uid, int n);
    QCoro::Task<QJsonArray> doAttachments(Imap::Connection &c, QString slug, Imap::Uid uid);
    // The structure a message's attachments are listed from: the server's, or, when that is
    // unusable, the one of the message itself (then fetched whole and kept in `mime`).
    struct AttachmentSource
    {
        bool found = false; // the server answered for the message
        std::optional<Imap::BodyPart> structure;
        MimeMessage mime; // null unless the message was read
        QByteArray textCharset;
    };
    QCoro::Task<AttachmentSource> attachmentSource(Imap::Connection &c, QString slug, Imap::Uid uid,
                                                   QByteArray items);
    QCoro::Task<QList<Imap::Response>> doNewInbox(Imap::Connection &c, qint64 last);
    QCoro::Task<> loadPreviews(Imap::Connection &c, QString slug, QList<Imap::Response> fetched,
                               bool htmlMode = false);
    QCoro::Task<QString> doAction(Imap::Connection &c, QString slug, Imap::UidSet uids,
                                  std::optional<quint64> numbering, QString name, QString dest);
    QCoro::Task<> moveUids(Imap::Connection &c, Imap::UidSet uids, QString target);
    QCoro::Task<> moveOrCopy(Imap::Connection &c, Imap::UidSet uids, QString target, bool move);
    QCoro::Task<> expungeUids(Imap::Connection &c, Imap::UidSet uids);
    // `sent` is set once the CREATE (or APPEND) went out: a repeat after a broken connection
    // then looks for what the first one may have done.
    QCoro::Task<QString> doCreateFolder(Imap::Connection &c, QString name, QString parent,
                                        std::shared_ptr<bool> sent);
    QCoro::Task<Renamed> doRenameFolder(Imap::Connection &c, QString slug, QString name);
    QCoro::Task<int> doDeleteFolder(Imap::Connection &c, QString slug);
    QCoro::Task<> doAppend(Imap::Connection &c, QString role, QByteArray message, QByteArray flags,
                           std::shared_ptr<bool> sent);
    QCoro::Task<std::pair<quint64, quint64>> counts(Imap::Connection &c, QString path);
    QString previewKey(const QString &slug, quint64 uid) const;
    void storePreview(const QString &key, const QString &text);
    void uidValidityChanged(const QString &slug);

    QString m_address;
    Connector m_connect;
    std::unique_ptr<Imap::Connection> m_conn;
    QDateTime m_lastUse;
    OpChain m_chain;
    std::optional<ExtFolders> m_folders;
    std::optional<QString> m_selected;
    QHash<QString, QString> m_previews;
    QStringList m_previewOrder;
    quint64 m_lastUidNext = 0;
    bool m_noRetry = false;
    bool m_renumbered = false; // the last SELECT found a new UIDVALIDITY
};
