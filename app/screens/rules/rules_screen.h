#pragma once

#include "core/l10n.h"
#include "core/models.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Api;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

// What the rules screen shows.
struct RulesScreenState
{
    std::shared_ptr<Api> account; // the account shown
    QJsonArray rules;
    QStringList blocked;
    QJsonObject autoReply;
    QList<Folder> folders;
    bool loading = true;
    QString error; // the last load's failure, shown in a banner with "retry"
    int tab = 0;
};

// An account's sorting and forwarding rules, its auto-reply and its blocked senders, on three
// tabs. Opens with the account's cached lists and loads them again; another account of the
// registry can be chosen from the app bar. Every reply belongs to the account it was asked for:
// a reply that arrives after another account was chosen changes only that account's cache.
class RulesScreen : public QWidget
{
    Q_OBJECT
public:
    enum Tab { RulesTab = 0, AutoReplyTab = 1, BlockedTab = 2 };
    static constexpr int kMessageMs = 4000;

    RulesScreen(std::shared_ptr<Api> account, int tab, QWidget *parent = nullptr);
    ~RulesScreen() override;

    // Opens the screen over the navigator of `context` for the account of `account` (an
    // address), on `section`: "rules", "blocked" or "autoreply".
    static void openOver(QWidget *context, const QString &account, const QString &section);
    // Whether the service watches a direct mailbox and answers its rules; none: ask the
    // server-watching state.
    static std::function<bool(const QString &email)> serverWatching;
    // The preference that keeps an account's last lists.
    static QString cacheKey(const QString &email);

    const RulesScreenState &state() const { return m_state; }
    // A direct mailbox that the app alone sorts: only moving rules, no auto-reply.
    bool sortOnly() const;

    QCoro::Task<> load();
    // Posts `body` to `path` through the account shown when it was called; its reply replaces
    // that account's lists (on screen only while it is still shown). Failures are shown and
    // passed on.
    QCoro::Task<QJsonObject> save(QString path, QJsonObject body);
    // Sends `body` to `path` of every other account (a moving rule only where its folder exists)
    // and shows how that went.
    QCoro::Task<> toOthers(QString path, QJsonObject body);
    void chooseAccount(std::shared_ptr<Api> account);

    QCoro::Task<> editRule(std::optional<QJsonObject> rule);
    QCoro::Task<> deleteRule(QJsonObject rule);
    QCoro::Task<> addBlocked();
    QCoro::Task<> unblock(QString entry);
    QCoro::Task<bool> saveAutoReply(QJsonObject body, bool toOthers);

    // The row texts of a rule: its title and the line under it.
    QString ruleTitle(const QJsonObject &rule) const;
    QString ruleSubtitle(const QJsonObject &rule) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void refresh();
    void fillRules();
    void fillBlocked();
    void fillAutoReply();
    void fillAccounts();
    bool othersExist() const;
    void notice(const QString &text);
    void close();

    RulesScreenState m_state;
    L m_l;
    quint64 m_loads = 0; // the latest load; earlier ones no longer change the screen
    QTabWidget *m_tabs = nullptr;
    QToolButton *m_accountMenu = nullptr;
    QLabel *m_accountStrip = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QLabel *m_rulesHint = nullptr;
    QLabel *m_rulesEmpty = nullptr;
    QVBoxLayout *m_ruleRows = nullptr;
    QLabel *m_blockedEmpty = nullptr;
    QVBoxLayout *m_blockedRows = nullptr;
    QVBoxLayout *m_autoReplyPage = nullptr;
    QWidget *m_autoReplyForm = nullptr;
    QString m_shownRules; // what the rule rows were built from
    QString m_shownBlocked;
    QString m_shownAutoReply;
};
