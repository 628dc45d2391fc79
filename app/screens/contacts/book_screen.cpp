/*
 * Displays the contacts of one account's address book, with a search box. In browse mode it opens,
 * copies and removes contacts. In pick mode it checks contacts and emits the chosen addresses.
 * BookModel holds no data of its own: it reads the screen's m_state directly, so whoever replaces
 * m_state.contacts must call reset(). A QSortFilterProxyModel stands between that model and the
 * list. Every state change ends in refresh(), which derives what is visible. pickFromBook pushes a
 * pick-mode screen on the Navigator and awaits what it returns.
 */
#include "screens/contacts/book_screen.h"

#include "compose/book.h"
#include "core/api.h"
#include "core/api_error.h"
#include "mailbox/strip.h"
#include "screens/compose/compose_window.h"
#include "screens/contacts/address_sheets.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

namespace {

// The raw email, used to identify a row through the filter proxy.
constexpr int kAddressRole = Qt::UserRole;
// Name and email together, so that one search term matches either.
constexpr int kSearchRole = Qt::UserRole + 1;
constexpr int kNoticeMs = 2000;

// Shows the server's message for an ApiError and what() for any other exception.
QString errorText(const std::exception &e)
{
    if (const auto *api = dynamic_cast<const ApiError *>(&e))
        return api->message;
    return QString::fromUtf8(e.what());
}

} // namespace

// The contacts of the screen's state, one row each.
class BookModel : public QAbstractListModel
{
public:
    // A view over m_screen->m_state; the screen must outlive it, which holds because the screen is
    // its parent.
    explicit BookModel(BookScreen *screen) : QAbstractListModel(screen), m_screen(screen) {}

    // Nothing happens between begin and end because the new list is already in the screen's state;
    // the reset only makes views re-read it.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // After a change to the picked set, this repaints only the check boxes of every row and leaves
    // the rows themselves in place.
    void checksChanged()
    {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        const auto &list = m_screen->m_state.contacts;
        // Until a list is known (nullopt), the model has zero rows.
        return parent.isValid() || !list ? 0 : int(list->size());
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QAbstractListModel::flags(index);
        if (m_screen->m_pick)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const Addr &a = m_screen->m_state.contacts->at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return a.name.isEmpty() ? a.email : a.name + u'\n' + a.email;
        case Qt::AccessibleTextRole:
            return a.name.isEmpty() ? a.email : a.name + QStringLiteral(", ") + a.email;
        case Qt::CheckStateRole:
            if (!m_screen->m_pick)
                return {};
            return m_screen->m_state.picked.contains(a.email.toLower()) ? Qt::Checked
                                                                        : Qt::Unchecked;
        case kAddressRole:
            return a.email;
        case kSearchRole:
            return a.name + u'\n' + a.email;
        default:
            return {};
        }
    }
    // A check toggle from the view is passed to setPicked, which updates state, repaints the
    // checks and refreshes the confirm button.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || !m_screen->m_pick || !index.isValid())
            return false;
        m_screen->setPicked(index.data(kAddressRole).toString(),
                            value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }

private:
    BookScreen *m_screen;
};

// Shows the cached list at once, if there is one, then starts load() to bring it up to date.
BookScreen::BookScreen(std::shared_ptr<Api> api, bool pick, QWidget *parent)
    : QWidget(parent), m_api(std::move(api)), m_pick(pick), m_l(L::system())
{
    setObjectName(QStringLiteral("bookScreen"));
    const QString title = m_l.t(pick ? QStringLiteral("book_pick") : QStringLiteral("book"));
    setAccessibleName(title);
    auto *column = new QVBoxLayout(this);

    auto *bar = new QHBoxLayout;
    auto *heading = new QLabel(title, this);
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    bar->addWidget(heading, 1);
    auto *add = new QPushButton(m_l.t(QStringLiteral("book_new")), this);
    add->setObjectName(QStringLiteral("bookNew"));
    connect(add, &QPushButton::clicked, this, &BookScreen::newContact);
    bar->addWidget(add);
    column->addLayout(bar);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("bookSearch"));
    m_search->setPlaceholderText(m_l.t(QStringLiteral("book_search")));
    m_search->setAccessibleName(m_l.t(QStringLiteral("book_search")));
    m_search->setClearButtonEnabled(true);
    column->addWidget(m_search);

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator with no value.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    column->addWidget(m_error);
    m_empty = new QLabel(m_l.t(QStringLiteral("book_empty")), this);
    column->addWidget(m_empty);

    m_model = new BookModel(this);
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_model);
    m_filter->setFilterRole(kSearchRole);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("bookList"));
    m_list->setAccessibleName(title);
    m_list->setModel(m_filter);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The event filter gives the Delete key to this screen; see eventFilter.
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);
    connect(m_list, &QListView::customContextMenuRequested, this, &BookScreen::contextMenu);
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) {
        const QString address = index.data(kAddressRole).toString();
        // In pick mode, activating a row toggles its check instead of opening the sheet.
        if (m_pick) {
            setPicked(address, !m_state.picked.contains(address.toLower()));
            return;
        }
        if (const std::optional<Addr> a = currentContact())
            (void)showAddressSheet(this, m_api, *a, [this](const QString &address) {
                ComposeWindow::openTo(this, m_api, address);
            });
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.search = text;
        // The filter gets trimmed text, so " ann " still matches "Ann" in any case.
        m_filter->setFilterFixedString(text.trimmed());
        refresh();
    });

    m_hint = new QLabel(m_l.t(QStringLiteral("book_hint")), this);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("bookConfirm"));
    connect(m_confirm, &QPushButton::clicked, this, [this] { Q_EMIT picked(pickedAddresses()); });
    column->addWidget(m_confirm);

    // Is nullopt when nothing is cached, and then refresh() shows the progress bar.
    m_state.contacts = Book::instance().cached(*m_api);
    m_model->reset();
    refresh();
    (void)load();
}

// Follows the book's order, not the order of picking, and leaves out picked addresses no longer in
// the book.
QStringList BookScreen::pickedAddresses() const
{
    QStringList out;
    if (m_state.contacts)
        for (const Addr &a : *m_state.contacts)
            if (m_state.picked.contains(a.email.toLower()))
                out << a.email;
    return out;
}

void BookScreen::refresh()
{
    const bool known = m_state.contacts.has_value();
    // The progress bar and the error show only while no list is known. A failed reload of a cached
    // list therefore keeps the list and shows no error.
    m_progress->setVisible(!known && m_state.loading);
    m_error->setVisible(!known && !m_state.error.isEmpty());
    m_error->setText(m_state.error);
    m_empty->setVisible(known && m_state.contacts->isEmpty());
    m_list->setVisible(known && !m_state.contacts->isEmpty());
    m_hint->setVisible(known);
    const qsizetype n = pickedAddresses().size();
    // The confirm button is hidden with no picks, and its label carries the count, for example n =
    // 3.
    m_confirm->setVisible(m_pick && n > 0);
    m_confirm->setText(
        m_l.t(QStringLiteral("book_pick_n"), {{QStringLiteral("n"), QString::number(n)}}));
}

// The screen may be closed during the await, so self is checked before any member is touched. A
// failure keeps the old contacts and stores the error; success clears it.
QCoro::Task<> BookScreen::load()
{
    QPointer<BookScreen> self(this);
    m_state.loading = true;
    refresh();
    try {
        auto loading = Book::instance().load(m_api);
        QList<Addr> list = co_await std::move(loading);
        if (!self)
            co_return;
        m_state.contacts = list;
        m_state.error.clear();
        m_model->reset();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_state.error = errorText(e);
    }
    m_state.loading = false;
    refresh();
}

// Book::add and Book::remove both yield the updated list, which showChange puts on screen.
QCoro::Task<> BookScreen::addContact(Addr contact)
{
    return showChange(Book::instance().add(m_api, contact));
}

QCoro::Task<> BookScreen::removeContact(QString address)
{
    return showChange(Book::instance().remove(m_api, address));
}

// Success replaces the list and resets the model. A failure leaves the list as it was and shows a
// short notice.
QCoro::Task<> BookScreen::showChange(QCoro::Task<QList<Addr>> change)
{
    QPointer<BookScreen> self(this);
    try {
        QList<Addr> list = co_await std::move(change);
        if (!self)
            co_return;
        m_state.contacts = list;
        m_model->reset();
        refresh();
    } catch (const std::exception &e) {
        if (self)
            showNotice(errorText(e));
    }
}

// The dialog deletes itself when closed and opens without blocking. An invalid address shows
// bad_email and keeps the dialog open. A valid one closes the dialog before the add starts, and
// the result appears later through showChange.
void BookScreen::newContact()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("bookNewDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(m_l.t(QStringLiteral("book_new")));
    dialog->setAccessibleName(dialog->windowTitle());
    auto *form = new QFormLayout(dialog);
    auto *name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("contactName"));
    auto *email = new QLineEdit(dialog);
    email->setObjectName(QStringLiteral("contactEmail"));
    auto *nameLabel = new QLabel(m_l.t(QStringLiteral("contact_name")), dialog);
    nameLabel->setBuddy(name);
    auto *emailLabel = new QLabel(m_l.t(QStringLiteral("email")), dialog);
    emailLabel->setBuddy(email);
    name->setAccessibleName(nameLabel->text());
    email->setAccessibleName(emailLabel->text());
    form->addRow(nameLabel, name);
    form->addRow(emailLabel, email);
    auto *problem = new QLabel(dialog);
    problem->setObjectName(QStringLiteral("contactProblem"));
    problem->hide();
    form->addRow(problem);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(m_l.t(QStringLiteral("cancel")), QDialogButtonBox::RejectRole);
    QPushButton *add
        = buttons->addButton(m_l.t(QStringLiteral("add")), QDialogButtonBox::AcceptRole);
    add->setObjectName(QStringLiteral("contactAdd"));
    form->addRow(buttons);
    const auto confirm = [this, dialog, name, email, problem] {
        const QString address = email->text().trimmed();
        // Only the trimmed email is checked; the name may be empty.
        if (!Book::isValidAddress(address)) {
            problem->setText(m_l.t(QStringLiteral("bad_email")));
            problem->show();
            return;
        }
        const Addr contact{name->text().trimmed(), address};
        dialog->accept();
        (void)addContact(contact);
    };
    connect(buttons, &QDialogButtonBox::accepted, dialog, confirm);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Enter in the email field confirms as the Add button does.
    connect(email, &QLineEdit::returnPressed, dialog, confirm);
    name->setFocus();
    dialog->open();
}

bool BookScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Delete removes the current contact at once and asks nothing; it applies only in browse mode.
    // The key is used up even when no row is current.
    if (watched == m_list && event->type() == QEvent::KeyPress && !m_pick) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete) {
            if (const std::optional<Addr> a = currentContact())
                (void)removeContact(a->email);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BookScreen::setPicked(const QString &address, bool on)
{
    // Lowercased so that picks match the keys used in data() and pickedAddresses().
    if (on)
        m_state.picked.insert(address.toLower());
    else
        m_state.picked.remove(address.toLower());
    m_model->checksChanged();
    refresh();
}

std::optional<Addr> BookScreen::currentContact() const
{
    // The view's index belongs to the filter, so it is mapped back to a row of the contacts list.
    const QModelIndex index = m_filter->mapToSource(m_list->currentIndex());
    if (!index.isValid() || !m_state.contacts || index.row() >= m_state.contacts->size())
        return std::nullopt;
    return m_state.contacts->at(index.row());
}

void BookScreen::showNotice(const QString &text)
{
    if (MessageStrips *strips = MessageStrips::of(this))
        (void)strips->show(Strip{text, kNoticeMs, {}});
}

// The menu acts on the current row; `at` only places the menu.
void BookScreen::contextMenu(const QPoint &at)
{
    const std::optional<Addr> contact = currentContact();
    if (!contact)
        return;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString address = contact->email;
    menu->addAction(m_l.t(QStringLiteral("copy_address")), this,
                    [this, address] { copyAddress(this, address); });
    if (!m_pick)
        menu->addAction(m_l.t(QStringLiteral("book_remove")), this,
                        [this, address] { (void)removeContact(address); });
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

// Without a Navigator above the context, this returns an empty list. The screen has no parent and
// goes to the Navigator. It closes with the picked list, and any other close whose result is not a
// string list gives an empty list through toStringList.
QCoro::Task<QStringList> pickFromBook(QWidget *context, std::shared_ptr<Api> api)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return QStringList();
    auto *screen = new BookScreen(std::move(api), true);
    QPointer<Navigator> nav(navigator);
    // The connection's context is the screen, so it goes away with the screen. The Navigator is
    // checked because it may be gone first.
    QObject::connect(screen, &BookScreen::picked, screen, [nav, screen](const QStringList &list) {
        if (nav)
            nav->close(screen, list);
    });
    auto pushed = navigator->push(screen);
    const QVariant result = co_await std::move(pushed);
    co_return result.toStringList();
}
