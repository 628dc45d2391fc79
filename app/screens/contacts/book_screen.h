#pragma once

#include "core/l10n.h"
#include "core/models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class Api;
class BookModel;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;

// What the address book screen shows.
struct BookScreenState
{
    std::optional<QList<Addr>> contacts; // none while nothing is known
    bool loading = false;
    QString error; // a load error with no list to show
    QString search;
    QSet<QString> picked; // lower-cased addresses checked in picking mode
};

// The address book: the cached list at once, loaded again on open, searched by name or address
// in any letter case. In picking mode every row has a check box (kept by address, so checks
// survive the search) and a button returns the checked addresses in book order. Otherwise the
// Delete key or the row's context menu removes a contact, Enter opens its address sheet.
class BookScreen : public QWidget
{
    Q_OBJECT
public:
    BookScreen(std::shared_ptr<Api> api, bool pick, QWidget *parent = nullptr);

    const BookScreenState &state() const { return m_state; }
    // The checked addresses in book order.
    QStringList pickedAddresses() const;

    // Adds a contact; a bad address shows `bad_email` and sends nothing.
    QCoro::Task<> addContact(Addr contact);
    QCoro::Task<> removeContact(QString address);
    // The book after an addition or removal, shown; a failure is shown as a notice.
    QCoro::Task<> showChange(QCoro::Task<QList<Addr>> change);
    // Opens the new-contact dialog (also the app bar's button).
    void newContact();

Q_SIGNALS:
    // Picking mode: the confirm button was pressed.
    void picked(const QStringList &addresses);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> load();
    void refresh();
    void setPicked(const QString &address, bool on);
    std::optional<Addr> currentContact() const;
    void showNotice(const QString &text);
    void contextMenu(const QPoint &at);

    std::shared_ptr<Api> m_api;
    bool m_pick;
    BookScreenState m_state;
    L m_l;
    BookModel *m_model;
    QSortFilterProxyModel *m_filter;
    QLineEdit *m_search;
    QListView *m_list;
    QProgressBar *m_progress;
    QLabel *m_empty;
    QLabel *m_hint;
    QLabel *m_error;
    QPushButton *m_confirm;

    friend class BookModel;
};

// Opens the address book in picking mode over the navigator of `context`; the checked
// addresses, empty when it was left without picking.
QCoro::Task<QStringList> pickFromBook(QWidget *context, std::shared_ptr<Api> api);
