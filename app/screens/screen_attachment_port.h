#pragma once

#include "content/attachment_port.h"

#include <QPointer>
#include <QWidget>

// The screens' side of saving and opening attachments: the system folder picker (opened
// without a nested event loop), the notices of the window's message strip, and the system's
// default applications. Safe to keep after `context` is gone: it then shows nothing.
class ScreenAttachmentPort : public AttachmentPort
{
public:
    explicit ScreenAttachmentPort(QWidget *context);

    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString start) override;
    void showProgress(const QString &text, const QString &actionLabel,
                      std::function<void()> action) override;
    void hideProgress() override;
    void showNotice(const QString &text) override;
    void showResult(const QString &text, const QString &actionLabel,
                    std::function<void()> action) override;
    void openFile(const QString &path, const QString &mimeType) override;
    void openUrl(const QUrl &url) override;

private:
    // A strip that stays until it is replaced, dismissed or its button is used.
    void showSticky(const QString &text, const QString &actionLabel, std::function<void()> action,
                    bool progress);

    QPointer<QWidget> m_context;
    // The progress strip's text: hiding it never takes down a later strip.
    QString m_progressText;
};
