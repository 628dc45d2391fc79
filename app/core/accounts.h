#pragma once

#include "core/account_state.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class Api;
class AnonApi;

// The signed-in accounts, one API client each, in the user's order, with one current account.
// They live in secure storage; a plain hint in the preferences remembers which accounts existed
// (never their tokens), so that they can be offered again when secure storage is lost.
class Accounts : public AccountState
{
    Q_OBJECT
public:
    struct Lost
    {
        QString email;
        QString kind;
        QString provider;
    };

    static Accounts &instance();
    Accounts();
    ~Accounts() override;
    // Makes this registry the one that API clients report to and rows look up.
    void installLinks();

    // Restores the accounts from secure storage. When storage cannot be read, the registry is
    // empty and reports it; nothing is written until a later load succeeds.
    QCoro::Task<> load();
    QCoro::Task<> retryLoad() override;
    // Adds the account, or puts it in the place of the one with the same address; it becomes
    // current. Fails with ApiError when secure storage cannot be written.
    QCoro::Task<> add(std::shared_ptr<Api> api);
    // Signs the account out and forgets it.
    QCoro::Task<> remove(std::shared_ptr<Api> api);
    QCoro::Task<> select(std::shared_ptr<Api> api);
    QCoro::Task<> move(int from, int to);
    // Adds the service accounts linked to this one; returns how many were added.
    QCoro::Task<int> pullLinked(std::shared_ptr<Api> api);
    // The client for assistant features: the owner, else the device's anonymous client.
    QCoro::Task<std::shared_ptr<Api>> aiApi();
    void forgetLost();

    bool storageUnavailable() const override { return m_unavailable; }
    bool isEmpty() const override { return m_list.isEmpty(); }
    bool isLoaded() const { return m_loaded; }
    const QList<std::shared_ptr<Api>> &list() const { return m_list; }
    const QList<Lost> &lost() const { return m_lost; }
    int currentIndex() const;
    // The current account; a blank client when there is none.
    std::shared_ptr<Api> current() const;
    // The account that speaks for the user to the service, or none.
    std::shared_ptr<Api> owner() const;
    // The account of an address, compared as `normalAddress` makes it; none when not signed in.
    std::shared_ptr<Api> byEmail(const QString &email) const;
    // An address as accounts are told apart: trimmed and lower-cased, so that "Ann@X.test "
    // and "ann@x.test" are one account. Every comparison of addresses here goes through it.
    static QString normalAddress(const QString &email);
    static bool sameAddress(const QString &a, const QString &b);

    // A 401 reached a client that has a token: check it against "/me" and mark the account
    // for a new sign-in when the service confirms the refusal.
    void unauthorized(const std::shared_ptr<Api> &api);
    // Wait before the check (the service may refuse briefly while it rotates tokens).
    std::chrono::milliseconds checkDelay{4000};

    // Hooks of the parts that keep something per account; each runs only when set.
    std::function<void()> onAccountsChanged;
    std::function<void(const QString &email)> dropCache;
    std::function<QCoro::Task<>(std::shared_ptr<Api>)> forgetLocal; // direct mailbox signed out
    std::function<void(std::shared_ptr<Api>)> localAdded; // direct mailbox added
    // Logs out the service's client of a mailbox replaced by a direct one, until the service
    // takes the logout (never raises).
    std::function<QCoro::Task<>(QString email, QString token)> revokeReplaced;

    static const QString kStorageMessage;

private:
    QCoro::Task<> save();
    QCoro::Task<> check(std::shared_ptr<Api> api);
    void writeHint();
    void readHint();
    void notify();

    QList<std::shared_ptr<Api>> m_list;
    int m_current = 0;
    bool m_unavailable = false;
    bool m_loaded = false;
    QList<Lost> m_lost;
    std::shared_ptr<AnonApi> m_anon;
};
