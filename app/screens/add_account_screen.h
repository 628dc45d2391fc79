#pragma once

#include "core/l10n.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Api;
class ApiError;
class BusyButton;
class PasswordField;
class MessageStrips;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TileButton;

// What the add-mailbox screen shows.
struct AddAccountState
{
    QString selected = QStringLiteral("dunmere"); // the service, or a provider tag
    QString address;
    QString password;
    QString inHost;
    QString inPort = QStringLiteral("993");
    QString outHost;
    QString outPort = QStringLiteral("465");
    QString login;
    QString inTls = QStringLiteral("ssl"); // "ssl" or "starttls"
    QString outTls = QStringLiteral("ssl");
    bool expanded = false; // the server settings are open
    bool edited = false; // a server setting was changed (or an error opened them)
    bool hidePassword = true;
    bool busy = false;
    QString error;
    QString errorField; // "password", "imap", "smtp" or empty
    std::optional<bool> found; // detection: found, guessed, or not run yet
    QString help; // the provider's help text from detection
};

// Adds a mailbox: one of the service, or a direct mailbox at a known provider or any IMAP
// server, whose servers are found while the address is typed and proved on "connect". Closes
// with true once the account is in the registry. Given an address and a provider tag it
// connects that mailbox again.
class AddAccountScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AddAccountScreen(const QString &email = {}, const QString &provider = {},
                              QWidget *parent = nullptr);
    ~AddAccountScreen() override;

    // The provider tiles, in their order.
    static const QStringList &providers();
    // Opens the screen with no address over `context`'s navigator (the "Add mailbox" entries).
    static void openOver(QWidget *context);

    const AddAccountState &state() const { return m_state; }
    // The pause after the last keystroke before detection runs; tests shorten it.
    std::chrono::milliseconds detectDelay{500};
    // Starts the OAuth sign-in of a provider ("google", "microsoft") for the screen:
    // Api::connectOAuth unless a test puts another here. Unset, the OAuth buttons are still
    // shown where a client is configured but say that the sign-in could not start.
    static std::function<QCoro::Task<std::shared_ptr<Api>>(QString provider, QString hint)>
        oauthConnect;

    // Chooses a tile ("dunmere" for the service).
    void select(const QString &tag);
    // Connects with what the screen holds (ignored while busy).
    QCoro::Task<> submit();
    // Signs in with the selected provider's OAuth (ignored while busy or with no owner).
    QCoro::Task<> oauthLogin();

private:
    void build();
    QWidget *buildServers(QWidget *parent);
    void refresh();
    void refreshServers();
    void onEmail(const QString &text);
    QCoro::Task<> detect(QString address);
    // An account was made: added to the registry even when the screen has gone meanwhile,
    // then (while it lives) "account_exists" when it replaced one, and the screen closes.
    static QCoro::Task<> finish(QPointer<AddAccountScreen> self, QPointer<MessageStrips> strips,
                                std::shared_ptr<Api> api);
    void showError(const ApiError &e);
    void serverEdited();
    void strip(const QString &key);
    QString oauthProvider() const;
    bool direct() const { return m_state.selected != QLatin1String("dunmere"); }

    const L m_l;
    AddAccountState m_state;
    QTimer m_detectTimer;
    bool m_oauthRunning = false; // an OAuth sign-in of this screen waits for the browser
    QHash<QString, TileButton *> m_tiles;
    QLabel *m_heading = nullptr;
    QPushButton *m_oauth = nullptr;
    QLabel *m_oauthHint = nullptr;
    QLabel *m_orPassword = nullptr;
    QWidget *m_fields = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_passwordLabel = nullptr;
    PasswordField *m_password = nullptr;
    QFrame *m_status = nullptr;
    QLabel *m_statusLine = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_help = nullptr;
    QWidget *m_servers = nullptr;
    QPushButton *m_serversToggle = nullptr;
    QWidget *m_serversBody = nullptr;
    QLineEdit *m_inHost = nullptr;
    QLineEdit *m_inPort = nullptr;
    QButtonGroup *m_inTls = nullptr;
    QLineEdit *m_outHost = nullptr;
    QLineEdit *m_outPort = nullptr;
    QButtonGroup *m_outTls = nullptr;
    QLineEdit *m_login = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_probing = nullptr;
    BusyButton *m_connect = nullptr;
    QFrame *m_push = nullptr;
};
