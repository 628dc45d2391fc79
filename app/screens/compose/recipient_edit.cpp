/*
 * Adds address suggestions to a recipients line edit. User edits go to an AddressSuggester, and
 * when it reports new suggestions they are listed in a separate QListWidget. A row is taken by a
 * click or by Enter, and the suggester then rewrites the field's text. Keys are handled here
 * because the list never takes focus.
 */
#include "screens/compose/recipient_edit.h"

#include "compose/address_suggester.h"

#include <QKeyEvent>
#include <QListWidget>

RecipientEdit::RecipientEdit(std::function<std::shared_ptr<Api>()> account,
                             std::chrono::milliseconds debounce, QWidget *parent)
    : QLineEdit(parent),
      m_suggester(new AddressSuggester(std::move(account), debounce, this)),
      m_list(new QListWidget)
{
    // Keeping the list out of the focus chain leaves typing in the field, so keyPressEvent below
    // must drive the list's selection itself.
    m_list->setObjectName(QStringLiteral("suggestions"));
    m_list->setVisible(false);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMaximumHeight(180);
    // textEdited fires only on user edits and not on setText, so the text written by choose() does
    // not ask for suggestions again.
    connect(this, &QLineEdit::textEdited, m_suggester, &AddressSuggester::textChanged);
    connect(m_suggester, &AddressSuggester::suggestionsChanged, this,
            &RecipientEdit::showSuggestions);
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(m_list->row(item)); });
}

void RecipientEdit::showSuggestions()
{
    m_list->clear();
    for (const Addr &a : m_suggester->suggestions()) {
        // The name, else the address; with a name, the address on a line below.
        const QString text = a.name.isEmpty() ? a.email : a.name + QLatin1Char('\n') + a.email;
        auto *item = new QListWidgetItem(text, m_list);
        item->setData(Qt::AccessibleTextRole, a.name.isEmpty() ? a.email : a.name + u' ' + a.email);
    }
    m_list->setVisible(m_list->count() > 0);
    // The first row is preselected so that Enter takes it at once.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

void RecipientEdit::choose(int row)
{
    // Guards against a row from a stale list or -1 when no row is current.
    if (row < 0 || row >= m_suggester->suggestions().size())
        return;
    setText(m_suggester->choose(text(), row));
    // Puts the caret at the end so that typing goes on after the inserted address.
    setCursorPosition(int(text().size()));
    setFocus();
}

void RecipientEdit::clearSuggestions()
{
    m_suggester->clear();
}

void RecipientEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_list->isVisible() && m_list->count() > 0) {
        const int row = m_list->currentRow();
        switch (event->key()) {
        case Qt::Key_Down:
            // Stops at the ends instead of wrapping: with 3 rows, Down on row 2 stays on row 2 and
            // Up on row 0 stays on row 0.
            m_list->setCurrentRow(qMin(row + 1, m_list->count() - 1));
            return;
        case Qt::Key_Up:
            m_list->setCurrentRow(qMax(row - 1, 0));
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter with any modifier falls through to QLineEdit.
            if (event->modifiers() == Qt::NoModifier) {
                choose(row);
                return;
            }
            break;
        case Qt::Key_Escape:
            clearSuggestions();
            return;
        default:
            break;
        }
    }
    QLineEdit::keyPressEvent(event);
}
