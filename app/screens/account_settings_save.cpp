// The account settings screen's saves: the signature (outliving the screen), the avatar upload
// and the password change.
#include "content/svg_png.h"
#include "core/api.h"
#include "core/api_error.h"
#include "screens/account_password_dialog.h"
#include "screens/account_settings_screen.h"
#include "screens/message_strips.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace {

QJsonObject signatureBody(const QString &text)
{
    QJsonObject body;
    body.insert(QStringLiteral("signature_text"), text);
    return body;
}

// (Braced parameter lists stay out of coroutines: GCC 12 mis-compiles them there.)
QString withParam(const L &l, const char *key, const char *name, const QString &value)
{
    return l.t(QLatin1String(key), {{QLatin1String(name), value}});
}

} // namespace

void AccountSettingsScreen::saveSignature()
{
    if (!m_state.edited || !m_state.profile)
        return;
    if (m_sending && *m_sending == m_state.signature)
        return;
    m_sending = m_state.signature;
    if (!m_strips)
        m_strips = MessageStrips::of(this);
    (void)sendSignature(m_api, m_state.signature, m_strips, QPointer<AccountSettingsScreen>(this));
}

QCoro::Task<> AccountSettingsScreen::sendSignature(std::shared_ptr<Api> api, QString text,
                                                   QPointer<MessageStrips> strips,
                                                   QPointer<AccountSettingsScreen> screen)
{
    const L l = L::system();
    QString failure;
    try {
        QCoro::Task<QJsonObject> saving = api->saveProfile(signatureBody(text));
        co_await std::move(saving);
    } catch (const ApiError &e) {
        failure = e.message;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (screen) {
        if (screen->m_sending == text)
            screen->m_sending.reset();
        // Saved as it stands: nothing left to send. After a failure the text stays edited, so
        // the next focus-out tries again.
        if (failure.isEmpty() && screen->m_state.signature == text)
            screen->m_state.edited = false;
    }
    if (!failure.isEmpty() && strips) {
        Strip strip;
        strip.text = withParam(l, "signature_not_saved", "error", failure);
        strip.lifeMs = Strip::kLongLife;
        (void)strips->show(strip);
    }
}

QCoro::Task<> AccountSettingsScreen::setAvatar(QString file)
{
    if (m_state.busy)
        co_return;
    if (!file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QCoro::Task<QJsonObject> uploading = m_api->uploadAvatar(file);
        co_await runChange(std::move(uploading));
        co_return;
    }
    QFile source(file);
    std::optional<QByteArray> png;
    if (source.open(QIODevice::ReadOnly))
        png = svgToPng(source.readAll());
    if (!png) {
        showNotice(m_l.t(QStringLiteral("avatar_svg_bad")));
        co_return;
    }
    // A private file of our own in the temporary folder (never a guessable shared name),
    // removed when this coroutine ends, after a failed upload too.
    QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/avatar_XXXXXX.png"));
    if (!temp.open() || temp.write(*png) != png->size() || !temp.flush()) {
        showNotice(m_l.t(QStringLiteral("avatar_svg_bad")));
        co_return;
    }
    temp.close();
    QCoro::Task<QJsonObject> uploading = m_api->uploadAvatar(temp.fileName());
    co_await runChange(std::move(uploading));
}

QCoro::Task<> AccountSettingsScreen::changePassword()
{
    QPointer<AccountSettingsScreen> self(this);
    QPointer<AccountPasswordDialog> dialog(new AccountPasswordDialog(m_api, window()));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return;
    const int signedOut = dialog->signedOut();
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted)
        co_return;
    const QString done = signedOut < 1
        ? m_l.t(QStringLiteral("pw_changed"))
        : withParam(m_l, "pw_changed_out", "n", QString::number(signedOut));
    showNotice(done);
}
