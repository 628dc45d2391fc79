#include "screens/folder_pane.h"

#include "core/color_scheme.h"
#include "core/l10n.h"

#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kViewRole = Qt::UserRole + 1;
constexpr int kAccountRole = Qt::UserRole + 2;

QIcon dot(const QColor &color)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(2, 2, 8, 8);
    return QIcon(pm);
}

} // namespace

FolderPane::FolderPane(QWidget *parent) : QWidget(parent), m_tree(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("folderPane"));
    const L l = L::system();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setAccessibleName(l.t(QStringLiteral("folders")));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(2);
    // Hidden from sight, but screen readers name the columns.
    m_tree->setHeaderLabels({l.t(QStringLiteral("folders")), l.t(QStringLiteral("filter_unread"))});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setIndentation(14);
    m_tree->setUniformRowHeights(true);
    column->addWidget(m_tree, 1);
    auto *add = new QPushButton(l.t(QStringLiteral("add_account")), this);
    add->setObjectName(QStringLiteral("addAccount"));
    add->setFlat(true);
    column->addWidget(add);
    connect(add, &QPushButton::clicked, this, &FolderPane::addAccount);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (m_filling || !item || item->data(0, kViewRole).toString().isEmpty())
            return;
        Q_EMIT viewChosen(item->data(0, kViewRole).toString(),
                          item->data(0, kAccountRole).toString());
    });
}

void FolderPane::setAccounts(const QStringList &accounts,
                             const QHash<QString, QList<Folder>> &folders,
                             const QHash<QString, int> &unread, const QString &currentAccount,
                             const QString &view)
{
    // The screen refreshes on every change of its state; the tree is rebuilt only when what it
    // shows changed, so that its scroll position and the keyboard focus stay where they are.
    QStringList shown{currentAccount, view};
    for (const QString &email : accounts) {
        shown << email << QString::number(unread.value(email));
        for (const Folder &f : folders.value(email))
            shown << f.slug + QLatin1Char('|') + f.name + QLatin1Char('|')
                    + QString::number(f.unread) + QLatin1Char('|') + f.parent.value_or(QString());
    }
    if (shown == m_shown)
        return;
    m_shown = shown;

    const L l = L::system();
    m_filling = true;
    m_tree->clear();
    QTreeWidgetItem *current = nullptr;
    auto count = [](int n) { return n > 0 ? QString::number(n) : QString(); };
    // What a screen reader says of a folder: its name, and its unread count when there is one.
    auto spoken = [&l](const QString &name, int unread) {
        return unread > 0 ? name + QStringLiteral(", ")
                + l.t(QStringLiteral("n_new"), {{QStringLiteral("n"), QString::number(unread)}})
                          : name;
    };
    if (accounts.size() > 1) {
        auto *all = new QTreeWidgetItem(m_tree, {l.t(QStringLiteral("all_inboxes"))});
        all->setData(0, kViewRole, QStringLiteral("__all"));
        int sum = 0;
        for (int n : unread)
            sum += n;
        all->setText(1, count(sum));
        all->setData(0, Qt::AccessibleTextRole, spoken(all->text(0), sum));
        if (view == QLatin1String("__all"))
            current = all;
    }
    for (int i = 0; i < accounts.size(); ++i) {
        const QString &email = accounts[i];
        auto *account = new QTreeWidgetItem(m_tree, {email});
        account->setIcon(0, dot(accountColor(i)));
        account->setFlags(Qt::ItemIsEnabled);
        account->setData(0, Qt::AccessibleTextRole, email);
        QHash<QString, QTreeWidgetItem *> bySlug;
        const QList<Folder> list = folders.value(email);
        Folder inbox;
        inbox.slug = QStringLiteral("inbox");
        const QList<Folder> shown = list.isEmpty() ? QList<Folder>{inbox} : list;
        for (const Folder &f : shown) {
            QTreeWidgetItem *parent = f.parent ? bySlug.value(*f.parent, account) : account;
            auto *item = new QTreeWidgetItem(
                parent, {l.folderName(f.slug, f.name.isEmpty() ? f.slug : f.name)});
            item->setData(0, kViewRole, f.slug);
            item->setData(0, kAccountRole, email);
            item->setText(1, count(f.unread));
            item->setData(0, Qt::AccessibleTextRole, spoken(item->text(0), f.unread));
            bySlug.insert(f.slug, item);
            if (view == f.slug && email == currentAccount)
                current = item;
        }
        account->setExpanded(true);
    }
    if (current)
        m_tree->setCurrentItem(current);
    m_filling = false;
}
