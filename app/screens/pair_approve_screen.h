#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class Api;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// This computer approves another device's pairing request (opened from a notification that
// carries the request's id): says which device asks, lets the user choose the mailboxes, and
// allows or denies. Closes with true when allowed, false when denied.
class PairApproveScreen : public QWidget
{
    Q_OBJECT
public:
    struct State
    {
        bool loading = true;
        QString loadError; // shown instead of the content
        QJsonObject device; // "platform", "device_name", "ip"
        QStringList selected; // addresses
        bool busy = false;
        QString error;
        QString doneText; // "pair_done" or "pair_denied" while closing
        bool closed = false;
    };

    explicit PairApproveScreen(QString id, QWidget *parent = nullptr);

    const State &state() const { return m_state; }
    QCoro::Task<> load();
    QCoro::Task<> allow();
    QCoro::Task<> deny();

    QPushButton *allowButton() const { return m_allow; }
    QPushButton *denyButton() const { return m_deny; }
    QList<QCheckBox *> accountChecks() const { return m_checks; }
    // The decision once closed: true allowed, false denied; invalid before.
    QVariant result() const { return m_result; }
    // How long the outcome shows before the screen closes (tests shorten it).
    int doneMs = 4000;

    // How a platform is named: "iPhone / iPad", "Mac", "Android", "Windows", or "".
    static QString platformName(const QString &platform);

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<Api> mainAccount() const;
    void refresh();
    void buildAccounts();
    QCoro::Task<> finish(bool allowed);

    QString m_id;
    State m_state;
    QStackedWidget *m_stack;
    QProgressBar *m_progress;
    QLabel *m_loadError;
    QLabel *m_deviceIcon;
    QLabel *m_deviceName;
    QLabel *m_deviceDetail;
    QVBoxLayout *m_accounts;
    QList<QCheckBox *> m_checks;
    QLabel *m_error;
    QLabel *m_done;
    QPushButton *m_allow;
    QPushButton *m_deny;
    bool m_shownOnce = false;
    QVariant m_result;
};

// A notification's pairing request: the approval screen over `from`'s navigator.
void openPairApproval(QWidget *from, const QString &id);
