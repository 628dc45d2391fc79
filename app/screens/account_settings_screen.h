#pragma once

#include "core/l10n.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Api;
class MessageStrips;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SettingsRow;
class SettingsToggle;

// What the account settings screen shows.
struct AccountSettingsState
{
    std::optional<QJsonObject> profile; // none until loaded
    QString loadError; // shown instead of the content
    bool busy = false; // a change runs
    QString signature; // the editor's text
    bool edited = false; // typed since the last successful save
    QByteArray avatar; // the avatar image's bytes; empty for none
};

// The settings of one account kept in its profile (on the service, or on this device for a
// direct mailbox): the avatar photo, the signature, conversations and the password, with rows
// to the account's rules, auto-reply and blocked senders. The signature is saved when its field
// loses the focus and when the screen closes; a save that fails says so in a message strip
// (which outlives the screen) and stays pending, so the next focus-out tries again.
class AccountSettingsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AccountSettingsScreen(std::shared_ptr<Api> api, QWidget *parent = nullptr);
    ~AccountSettingsScreen() override;

    const AccountSettingsState &state() const { return m_state; }

    // Opens the screen for an account over the navigator of `context`.
    static void openFor(QWidget *context, std::shared_ptr<Api> api);

    // The rules screens, when the application has them: opens `section` ("rules", "blocked",
    // "autoreply") of `account` over `context`. Unset: the rows are not shown.
    static std::function<void(QWidget *context, QString account, QString section)> rulesOpener;
    // The server-watching tile of a direct mailbox, when the application has one; unset: none.
    static std::function<QWidget *(QString account, QWidget *parent)> watchTileFactory;

    // The photo picker: the platform's file dialog unless a test answers; "" when cancelled.
    std::function<QCoro::Task<QString>(QWidget *context)> pickFile;

    // Uploads a picture file as the avatar; an SVG is turned into a PNG first.
    QCoro::Task<> setAvatar(QString file);
    QCoro::Task<> chooseAvatar();
    QCoro::Task<> removeAvatar();
    QCoro::Task<> setThreads(bool on);
    // Starts saving an edited signature (nothing when it was not edited or the same text is
    // already on its way).
    void saveSignature();
    // Opens the password dialog and shows the outcome.
    QCoro::Task<> changePassword();

    static constexpr int kAvatarRadius = 48;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    QCoro::Task<> load();
    QCoro::Task<> loadAvatar();
    QCoro::Task<> runChange(QCoro::Task<QJsonObject> change);
    void refresh();
    void showNotice(const QString &text);
    QWidget *buildContent(QWidget *parent);
    // Runs apart from the screen, which may be gone before the service answers.
    static QCoro::Task<> sendSignature(std::shared_ptr<Api> api, QString text,
                                       QPointer<MessageStrips> strips,
                                       QPointer<AccountSettingsScreen> screen);

    std::shared_ptr<Api> m_api;
    const L m_l;
    AccountSettingsState m_state;
    QPointer<MessageStrips> m_strips;
    std::optional<QString> m_sending; // the signature text of the save on its way

    QProgressBar *m_loading;
    QLabel *m_error;
    QWidget *m_content;
    QToolButton *m_avatarCircle;
    QPushButton *m_avatarChoose;
    QPushButton *m_avatarRemove;
    QLabel *m_avatarHint;
    QProgressBar *m_avatarBusy;
    QPlainTextEdit *m_signature;
    QWidget *m_watchTile = nullptr;
    QWidget *m_rules;
    QWidget *m_reading;
    SettingsToggle *m_threads;
    QWidget *m_security;
};
