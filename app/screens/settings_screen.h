#pragma once

#include "core/l10n.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class Api;
class QFrame;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// What the settings screen shows besides the preferences and the registry it reads.
struct SettingsState
{
    QString biometricKind; // "face", "fingerprint" or anything else; "" until known
    qint64 cacheBytes = 0; // the local mail cache, read on open and after each change
    int columns = 1; // of cards: two from a width of 1000
    bool authenticating = false; // the lock waits for the system prompt
    int dragFrom = -1; // the account row being dragged
};

// The application's settings: the mailboxes (open, sign in again, sign out, reorder, add), the
// address book, appearance, translation, tracking protection and the lock, the mail kept on
// this device, and the version with the update offer. The rows are grouped into cards that
// flow into one column, or two on a wide window. It rebuilds whenever the registry, the
// preferences or the update state change.
class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget *parent = nullptr);
    ~SettingsScreen() override;

    const SettingsState &state() const { return m_state; }

    // The number of card columns at a width; the column of each card (by its row count), each
    // going to the lightest column so far (the first on a tie), weighing its rows + 2.
    static int columnsFor(int width);
    static QList<int> placeCards(const QList<int> &rowCounts, int columns);
    static constexpr int kTwoColumnsFrom = 1000;
    static constexpr int kOneColumnMax = 720;
    static constexpr int kTwoColumnsMax = 1160;

    // Turning the lock on asks the system first; off needs nothing.
    QCoro::Task<> setLock(bool on);
    // Asks, then signs the account out; with none left the stack returns to its first screen.
    QCoro::Task<> signOut(std::shared_ptr<Api> api);
    // A dragged row dropped on row `to` (its index as the registry has it now).
    void dropAccount(int from, int to);

    // Opens an address in the browser (tests record it instead).
    std::function<void(const QUrl &)> openUrl;
    // The offer to move a mailbox the service handles to this device; when unset its row opens
    // the account settings.
    static std::function<void(QWidget *context, std::shared_ptr<Api> api)> moveToDevice;

    // Opens the settings over the navigator of `context`.
    static void openOver(QWidget *context);

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void placeCards();
    QCoro::Task<> readCacheSize();
    QCoro::Task<> askBiometricKind();
    void showNotice(const QString &text, int lifeMs = 4000);

    QFrame *accountsCard(QWidget *parent);
    QFrame *appearanceCard(QWidget *parent);
    QFrame *translateCard(QWidget *parent);
    QFrame *securityCard(QWidget *parent);
    QFrame *storageCard(QWidget *parent);
    QFrame *appCard(QWidget *parent);
    void accountTapped(std::shared_ptr<Api> api);
    QCoro::Task<> pickLanguage();
    int accountRowAt(const QPoint &globalPos) const;

    const L m_l;
    SettingsState m_state;
    QScrollArea *m_scroll;
    QWidget *m_page = nullptr;
    QHBoxLayout *m_columns = nullptr;
    QList<QFrame *> m_cards;
    QList<int> m_cardRows;
    QList<QPushButton *> m_accountRows;
    bool m_refreshQueued = false;
};
