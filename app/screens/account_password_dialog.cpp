/*
 * A modal dialog with three password fields that checks the new password's length and repetition
 * locally, then posts the current and new password to /profile/password. submit() is the single
 * path, reached from the change button and from Return in the repeat field. refresh() copies
 * m_state into the error label and the buttons' enabled state. On success the reply's signed_out
 * count is kept and the dialog is accepted. On any failure the message is shown and the fields
 * stay filled for another try.
 */
#include "screens/account_password_dialog.h"

#include "core/api.h"
#include "core/api_error.h"
#include "screens/settings_rows.h"
#include "screens/signin_widgets.h"
#include "screens/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QJsonObject passwordBody(const QString &current, const QString &fresh)
{
    QJsonObject body;
    body.insert(QStringLiteral("current"), current);
    body.insert(QStringLiteral("new"), fresh);
    return body;
}

} // namespace

AccountPasswordDialog::AccountPasswordDialog(std::shared_ptr<Api> api, QWidget *parent)
    : QDialog(parent), m_api(std::move(api)), m_l(L::system())
{
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(m_l.t(QStringLiteral("pw_change")));
    setWindowModality(Qt::WindowModal);
    // The fields on the dialog's own surface, so that they stand out from it.
    const ColorScheme &c = Theme::instance().scheme();
    setStyleSheet(SettingsRows::styleSheet()
                  + QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; }")
                        .arg(c.surface.name(), c.outlineVariant.name()));
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    auto *title = new QLabel(m_l.t(QStringLiteral("pw_change")), this);
    title->setProperty("heading", true);
    column->addWidget(title);
    m_current = new PasswordField(this);
    m_new = new PasswordField(this);
    m_repeat = new PasswordField(this);
    column->addWidget(Signin::labelled(m_l.t(QStringLiteral("pw_current")), m_current, this));
    column->addWidget(Signin::labelled(m_l.t(QStringLiteral("pw_new")), m_new, this));
    m_new->setAccessibleDescription(m_l.t(QStringLiteral("pw_hint")));
    column->addWidget(SettingsRows::note(m_l.t(QStringLiteral("pw_hint")), this));
    column->addWidget(Signin::labelled(m_l.t(QStringLiteral("pw_repeat")), m_repeat, this));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("passwordError"));
    m_error->setProperty("error", true);
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(m_l.t(QStringLiteral("cancel")), this);
    // Neither button is auto-default, so Return in the first two fields clicks nothing; only
    // Return in the repeat field submits, through its own connection.
    m_cancel->setAutoDefault(false);
    m_change = new QPushButton(m_l.t(QStringLiteral("pw_change_btn")), this);
    m_change->setProperty("filled", true);
    m_change->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_change);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is dropped: submit() runs to its first co_await and then resumes from the
    // event loop.
    connect(m_change, &QPushButton::clicked, this, [this] { (void)submit(); });
    connect(m_repeat, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    m_current->setFocus();
    refresh();
}

void AccountPasswordDialog::refresh()
{
    m_error->setText(m_state.error);
    m_error->setVisible(!m_state.error.isEmpty());
    m_cancel->setEnabled(!m_state.running);
    m_change->setEnabled(!m_state.running);
}

QCoro::Task<> AccountPasswordDialog::submit()
{
    // A second submit while the request runs is ignored. The buttons are disabled then, but Return
    // in the repeat field still calls this.
    if (m_state.running)
        co_return;
    const QString fresh = m_new->text();
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
    // two. With kMinLength 8, seven letters are refused.
    if (fresh.size() < kMinLength) {
        m_state.error = m_l.t(QStringLiteral("pw_short"));
        refresh();
        co_return;
    }
    if (m_repeat->text() != fresh) {
        m_state.error = m_l.t(QStringLiteral("pw_mismatch"));
        refresh();
        co_return;
    }
    // The dialog can be deleted while the request is pending, for example with its parent window;
    // the guard is checked after the await before any member is touched.
    QPointer<AccountPasswordDialog> self(this);
    m_state.error.clear();
    m_state.running = true;
    refresh();
    QString failure;
    int signedOut = 0;
    try {
        QCoro::Task<QJsonObject> posting = m_api->post(QStringLiteral("/profile/password"),
                                                       passwordBody(m_current->text(), fresh));
        const QJsonObject reply = co_await std::move(posting);
        // A missing or non-numeric signed_out reads as 0.
        signedOut = reply.value(QStringLiteral("signed_out")).toInt(0);
    } catch (const ApiError &e) {
        failure = e.message;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Gone while waiting: nothing is left to update.
    if (!self)
        co_return;
    // running is cleared on success as well, so state() reads idle after accept().
    m_state.running = false;
    if (failure.isEmpty()) {
        m_signedOut = signedOut;
        accept();
        co_return;
    }
    m_state.error = failure;
    refresh();
}
