#pragma once

#include "core/l10n.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>

class MailItem;

// What every row's look depends on besides its own record; the mailbox screen keeps it current.
struct RowLook
{
    bool wide = false;
    bool selecting = false; // a selection is in progress
    bool showAvatars = true;
    int previewLines = 2;
    bool showAccount = false; // All inboxes over two or more accounts
    QStringList accounts; // signed-in e-mails, in order (the account dot's colour)
    QString openKey; // the open message of the wide layout
    QSet<QString> selected;
    QString view;
};

// Paints the message rows of the list (all of one height, so that 100,000 rows scroll without
// measuring each) and answers presses on the row's own buttons: the avatar toggles the row's
// selection; the read, flag and delete buttons that replace the date under the pointer act on
// that row alone. Other presses are left to the list.
class MessageRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class Button { None, Avatar, Read, Flag, Delete };

    explicit MessageRowDelegate(const RowLook *look, QObject *parent = nullptr);

    void setTexts(const L &l, const QLocale &locale);
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The row under the pointer (its hover buttons show), -1 for none.
    void setHoverRow(int row) { m_hoverRow = row; }
    int hoverRow() const { return m_hoverRow; }
    // Rows being dragged away, painted faded where they were.
    void setDimmedKeys(QSet<QString> keys) { m_dimmed = std::move(keys); }
    const QSet<QString> &dimmedKeys() const { return m_dimmed; }

    // The height of every row for the current look, the footer's too (at least 64).
    int rowHeight() const;

    // Which of a row's buttons lies under `pos` (in the row's rectangle `rect`).
    Button buttonAt(const QRect &rect, const QPoint &pos, const MailItem &row) const;

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void buttonPressed(const QString &key, MessageRowDelegate::Button button);

private:
    struct Geometry;
    Geometry geometry(const QRect &rect) const;
    bool showsAvatarSlot() const;
    bool showsHoverButtons(int row, const MailItem &item) const;
    void paintFooter(QPainter *p, const QRect &rect, int state) const;

    const RowLook *m_look;
    L m_l{QStringLiteral("en")};
    QLocale m_locale;
    std::function<QDateTime()> m_clock;
    int m_hoverRow = -1;
    QSet<QString> m_dimmed;
};

// A letter avatar's text: the first characters of the first two words of the name (the address
// when the name is empty), upper-cased.
QString letterInitials(const QString &name, const QString &address);
// A letter avatar's colour, picked by the address (the name when the address is empty).
QColor letterColor(const QString &name, const QString &address);
