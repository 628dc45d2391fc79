#pragma once

#include "core/l10n.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

class BusyButton;
class PasswordField;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// What the sign-in screen shows.
struct LoginState
{
    QString email;
    QString password;
    bool busy = false;
    bool hidePassword = true;
    QString error; // empty: none
    bool lostShown = true; // the lost-accounts card, while the registry has lost entries
};

// Signing in to the service. The startup form (add = false) is the first screen while no
// account is signed in: the application's icon and name, the accounts this device lost, and the
// sign-in form. The add form (add = true) signs a service account in (again) over another
// screen and closes itself after a successful sign-in.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(bool add, const QString &email = {}, QWidget *parent = nullptr);

    const LoginState &state() const { return m_state; }
    // Signs in with the address and password typed (ignored while busy).
    QCoro::Task<> submit();

private:
    void refresh();
    QWidget *buildAddHeader(QWidget *parent);
    QWidget *buildLostCard(QWidget *parent);
    void buildForm(QWidget *parent, QVBoxLayout *column);
    void lostTapped(const QString &email, const QString &kind, const QString &provider);
    void styleChanged();

    const bool m_add;
    const L m_l;
    LoginState m_state;
    QLineEdit *m_email = nullptr;
    PasswordField *m_password = nullptr;
    QLabel *m_error = nullptr;
    BusyButton *m_signIn = nullptr;
    QPushButton *m_pair = nullptr;
    QFrame *m_lost = nullptr;
};
