#pragma once

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

// What saving and opening attachments need from the screens and the desktop: the folder
// picker, the notices of the message strip and the system's default applications. The screens
// implement it; tests record it and never launch anything.
class AttachmentPort
{
public:
    virtual ~AttachmentPort() = default;

    // The system folder picker opened at `start` (none when empty); none when the user cancels.
    // The answer may be a path or a file URL.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title, QString start) = 0;
    // A notice with a progress ring that stays until shown again (new text) or hidden, with one
    // action.
    virtual void showProgress(const QString &text, const QString &actionLabel,
                              std::function<void()> action)
        = 0;
    virtual void hideProgress() = 0;
    // A notice of four seconds.
    virtual void showNotice(const QString &text) = 0;
    // A notice that stays until dismissed or its action is used.
    virtual void showResult(const QString &text, const QString &actionLabel,
                            std::function<void()> action)
        = 0;
    // The system's default application for a file of that type, or for an address.
    virtual void openFile(const QString &path, const QString &mimeType) = 0;
    virtual void openUrl(const QUrl &url) = 0;
};
