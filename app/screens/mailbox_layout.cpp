// The mailbox screen's widgets: built once, then brought in line with the state by refresh()
// and placed by layoutPanes() on every resize.
#include "core/accounts.h"
#include "core/api.h"
#include "core/color_scheme.h"
#include "core/prefs.h"
#include "desktop/desktop_widgets.h"
#include "desktop/key_commands.h"
#include "desktop/menu_model.h"
#include "desktop/win_menu_bar.h"
#include "mailbox/message_drop.h"
#include "mailbox/message_list_model.h"
#include "mailbox/selection.h"
#include "screens/folder_pane.h"
#include "screens/mailbox_screen.h"
#include "screens/message_list_view.h"
#include "screens/message_screen.h"
#include "screens/navigator.h"
#include "screens/pane_divider.h"
#include "screens/row_icons.h"
#include "screens/theme.h"
#include "screens/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The values follow the order in which buildListPane adds pages to m_bodyStack (progress, error,
// empty, list), so refresh() uses them directly as stack indices; the two orders must change
// together.
enum BodyPage { Progress, Error, Empty, List };

// Builds a label at a fixed pixel size, DemiBold when `bold` is set and Normal otherwise.
QLabel *textLabel(const QString &text, int px, bool bold, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(f);
    return l;
}

// A row icon for a tool button, in the theme's colour for icons.
QIcon rowIcon(RowIcon icon)
{
    // A 48×48 pixmap at device pixel ratio 2 is 24×24 logical pixels, and the icon is painted into
    // a 20×20 rect with a 2-pixel margin on each side.
    QPixmap pm(48, 48);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintRowIcon(p, icon, QRectF(2, 2, 20, 20), Theme::instance().scheme().onSurfaceVariant);
    return QIcon(pm);
}

// The content sits `above` pixels below the page's top and is centred horizontally; the stretch
// beneath it holds it up near the top instead of letting it drift to the vertical centre.
QWidget *centred(QWidget *content, int above, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addSpacing(above);
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

} // namespace

void MailboxScreen::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_menuBar = new WinMenuBar(this);
    // Menu bar commands call command() with a second argument of true; key commands and buttons
    // call it with the first argument only.
    m_menuBar->setCommand([this](const QString &id) { command(id, true); });
    column->addWidget(m_menuBar);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("mailboxBody"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addWidget(body, 1);

    m_folders = new FolderPane(body);
    // buildDrawer connects m_folders' signals, so it needs the pane created on the line before.
    buildDrawer();
    m_leftDivider = new PaneDivider(body);
    m_leftDivider->setAccessibleName(m_l.t(QStringLiteral("folders")));
    // buildListPane parents the list pane to the screen; it is moved into the body row here.
    buildListPane();
    m_listPane->setParent(body);
    m_rightDivider = new PaneDivider(body);
    m_rightDivider->setAccessibleName(m_l.t(QStringLiteral("mail_title")));

    m_messagePane = new QWidget(body);
    m_messagePane->setObjectName(QStringLiteral("messagePane"));
    auto *paneColumn = new QVBoxLayout(m_messagePane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    m_messageStack = new QStackedWidget(m_messagePane);
    // This placeholder is page 0 of the message stack; refresh() falls back to widget(0) whenever
    // no message widget is open.
    auto *pick = new QWidget(m_messageStack);
    auto *pickColumn = new QVBoxLayout(pick);
    pickColumn->addStretch();
    auto *icon = textLabel(QStringLiteral("✉"), 56, false, pick);
    icon->setAlignment(Qt::AlignCenter);
    icon->setForegroundRole(QPalette::PlaceholderText);
    auto *pickText = textLabel(m_l.t(QStringLiteral("pick_message")), 15, false, pick);
    pickText->setObjectName(QStringLiteral("pickMessage"));
    pickText->setAlignment(Qt::AlignCenter);
    pickText->setForegroundRole(QPalette::PlaceholderText);
    pickColumn->addWidget(icon);
    pickColumn->addWidget(pickText);
    pickColumn->addStretch();
    m_messageStack->addWidget(pick);
    paneColumn->addWidget(m_messageStack);

    row->addWidget(m_folders);
    row->addWidget(m_leftDivider);
    row->addWidget(m_listPane);
    // Kept so layoutPanes() can switch the list pane's stretch between the wide and narrow
    // layouts.
    m_bodyRow = row;
    row->addWidget(m_rightDivider);
    row->addWidget(m_messagePane, 1);

    // Widths are in pixels. The folder pane is held to 200–420. The list is held to at least 300
    // and leaves room for the folder pane plus 360 for the message pane. E.g. w=1200 with a folder
    // pane of 300 gives a list of at most 540. At w=800, 800−300−360 is 140, so the upper bound is
    // raised to 300 and the list stays at exactly 300.
    auto dragWidths = [this](bool left, int offset) {
        const double w = width();
        if (left) {
            m_state.leftWidth = std::clamp(m_state.dragStartWidths.first + offset, 200.0, 420.0);
        } else {
            const double folderPane = std::clamp(m_state.leftWidth, 200.0, 420.0);
            m_state.listWidth = std::clamp(m_state.dragStartWidths.second + offset, 300.0,
                                           std::max(300.0, w - folderPane - 360));
        }
        layoutPanes();
    };
    for (PaneDivider *d : {m_leftDivider, m_rightDivider}) {
        const bool left = d == m_leftDivider;
        // Records both widths, clamped the same way as in a drag, when the drag begins. Each
        // `offset` is then applied to these start widths, not to the already moved ones, so the
        // change does not add up across drag events.
        connect(d, &PaneDivider::dragStarted, this, [this] {
            const double w = width();
            const double l = std::clamp(m_state.leftWidth, 200.0, 420.0);
            m_state.dragStartWidths
                = {l, std::clamp(m_state.listWidth, 300.0, std::max(300.0, w - l - 360))};
        });
        connect(d, &PaneDivider::dragged, this,
                [dragWidths, left](int offset) { dragWidths(left, offset); });
        // The widths are stored only when the drag ends, not on every move. A double click resets
        // only the side of the divider that was clicked.
        connect(d, &PaneDivider::dragEnded, this, &MailboxScreen::storeWidths);
        connect(d, &PaneDivider::doubleClicked, this, [this, left] { resetWidth(left); });
    }

    // The drawer of the narrow layout: the folder pane over a dimmed list.
    m_drawerScrim = new QWidget(this);
    m_drawerScrim->setObjectName(QStringLiteral("drawerScrim"));
    // A translucent black layer; it dims the list while the narrow drawer is open.
    m_drawerScrim->setStyleSheet(QStringLiteral("background: rgba(0,0,0,80);"));
    m_drawerScrim->installEventFilter(this);
    m_drawerScrim->hide();

    // Keys that don't fall to the folder list go through command() with the command's name.
    m_keys
        = new KeyCommands(this, mailboxKeyCommands([this](const QString &name) { command(name); }));
    // The folder list moves, chooses, opens and closes with its own keys.
    m_keys->leaveKeysTo(m_folders,
                        {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Return,
                         Qt::Key_Enter, Qt::Key_Space});
}

// Builds the list column from top to bottom: header stack, search and filter tools, banners,
// update banner, then the body stack.
void MailboxScreen::buildListPane()
{
    m_listPane = new QWidget(this);
    m_listPane->setObjectName(QStringLiteral("listPane"));
    auto *column = new QVBoxLayout(m_listPane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the normal one, or the selection header while a selection is in progress.
    m_headerStack = new QStackedWidget(m_listPane);
    auto *header = new QWidget(m_headerStack);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 4);
    m_drawerButton = new QToolButton(header);
    m_drawerButton->setObjectName(QStringLiteral("drawerButton"));
    m_drawerButton->setText(QStringLiteral("☰"));
    tip(m_l.t(QStringLiteral("accounts")), m_drawerButton);
    connect(m_drawerButton, &QToolButton::clicked, this, [this] {
        m_drawerOpen = !m_drawerOpen;
        layoutPanes();
    });
    headerRow->addWidget(m_drawerButton);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_title = textLabel(QString(), 17, true, header);
    m_title->setObjectName(QStringLiteral("listTitle"));
    m_subtitle = textLabel(QString(), 12, false, header);
    m_subtitle->setObjectName(QStringLiteral("listSubtitle"));
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_selectButton = new QPushButton(m_l.t(QStringLiteral("select")), header);
    m_selectButton->setObjectName(QStringLiteral("selectButton"));
    m_selectButton->setFlat(true);
    // Only turns on selection mode; refresh() then shows the selection header.
    connect(m_selectButton, &QPushButton::clicked, this, [this] {
        m_state.selectionMode = true;
        refresh();
    });
    headerRow->addWidget(m_selectButton);
    m_headerStack->addWidget(header);

    auto *selection = new QWidget(m_headerStack);
    selection->setObjectName(QStringLiteral("selectionHeader"));
    auto *selRow = new QHBoxLayout(selection);
    selRow->setContentsMargins(8, 8, 12, 4);
    auto *close = new QToolButton(selection);
    close->setObjectName(QStringLiteral("endSelection"));
    close->setText(QStringLiteral("✕"));
    tip(m_l.t(QStringLiteral("close")), close);
    // Ending the selection must be followed by refresh() so the header switches back and the rows
    // drop their marks.
    connect(close, &QToolButton::clicked, this, [this] {
        endSelection(m_state);
        refresh();
    });
    selRow->addWidget(close);
    m_selectedTitle = textLabel(QString(), 17, true, selection);
    selRow->addWidget(m_selectedTitle, 1);
    // Icon buttons, named by their tooltips: the header keeps its room for the count.
    auto *selectAllButton = new QToolButton(selection);
    selectAllButton->setObjectName(QStringLiteral("selectAll"));
    selectAllButton->setIcon(rowIcon(RowIcon::Check));
    tip(m_l.t(QStringLiteral("select_all")), selectAllButton);
    connect(selectAllButton, &QToolButton::clicked, this, [this] {
        // Only what is visible: rows a filter hides are never swept into a bulk action.
        selectAll(m_state, visible());
        refresh();
    });
    selRow->addWidget(selectAllButton);
    m_bulkRead = new QToolButton(selection);
    m_bulkRead->setObjectName(QStringLiteral("bulkRead"));
    // The bulk buttons run the same "read" and "delete" commands as the keys and menus. What they
    // do depends on the current selection, and refresh() keeps their icons in line with it.
    connect(m_bulkRead, &QToolButton::clicked, this, [this] { command(QStringLiteral("read")); });
    selRow->addWidget(m_bulkRead);
    m_bulkDelete = new QToolButton(selection);
    m_bulkDelete->setObjectName(QStringLiteral("bulkDelete"));
    connect(m_bulkDelete, &QToolButton::clicked, this,
            [this] { command(QStringLiteral("delete")); });
    selRow->addWidget(m_bulkDelete);
    m_selectionMore = new QToolButton(selection);
    m_selectionMore->setObjectName(QStringLiteral("selectionMenu"));
    m_selectionMore->setText(QStringLiteral("⋮"));
    m_selectionMore->setAccessibleName(m_l.t(QStringLiteral("details")));
    // Opens the selection menu at the button's bottom-left corner in global coordinates.
    connect(m_selectionMore, &QToolButton::clicked, this, [this] {
        selectionMenu(m_selectionMore->mapToGlobal(QPoint(0, m_selectionMore->height())));
    });
    selRow->addWidget(m_selectionMore);
    m_headerStack->addWidget(selection);
    column->addWidget(m_headerStack);

    // Search, quick filters, tabs.
    auto *tools = new QWidget(m_listPane);
    auto *toolsColumn = new QVBoxLayout(tools);
    toolsColumn->setContentsMargins(12, 4, 12, 4);
    toolsColumn->setSpacing(8);
    m_search = new QLineEdit(tools);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(m_l.t(QStringLiteral("search_hint")));
    m_search->setAccessibleName(m_l.t(QStringLiteral("search")));
    m_search->setClearButtonEnabled(true);
    // The field's own clear button has no name of its own for screen readers.
    for (QToolButton *clear : m_search->findChildren<QToolButton *>())
        clear->setAccessibleName(m_l.t(QStringLiteral("clear_search")));
    m_search->setFixedHeight(40);
    connect(m_search, &QLineEdit::returnPressed, this, &MailboxScreen::submitSearch);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The clear button empties the field: that ends the search.
        if (text.isEmpty() && !m_state.searchQuery.isEmpty()
            && setSearchQuery(m_state, QString())) {
            // setSearchQuery returning true means the query really changed; only then are the rows
            // redrawn and fetched again without a search.
            refresh();
            reload(false);
        }
    });
    toolsColumn->addWidget(m_search);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    // Each pair is the filter value and the text key of its label. The button is named "chip_"
    // plus the value, and refresh() checks each chip by objectName().mid(5), e.g. "chip_unread"
    // gives "unread", matched against the quick filter.
    const std::pair<const char *, const char *> filters[]
        = {{"unread", "filter_unread"}, {"attach", "filter_attach"}, {"flagged", "filter_flagged"}};
    for (const auto &[value, key] : filters) {
        auto *chip = new QPushButton(m_l.t(QString::fromLatin1(key)), tools);
        chip->setObjectName(QStringLiteral("chip_") + QString::fromLatin1(value));
        chip->setCheckable(true);
        chip->setProperty("chip", true);
        connect(chip, &QPushButton::clicked, this,
                [this, v = QString::fromLatin1(value)] { setQuickFilter(v); });
        chips->addWidget(chip);
        m_chips << chip;
    }
    chips->addStretch();
    toolsColumn->addLayout(chips);
    m_tabs = new QTabBar(tools);
    m_tabs->setObjectName(QStringLiteral("categoryTabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->addTab(m_l.t(QStringLiteral("cat_people")));
    m_tabs->addTab(m_l.t(QStringLiteral("cat_bulk")));
    m_tabs->addTab(m_l.t(QStringLiteral("cat_all")));
    m_tabs->setAccessibleName(m_l.t(QStringLiteral("inbox_tabs")));
    // Index 0 maps to "people" and 1 to "bulk"; any other index, including −1 for a click outside
    // the tabs, maps to an empty category, which refresh() shows as the third tab.
    connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        chooseTab(index == 0       ? QStringLiteral("people")
                      : index == 1 ? QStringLiteral("bulk")
                                   : QString());
    });
    toolsColumn->addWidget(m_tabs);
    column->addWidget(tools);

    // The banner column stays empty here; refreshBanners() fills and hides it.
    m_banners = new QWidget(m_listPane);
    new QVBoxLayout(m_banners);
    m_banners->layout()->setContentsMargins(12, 0, 12, 0);
    column->addWidget(m_banners);
    column->addWidget(new UpdateBanner(m_listPane));

    // Body: progress, error with retry, empty, or the list.
    m_bodyStack = new QStackedWidget(m_listPane);
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
    auto *progress = new QProgressBar(m_bodyStack);
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    progress->setTextVisible(false);
    progress->setAccessibleName(m_l.t(QStringLiteral("loading")));
    m_bodyStack->addWidget(centred(progress, 120, m_bodyStack));
    auto *errorBox = new QWidget(m_bodyStack);
    auto *errorColumn = new QVBoxLayout(errorBox);
    m_errorText = textLabel(QString(), 14, false, errorBox);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    auto *retry = new QPushButton(m_l.t(QStringLiteral("retry")), errorBox);
    retry->setObjectName(QStringLiteral("retry"));
    connect(retry, &QPushButton::clicked, this, [this] { reload(false); });
    errorColumn->addWidget(m_errorText);
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    m_bodyStack->addWidget(centred(errorBox, 120, m_bodyStack));
    m_emptyText = textLabel(QString(), 14, false, m_bodyStack);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_bodyStack->addWidget(centred(m_emptyText, 160, m_bodyStack));

    // The model and the delegate get the same texts and locale. The delegate reads m_look through
    // a pointer, so changes to m_look in refresh() reach it without any call.
    m_model = new MessageListModel(this);
    m_model->setTexts(m_l, QLocale(m_l.language()));
    m_delegate = new MessageRowDelegate(&m_look, this);
    m_delegate->setTexts(m_l, QLocale(m_l.language()));
    m_list = new MessageListView(m_model, m_delegate, m_bodyStack);
    m_list->setAccessibleName(m_l.t(QStringLiteral("mail_title")));
    m_bodyStack->addWidget(m_list);
    connect(m_list, &MessageListView::rowClicked, this, &MailboxScreen::rowClicked);
    connect(m_list, &MessageListView::rowMenu, this,
            [this](int row, QPoint at) { rowMenu(row, at); });
    // The failure flag is cleared before the next page loads, so the footer shows loading and no
    // longer shows the failure.
    connect(m_list, &MessageListView::footerRetry, this, [this] {
        m_state.moreFailed = false;
        loadNextPage();
    });
    // scrollWantsMore decides from the distance left below the view and the viewport height
    // whether the next page should load now.
    connect(m_list, &MessageListView::scrolled, this, [this] {
        if (scrollWantsMore(m_state, m_list->extentBelow(), m_list->viewport()->height()))
            loadNextPage();
    });
    connect(m_delegate, &MessageRowDelegate::buttonPressed, this, &MailboxScreen::rowButton);
    // Outgoing messages can't be dragged. The dragged rows come from draggedRows, given the
    // pressed item, the loaded list and the selection.
    connect(m_list, &MessageListView::dragRequested, this, [this](int row) {
        if (const MailItem *item = m_model->itemAt(row); item && !isOutgoing(*item))
            m_list->dragRows(draggedRows(*item, m_state.loadedList, m_state.selection));
    });
    column->addWidget(m_bodyStack, 1);

    // The compose button is a child of the list pane but is not added to its column layout.
    m_compose
        = new QPushButton(QStringLiteral("✎  ") + m_l.t(QStringLiteral("compose")), m_listPane);
    m_compose->setObjectName(QStringLiteral("composeButton"));
    m_compose->setAccessibleName(m_l.t(QStringLiteral("compose")));
    connect(m_compose, &QPushButton::clicked, this, [this] { command(QStringLiteral("compose")); });
    m_listPane->installEventFilter(this);
}

// Falls back to the view's slug when no current folder matches it; when several match, the last
// one's name is used.
QString MailboxScreen::title() const
{
    if (m_state.view == QLatin1String("__all"))
        return m_l.t(QStringLiteral("all_inboxes"));
    QString name = m_state.view;
    for (const Folder &f : m_state.currentFolders)
        if (f.slug == m_state.view)
            name = f.name;
    return m_l.folderName(m_state.view, name);
}

// For "__all", the subtitle counts accounts and sums unread across all of them. For "inbox", it
// uses the current account's unread count, and for any other view the matching folder's unread
// count. E.g. 3 unread adds " · " plus the n_new text with n=3; 0 adds nothing.
QString MailboxScreen::subtitle() const
{
    int unread = 0;
    QString text;
    if (m_state.view == QLatin1String("__all")) {
        text = m_l.t(QStringLiteral("n_accounts"),
                     {{QStringLiteral("n"), QString::number(accounts().size())}});
        for (int n : m_state.unreadByAccount)
            unread += n;
    } else {
        text = currentAccount();
        if (m_state.view == QLatin1String("inbox"))
            unread = m_state.unreadByAccount.value(currentAccount());
        else
            for (const Folder &f : m_state.currentFolders)
                if (f.slug == m_state.view)
                    unread = f.unread;
    }
    if (unread >= 1)
        text += QStringLiteral(" · ")
            + m_l.t(QStringLiteral("n_new"), {{QStringLiteral("n"), QString::number(unread)}});
    return text;
}

// Brings every widget into line with m_state: list look and rows, footer, header, chips and tabs,
// banners, body page, message pane, folder pane and menu bar. It does not fetch anything.
void MailboxScreen::refresh()
{
    const QStringList all = accounts();
    const QStringList viewList = viewAccountList();
    const TabPrefs prefs = tabPrefs();
    const QList<MailItem> rows = visible();
    const bool selecting = m_state.selectionInProgress();

    // The list: its look first (row height depends on it), then the rows.
    const int oldHeight = m_delegate->rowHeight();
    m_look.wide = m_state.wide;
    m_look.selecting = selecting;
    m_look.showAvatars = Prefs::instance().showAvatars();
    m_look.previewLines = std::clamp(Prefs::instance().previewLines(), 0, 5);
    // Account names on rows appear only in the all-inboxes view, and only when there are at least
    // two accounts.
    m_look.showAccount = m_state.view == QLatin1String("__all") && all.size() >= 2;
    m_look.accounts = all;
    m_look.openKey = m_state.openMessage ? m_state.openMessage->key() : QString();
    m_look.selected = m_state.selection;
    m_look.view = m_state.view;
    if (m_delegate->rowHeight() != oldHeight)
        m_list->relayoutRows();
    // The row under a point near the list's top-left corner serves as the anchor: its key and its
    // pixel offset from the top are handed to the model with the new rows.
    const QModelIndex top = m_list->indexAt(QPoint(4, 4));
    MessageListModel::TopAnchor anchor;
    if (top.isValid()) {
        anchor.key = top.data(MessageListModel::KeyRole).toString();
        anchor.offset = m_list->visualRect(top).top();
    }
    const MessageListModel::Update update = m_model->setRows(rows, anchor);
    // When the model reports a layout change with a row to keep in place, the view scrolls that
    // row to the top and then moves the scroll bar back by the offset the model returns.
    if (update.change == MessageListModel::Change::Layout && update.topRow >= 0) {
        m_list->scrollTo(m_model->index(update.topRow), QAbstractItemView::PositionAtTop);
        m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->value() - update.offset);
    }
    // No footer unless footerShown allows it. Then it shows Failed only when the last page failed
    // and no page is loading; in every other case it shows Loading.
    MessageListModel::Footer footer = MessageListModel::Footer::None;
    if (footerShown(m_state, viewList))
        footer = m_state.moreFailed && !m_state.loadingMore ? MessageListModel::Footer::Failed
                                                            : MessageListModel::Footer::Loading;
    m_model->setFooter(footer);
    m_list->viewport()->update();

    // Header.
    m_headerStack->setCurrentIndex(selecting ? 1 : 0);
    // Header page 1 is the selection header and page 0 the normal one, in the order buildListPane
    // added them.
    m_title->setText(title());
    m_subtitle->setText(subtitle());
    m_selectButton->setEnabled(!m_state.loadedList.isEmpty());
    m_drawerButton->setVisible(!m_state.wide);
    // The " …" appended further down is added to this freshly set text, so it can't pile up across
    // refreshes.
    m_selectedTitle->setText(
        m_l.t(QStringLiteral("selected_n"),
              {{QStringLiteral("n"), QString::number(m_state.selection.size())}}));
    // Only selected keys that belong to loaded rows count; a key with no loaded row enables no
    // button.
    QList<MailItem> chosen;
    for (const MailItem &r : m_state.loadedList)
        if (m_state.selection.contains(r.key()))
            chosen << r;
    const bool anyUnread
        = std::any_of(chosen.begin(), chosen.end(), [](const MailItem &r) { return !r.seen(); });
    // "Restore" needs at least one chosen row and every chosen row in "trash"; mixed selections
    // get "delete".
    const bool allTrash = !chosen.isEmpty()
        && std::all_of(chosen.begin(), chosen.end(),
                       [](const MailItem &r) { return r.folder() == QLatin1String("trash"); });
    const QString readText
        = m_l.t(anyUnread ? QStringLiteral("mark_read") : QStringLiteral("mark_unread"));
    // The icon pixmap is painted again only when the tooltip text changes, i.e. when the action
    // flips.
    if (m_bulkRead->toolTip() != readText) {
        m_bulkRead->setIcon(rowIcon(anyUnread ? RowIcon::MarkRead : RowIcon::MarkUnread));
        m_bulkRead->setToolTip(readText);
        m_bulkRead->setAccessibleName(readText);
    }
    m_bulkRead->setEnabled(!chosen.isEmpty());
    const QString deleteText
        = m_l.t(allTrash ? QStringLiteral("restore") : QStringLiteral("delete"));
    if (m_bulkDelete->toolTip() != deleteText) {
        m_bulkDelete->setIcon(rowIcon(allTrash ? RowIcon::Restore : RowIcon::Trash));
        m_bulkDelete->setToolTip(deleteText);
        m_bulkDelete->setAccessibleName(deleteText);
    }
    m_bulkDelete->setEnabled(!chosen.isEmpty());
    m_selectionMore->setEnabled(!chosen.isEmpty());
    m_selectedTitle->setText(m_selectedTitle->text()
                             + (m_state.selectingPeers ? QStringLiteral("  …") : QString()));

    // Filters and tabs.
    for (QPushButton *chip : m_chips)
        chip->setChecked(chip->objectName().mid(5) == m_state.quickFilter);
    const bool showTabs = tabsShown(m_state, prefs);
    m_tabs->setVisible(showTabs);
    if (showTabs) {
        const QString cat = prefs.inboxCat;
        // Blocks the tab bar's signals so setting the index here is not reported as a change.
        QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(cat == QLatin1String("people")     ? 0
                                    : cat == QLatin1String("bulk") ? 1
                                                                   : 2);
        // The badge count is appended to the bulk tab's label, e.g. 4 gives the label text
        // followed by "  4"; without a badge the plain label is restored.
        const std::optional<int> badge = bulkBadge(m_state.loadedList, cat);
        m_tabs->setTabText(1,
                           m_l.t(QStringLiteral("cat_bulk"))
                               + (badge ? QStringLiteral("  %1").arg(*badge) : QString()));
    }

    refreshBanners();

    // Body.
    int page = List;
    // The progress and error pages appear only while nothing is loaded. Loaded rows that a filter
    // hides completely show the empty page with "filter_none" instead of "empty".
    if (m_state.loadedList.isEmpty() && m_state.loading)
        page = Progress;
    else if (m_state.loadedList.isEmpty() && m_state.errorText)
        page = Error;
    else if (rows.isEmpty())
        page = Empty;
    m_errorText->setText(m_state.errorText.value_or(QString()));
    m_emptyText->setText(m_l.t(m_state.loadedList.isEmpty() ? QStringLiteral("empty")
                                                            : QStringLiteral("filter_none")));
    m_bodyStack->setCurrentIndex(page);
    m_compose->setVisible(!selecting);

    // Message pane.
    if (m_openMessage
        && (!m_state.openMessage || m_openMessage->objectName() != m_state.openMessage->key())) {
        // The open message widget is dropped when no message is open or its objectName differs
        // from the open item's key. deleteLater defers the deletion until control returns to the
        // event loop.
        m_messageStack->removeWidget(m_openMessage);
        m_openMessage->deleteLater();
        m_openMessage = nullptr;
    }
    // A message widget is built inside this screen only in the wide layout; in the narrow one
    // openMessagePage pushes a separate page.
    if (m_state.openMessage && m_state.wide && !m_openMessage) {
        const MailItem open = *m_state.openMessage;
        MessageScreenInputs inputs;
        inputs.item = open;
        // Closing clears the open message only if that same key is still open, so a late close
        // from an older message leaves a newer one alone.
        inputs.onClose = [this, key = open.key()](bool) {
            if (m_state.openMessage && m_state.openMessage->key() == key) {
                m_state.openMessage.reset();
                refresh();
            }
        };
        // The lambda holds its own copy of the item, so actions still refer to this message after
        // m_state.openMessage changes.
        inputs.onAction = [this, open](const QString &action, const std::optional<QString> &dest) {
            (void)m_actions->fromMessageView(open, action, dest);
        };
        m_openMessage = new MessageScreen(inputs, m_messageStack);
        m_messageStack->addWidget(m_openMessage);
    }
    // Widget 0 is the "pick a message" placeholder.
    m_messageStack->setCurrentWidget(m_openMessage ? m_openMessage : m_messageStack->widget(0));

    // Folder pane and menus.
    m_folders->setState(m_state, all, currentAccount());
    // The folder pane and the menu bar are rebuilt from the same state, so their accounts, view
    // and filters agree.
    MailboxMenuInput input;
    input.accounts = all;
    input.currentAccount = currentAccount();
    input.view = m_state.view;
    input.quickFilter = m_state.quickFilter;
    input.tabsShown = showTabs;
    input.inboxCat = prefs.inboxCat;
    input.targets = targets(m_state);
    input.wide = m_state.wide;
    input.screenAbove = screenAbove();
    m_menuBar->setGroups(mailboxMenus(input, m_l));
}

void MailboxScreen::openMessagePage(const MailItem &row)
{
    // Without a navigator above this screen nothing opens.
    Navigator *nav = Navigator::of(this);
    if (!nav)
        return;
    MessageScreenInputs inputs;
    inputs.item = row;
    inputs.onAction = [this, row](const QString &action, const std::optional<QString> &dest) {
        (void)m_actions->fromMessageView(row, action, dest);
    };
    // The coroutine waits until the pushed page's task finishes. It then clears the open message
    // only if the screen still exists and the same key is still open.
    [](QPointer<MailboxScreen> self, QCoro::Task<QVariant> page, QString key) -> QCoro::Task<> {
        co_await page;
        if (self && self->m_state.openMessage && self->m_state.openMessage->key() == key) {
            self->m_state.openMessage.reset();
            self->refresh();
        }
    }(this, nav->push(new MessageScreen(inputs)), row.key());
}

// Shows one banner for each account whose Api has relogin set, in the order Accounts lists them.
void MailboxScreen::refreshBanners()
{
    QStringList needing;
    for (const auto &api : Accounts::instance().list())
        if (api->relogin)
            needing << api->email;
    // An unchanged list of accounts keeps the existing banners and skips rebuilding them.
    if (needing == m_bannerAccounts)
        return;
    m_bannerAccounts = needing;
    QLayout *column = m_banners->layout();
    // Removes every layout item and deletes the banner widget each one holds, so no old banner
    // survives the rebuild.
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ColorScheme &c = Theme::instance().scheme();
    for (const QString &email : needing) {
        auto *banner = new QWidget(m_banners);
        banner->setObjectName(QStringLiteral("reloginBanner"));
        banner->setAttribute(Qt::WA_StyledBackground);
        banner->setStyleSheet(
            QStringLiteral("#reloginBanner { background: %1; border-radius: 8px; }"
                           " #reloginBanner QLabel { color: %2; }")
                .arg(c.errorContainer.name(), c.onErrorContainer.name()));
        auto *row = new QHBoxLayout(banner);
        row->setContentsMargins(12, 6, 6, 6);
        auto *text
            = textLabel(m_l.t(QStringLiteral("needs_login_banner"), {{QStringLiteral("e"), email}}),
                        13, false, banner);
        text->setWordWrap(true);
        // Plain text keeps the e-mail address from being read as markup.
        text->setTextFormat(Qt::PlainText);
        auto *button = new QPushButton(m_l.t(QStringLiteral("relogin")), banner);
        button->setFlat(true);
        button->setAccessibleDescription(text->text());
        connect(button, &QPushButton::clicked, this,
                [this, email] { Q_EMIT reloginRequested(email); });
        row->addWidget(text, 1);
        row->addWidget(button);
        column->addWidget(banner);
    }
    m_banners->setVisible(!needing.isEmpty());
}

// Switches between the wide layout (three panes side by side) and the narrow one (the list alone,
// the folder pane as an overlay drawer), then sizes the panes from the stored widths.
void MailboxScreen::layoutPanes()
{
    const int w = width();
    const bool wide = w >= kWideFrom;
    // refresh() runs only when the layout flips. Going narrow closes the open message, because the
    // narrow layout has no message pane.
    if (m_state.wide != wide) {
        m_state.wide = wide;
        if (!wide)
            m_state.openMessage.reset();
        refresh();
    }
    // Same clamps as a divider drag. E.g. w=1000 with leftWidth 500 gives left=420, and the list
    // is held to at most 1000−420−360=220, which is raised to 300.
    const double left = std::clamp(m_state.leftWidth, 200.0, 420.0);
    const double list = std::clamp(m_state.listWidth, 300.0, std::max(300.0, w - left - 360));
    m_leftDivider->setVisible(wide);
    m_rightDivider->setVisible(wide);
    m_messagePane->setVisible(wide);
    if (wide) {
        m_drawerOpen = false;
        // The drawer may have moved the folder pane onto the screen itself; it goes back into the
        // body row at index 0, ahead of the left divider.
        m_folders->setParent(m_leftDivider->parentWidget());
        static_cast<QHBoxLayout *>(m_leftDivider->parentWidget()->layout())
            ->insertWidget(0, m_folders);
        m_folders->setFixedWidth(int(left));
        m_folders->show();
        m_listPane->setFixedWidth(int(list));
        m_bodyRow->setStretchFactor(m_listPane, 0);
    } else {
        // Undoes the fixed width set in the wide layout, since setFixedWidth fixed both the
        // minimum and the maximum.
        m_listPane->setMinimumWidth(0);
        m_listPane->setMaximumWidth(QWIDGETSIZE_MAX);
        // Alone in the row: the list takes the whole width.
        m_bodyRow->setStretchFactor(m_listPane, 1);
        if (m_drawerOpen) {
            // The drawer lies over the list: 0.88 of the width, under the menu bar.
            const int top = m_menuBar->height();
            // The scrim covers everything below the menu bar and is raised before the folder pane,
            // so the pane lies on top of it. E.g. w=600 gives a drawer 528 wide.
            m_drawerScrim->setGeometry(0, top, w, height() - top);
            m_drawerScrim->show();
            m_drawerScrim->raise();
            m_folders->setParent(this);
            m_folders->setFixedWidth(int(w * 0.88));
            m_folders->setGeometry(0, top, int(w * 0.88), height() - top);
            m_folders->setAutoFillBackground(true);
            m_folders->show();
            m_folders->raise();
        } else {
            m_folders->hide();
        }
    }
    // Runs in both layouts; the wide branch set m_drawerOpen to false, so the scrim is always
    // hidden there.
    if (!m_drawerOpen)
        m_drawerScrim->hide();
}
