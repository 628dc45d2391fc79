/*
 * Shows a message's attached files as chips in a two-column grid. Each chip holds a file name and
 * a remove button that emits the chip's index; the owner drops that file and calls setFiles again.
 * setFiles rebuilds every chip from the new list, and setRemovable enables or disables the remove
 * buttons while remembering the choice for chips built later.
 */
#include "screens/compose/attachment_chips.h"

#include "core/l10n.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

AttachmentChips::AttachmentChips(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attachmentChips"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    // Hidden until setFiles gets a non-empty list.
    setVisible(false);
}

void AttachmentChips::setFiles(const QStringList &paths)
{
    // An unchanged list keeps the chips as they are, so a refresh that passes the same files does
    // no work.
    if (paths == m_files)
        return;
    m_files = paths;
    auto *grid = static_cast<QGridLayout *>(layout());
    // takeAt(0) empties the grid one item at a time; deleting each item's widget also deletes the
    // chip's label and button.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const L l = L::system();
    // Two chips a row keeps long names readable in a narrow window.
    constexpr int kColumns = 2;
    for (int i = 0; i < paths.size(); ++i) {
        auto *chip = new QWidget(this);
        chip->setObjectName(QStringLiteral("attachmentChip"));
        chip->setAttribute(Qt::WA_StyledBackground);
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 2, 2, 2);
        // The file's own name: the system's separator, never a backslash rule.
        const QString name = QFileInfo(paths[i]).fileName();
        auto *label = new QLabel(name, chip);
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label, 1);
        auto *remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("attachmentRemove"));
        remove->setText(QStringLiteral("✕"));
        remove->setAutoRaise(true);
        remove->setAccessibleName(l.t(QStringLiteral("remove")) + u' ' + name);
        remove->setToolTip(remove->accessibleName());
        remove->setEnabled(m_removable);
        row->addWidget(remove);
        // The index is captured when the chip is built. It stays correct because any change to the
        // list rebuilds every chip, so after removing index 0 of three files, the remaining two
        // become chips 0 and 1.
        connect(remove, &QToolButton::clicked, this, [this, i] { Q_EMIT removeRequested(i); });
        // Laid out row by row; for example, the fourth file (i = 3) goes to row 1, column 1.
        grid->addWidget(chip, i / kColumns, i % kColumns);
    }
    setVisible(!paths.isEmpty());
}

void AttachmentChips::setRemovable(bool on)
{
    m_removable = on;
    for (QToolButton *b : findChildren<QToolButton *>(QStringLiteral("attachmentRemove")))
        b->setEnabled(on);
}
