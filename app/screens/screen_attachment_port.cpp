/*
 * Connects attachment saving and opening to a window: a folder picker awaited as a coroutine,
 * progress and result notices in the window's message strips, and opening files or links with the
 * system's default handler. The picker and strip methods hold the context weakly and do nothing,
 * or yield no folder, once it is gone. Progress and result strips both go through showSticky,
 * which records the progress text so that hideProgress dismisses only the strip it put up.
 * showNotice clears that record, so a later hideProgress leaves the notice alone.
 */
#include "screens/screen_attachment_port.h"

#include "core/completion.h"
#include "screens/message_strips.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {

// Stays up until something replaces it: a day is more than any transfer takes.
constexpr int kStickyMs = 24 * 3600 * 1000;

} // namespace

ScreenAttachmentPort::ScreenAttachmentPort(QWidget *context) : m_context(context) {}

QCoro::Task<std::optional<QString>> ScreenAttachmentPort::pickFolder(QString title, QString start)
{
    if (!m_context)
        co_return std::nullopt;
    // Held as a QPointer because WA_DeleteOnClose deletes the dialog once it closes, and the
    // handlers below must not touch a deleted dialog.
    QPointer<QFileDialog> dialog = new QFileDialog(m_context->window(), title, start);
    dialog->setObjectName(QStringLiteral("folderPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    Completion<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::finished, [chosen, dialog](int result) mutable {
        std::optional<QString> folder;
        // Only an accepted dialog with a non-empty selection yields a folder. In Directory mode
        // the first selected entry is the chosen folder.
        if (result == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty())
            folder = dialog->selectedFiles().constFirst();
        chosen.complete(folder);
    });
    // Covers a dialog destroyed before it emits finished, for example together with its parent
    // window, so the awaiting coroutine still gets an answer.
    QObject::connect(dialog, &QObject::destroyed,
                     [chosen]() mutable { chosen.complete(std::nullopt); });
    // open() shows the dialog window-modal and returns at once: the wait is this coroutine's.
    dialog->open();
    co_return co_await chosen.wait();
}

void ScreenAttachmentPort::showSticky(const QString &text, const QString &actionLabel,
                                      std::function<void()> action, bool progress)
{
    // Looked up on every call rather than kept, since the strips belong to the context's window.
    MessageStrips *strips = m_context ? MessageStrips::of(m_context) : nullptr;
    if (!strips)
        return;
    Strip strip{text, kStickyMs, {}};
    if (!actionLabel.isEmpty())
        strip.buttons.append({QStringLiteral("act"), actionLabel});
    // A result strip clears the record, so a late hideProgress for an earlier transfer cannot take
    // down the result.
    m_progressText = progress ? text : QString();
    // Everything is passed as parameters, not captures. The coroutine frame then holds its own
    // copies after this function returns, and the action runs only when the strip closes through
    // its button.
    [](QPointer<MessageStrips> strips, Strip strip, std::function<void()> action) -> QCoro::Task<> {
        const StripResult result = co_await strips->show(std::move(strip));
        if (result.reason == StripClose::Action && action)
            action();
    }(strips, std::move(strip), std::move(action));
}

void ScreenAttachmentPort::showProgress(const QString &text, const QString &actionLabel,
                                        std::function<void()> action)
{
    showSticky(text, actionLabel, std::move(action), true);
}

void ScreenAttachmentPort::hideProgress()
{
    MessageStrips *strips = m_context ? MessageStrips::of(m_context) : nullptr;
    // The text comparison keeps hideProgress from dismissing a strip that has since replaced the
    // progress one. For example, after showProgress("Saving") and then an unrelated strip, the
    // strip's text differs, so nothing is dismissed.
    if (strips && !m_progressText.isEmpty() && strips->text() == m_progressText)
        strips->dismiss();
    m_progressText.clear();
}

void ScreenAttachmentPort::showNotice(const QString &text)
{
    MessageStrips *strips = m_context ? MessageStrips::of(m_context) : nullptr;
    if (!strips)
        return;
    m_progressText.clear();
    (void)strips->show(Strip{text, Strip::kShortLife, {}});
}

void ScreenAttachmentPort::showResult(const QString &text, const QString &actionLabel,
                                      std::function<void()> action)
{
    showSticky(text, actionLabel, std::move(action), false);
}

void ScreenAttachmentPort::openFile(const QString &path, const QString &)
{
    // The MIME type is not used; the system picks the application from the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ScreenAttachmentPort::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
