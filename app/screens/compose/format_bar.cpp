/*
 * Builds a sideways-scrolling row of formatting buttons and two drop-down menus for one QTextEdit,
 * and keeps them in step with the text at the caret. Each button or menu action calls toggle or
 * apply, which write a delta attribute through DeltaBridge, then call refresh. refresh reads the
 * selection's style into m_style, sets every check state and repaints the icons, whose tints also
 * depend on m_style. The link button and a RichEditor's link request both start the link
 * coroutine, which awaits LinkDialog and then writes, retargets or removes the link.
 */
#include "screens/compose/format_bar.h"

#include "content/delta_bridge.h"
#include "content/mail_html.h"
#include "core/l10n.h"
#include "desktop/desktop_widgets.h"
#include "screens/compose/format_icons.h"
#include "screens/compose/link_dialog.h"
#include "screens/compose/rich_editor.h"
#include "screens/theme.h"

#include <QActionGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Attribute keys used in three places: the style object that refresh reads, the writes in apply,
// and, for bold, italic, underline, colour and link, the keys of their buttons in m_buttons.
const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kUnderline = QStringLiteral("underline");
const QString kStrike = QStringLiteral("strike");
const QString kColor = QStringLiteral("color");
const QString kSize = QStringLiteral("size");
const QString kLink = QStringLiteral("link");
const QString kList = QStringLiteral("list");
// The quote button is stored in m_buttons as "quote", but the attribute it writes is "blockquote".
const QString kQuote = QStringLiteral("blockquote");

// The names of the palette's colours, for screen readers and the menu.
const char *const kColourNames[] = {"color_black", "color_grey", "color_red",    "color_orange",
                                    "color_green", "color_blue", "color_purple", "color_burgundy"};

// Sizes of the More menu: value (empty for normal), text key, pixel size of the entry.
struct SizeEntry
{
    const char *value;
    const char *key;
    int pixels;
};
// The empty value stands for normal size. apply writes null for it, and refresh falls back to it
// when the style has no size or a size this table does not list.
constexpr SizeEntry kSizes[] = {{"small", "size_small", 12},
                                {"", "size_normal", 15},
                                {"large", "size_large", 19},
                                {"huge", "size_huge", 24}};

// Translates a Latin-1 key with the system locale; used for the menu texts and accessible names.
QString t(const char *key)
{
    return L::system().t(QString::fromLatin1(key));
}

} // namespace

// Same count and order as kColourNames: buildColourMenu reads kColourNames[i] for each palette
// index, so the two arrays must keep the same length.
const QStringList &FormatBar::palette()
{
    static const QStringList colours{QStringLiteral("#000000"), QStringLiteral("#5F6368"),
                                     QStringLiteral("#D93025"), QStringLiteral("#E37400"),
                                     QStringLiteral("#188038"), QStringLiteral("#1A73E8"),
                                     QStringLiteral("#8430CE"), QStringLiteral("#5A1A2E")};
    return colours;
}

// Buttons are added to the row in display order. The menus must be built before restyle and
// refresh run, because both use m_colours, m_strike and entries of m_buttons without null checks.
FormatBar::FormatBar(QTextEdit *editor, QWidget *parent)
    : QScrollArea(parent), m_editor(editor), m_row(new QWidget)
{
    setObjectName(QStringLiteral("formatBar"));
    setFixedHeight(kHeight);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // A scroll bar would not fit in the row: the wheel and the keyboard scroll it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row takes the viewport's width when it fits, and the trailing stretch absorbs the spare
    // space; when the viewport is narrower than the row's minimum width, the area scrolls instead.
    setWidgetResizable(true);
    m_row->setObjectName(QStringLiteral("formatRow"));
    auto *layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);

    // toggle with true turns the attribute off when the selection already has it as true;
    // otherwise it sets it.
    connect(addButton(kBold, true), &QToolButton::clicked, this, [this] { toggle(kBold, true); });
    connect(addButton(kItalic, true), &QToolButton::clicked, this,
            [this] { toggle(kItalic, true); });
    connect(addButton(kUnderline, true), &QToolButton::clicked, this,
            [this] { toggle(kUnderline, true); });
    buildColourMenu();
    addSeparator();
    // Bullets and numbers share the list key, so toggling replaces one kind with the other: a
    // bulleted selection becomes "ordered" when numbers is clicked, and loses its list when
    // bullets is clicked.
    connect(addButton(QStringLiteral("bullets"), true), &QToolButton::clicked, this,
            [this] { toggle(kList, QStringLiteral("bullet")); });
    connect(addButton(QStringLiteral("numbers"), true), &QToolButton::clicked, this,
            [this] { toggle(kList, QStringLiteral("ordered")); });
    connect(addButton(QStringLiteral("quote"), true), &QToolButton::clicked, this,
            [this] { toggle(kQuote, true); });
    addSeparator();
    // Clicking a checkable button flips its check before this handler runs. Resetting it from
    // m_style keeps it showing the current link state until the dialog ends and refresh runs. The
    // task is dropped, not awaited.
    connect(addButton(kLink, true), &QToolButton::clicked, this, [this] {
        // Shown as on while the selection is linked; the dialog decides.
        m_buttons.value(kLink)->setChecked(m_style.contains(kLink));
        (void)link();
    });
    connect(addButton(QStringLiteral("clear"), false), &QToolButton::clicked, this,
            &FormatBar::clear);
    buildMoreMenu();
    layout->addStretch(1);
    setWidget(m_row);

    // Each of these signals can change the style under the caret, so each one re-reads it. One
    // edit may run refresh several times.
    connect(editor, &QTextEdit::cursorPositionChanged, this, &FormatBar::refresh);
    connect(editor, &QTextEdit::selectionChanged, this, &FormatBar::refresh);
    connect(editor, &QTextEdit::currentCharFormatChanged, this, &FormatBar::refresh);
    connect(editor, &QTextEdit::textChanged, this, &FormatBar::refresh);
    // The link shortcut is wired only when the editor is a RichEditor; a plain QTextEdit gets the
    // button alone.
    if (auto *rich = qobject_cast<RichEditor *>(editor))
        connect(rich, &RichEditor::linkRequested, this, [this] { (void)link(); });
    // A theme change rebuilds the style sheet and redraws the swatches and icons in the new
    // scheme.
    connect(&Theme::instance(), &Theme::changed, this, &FormatBar::restyle);
    restyle();
    refresh();
}

// Uses "fmt_" plus the key as both the object name and the translation key, and registers the
// button under the bare key for refresh and paintIcons. At 40 pixels tall plus the row's 4-pixel
// top and bottom margins, the button fills the 48-pixel bar. The event filter lets eventFilter
// scroll the button into view when it gains focus.
QToolButton *FormatBar::addButton(const QString &key, bool checkable)
{
    auto *button = new QToolButton(m_row);
    const QString name = QStringLiteral("fmt_") + key;
    button->setObjectName(name);
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(20, 20));
    button->setFocusPolicy(Qt::TabFocus);
    const QString text = L::system().t(name);
    button->setAccessibleName(text);
    tip(text, button);
    button->installEventFilter(this);
    m_row->layout()->addWidget(button);
    m_buttons.insert(key, button);
    return button;
}

// A 1 by 24 pixel line, vertically centred, with 4 pixels of spacing on each side.
void FormatBar::addSeparator()
{
    auto *line = new QFrame(m_row);
    line->setObjectName(QStringLiteral("formatSeparator"));
    line->setFixedSize(1, 24);
    auto *layout = static_cast<QHBoxLayout *>(m_row->layout());
    layout->addSpacing(4);
    layout->addWidget(line, 0, Qt::AlignVCenter);
    layout->addSpacing(4);
}

// The first menu action is Default, which writes null to remove the colour. The swatches follow at
// indexes 1 to n in palette order, which restyle relies on. Swatch object names count from 1, and
// each lambda captures its colour string by value.
void FormatBar::buildColourMenu()
{
    QToolButton *button = addButton(kColor, false);
    button->setPopupMode(QToolButton::InstantPopup);
    m_colours = new QMenu(button);
    m_colours->setObjectName(QStringLiteral("colourMenu"));
    m_colours->setAccessibleName(t("fmt_color"));
    QAction *none = m_colours->addAction(t("color_default"));
    none->setObjectName(QStringLiteral("color_default"));
    connect(none, &QAction::triggered, this, [this] { apply(kColor, QJsonValue::Null); });
    for (qsizetype i = 0; i < palette().size(); ++i) {
        const QString colour = palette()[i];
        QAction *swatch = m_colours->addAction(t(kColourNames[i]));
        swatch->setObjectName(QStringLiteral("swatch") + QString::number(i + 1));
        swatch->setData(colour);
        connect(swatch, &QAction::triggered, this, [this, colour] { apply(kColor, colour); });
    }
    button->setMenu(m_colours);
}

// Holds strikethrough, a disabled "size" caption and the size entries. m_sizes is keyed by size
// value, with the empty string for normal, which is the same key refresh looks up.
void FormatBar::buildMoreMenu()
{
    QToolButton *button = addButton(QStringLiteral("more"), false);
    button->setPopupMode(QToolButton::InstantPopup);
    m_more = new QMenu(button);
    m_more->setObjectName(QStringLiteral("moreMenu"));
    m_more->setAccessibleName(t("fmt_more"));
    m_strike = m_more->addAction(t("fmt_strike"));
    m_strike->setObjectName(QStringLiteral("fmt_strike"));
    m_strike->setCheckable(true);
    connect(m_strike, &QAction::triggered, this, [this] { toggle(kStrike, true); });
    m_more->addSeparator();
    QAction *caption = m_more->addAction(t("fmt_size"));
    caption->setEnabled(false);
    // Exclusive, so checking one size in refresh unchecks the previously checked one.
    auto *sizes = new QActionGroup(m_more);
    sizes->setExclusive(true);
    for (const SizeEntry &entry : kSizes) {
        const QString value = QString::fromLatin1(entry.value);
        QAction *action = m_more->addAction(t(entry.key));
        action->setObjectName(QString::fromLatin1(entry.key));
        action->setCheckable(true);
        action->setActionGroup(sizes);
        // Each entry is drawn at its own pixel size as a preview, from 12 for small to 24 for
        // huge.
        QFont f = action->font();
        f.setPixelSize(entry.pixels);
        action->setFont(f);
        connect(action, &QAction::triggered, this, [this, value] {
            // Normal writes null, which removes the size attribute instead of storing an empty
            // string.
            apply(kSize, value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value));
        });
        m_sizes.insert(value, action);
    }
    button->setMenu(m_more);
}

// Fills the style sheet with the scheme's colours as #AARRGGBB. The hover colour is onSurface at
// 8% opacity, and a checked button uses secondaryContainer.
void FormatBar::restyle()
{
    const ColorScheme &c = Theme::instance().scheme();
    auto hex = [](const QColor &color) { return color.name(QColor::HexArgb); };
    QColor hover = c.onSurface;
    hover.setAlphaF(0.08f);
    setStyleSheet(QStringLiteral("#formatBar, #formatRow { background: %1; }"
                                 "#formatRow QToolButton { border: none; border-radius: 8px;"
                                 "  background: transparent; }"
                                 "#formatRow QToolButton:hover { background: %2; }"
                                 "#formatRow QToolButton:checked { background: %3; }"
                                 "#formatRow QToolButton:focus { border: 2px solid %4; }"
                                 "#formatRow QToolButton::menu-indicator { image: none; width: 0; }"
                                 "#formatSeparator { background: %5; }")
                      .arg(hex(c.surfaceContainerLow), hex(hover), hex(c.secondaryContainer),
                           hex(c.primary), hex(c.outlineVariant)));
    // actions()[i + 1] skips the Default entry at index 0, so swatch i gets palette colour i,
    // rimmed with the outline colour.
    for (qsizetype i = 0; i < palette().size(); ++i)
        m_colours->actions()[i + 1]->setIcon(swatchIcon(QColor(palette()[i]), c.outline));
    paintIcons();
}

// Draws every row icon in onSurfaceVariant from the current m_style, so it must run after refresh
// has stored a new style.
void FormatBar::paintIcons()
{
    const ColorScheme &c = Theme::instance().scheme();
    const QColor ink = c.onSurfaceVariant;
    const std::pair<const char *, FormatIcon> icons[] = {
        {"bold", FormatIcon::Bold},           {"italic", FormatIcon::Italic},
        {"underline", FormatIcon::Underline}, {"bullets", FormatIcon::Bullets},
        {"numbers", FormatIcon::Numbers},     {"quote", FormatIcon::Quote},
        {"link", FormatIcon::Link},           {"clear", FormatIcon::Clear},
    };
    for (const auto &[key, icon] : icons)
        m_buttons.value(QString::fromLatin1(key))->setIcon(formatIcon(icon, ink));
    // The colour button shows the selection's colour when it reads as one.
    const std::optional<QColor> tint
        = DeltaBridge::colourFromText(m_style.value(kColor).toString());
    m_buttons.value(kColor)->setIcon(formatIcon(FormatIcon::Colour, ink, tint.value_or(QColor())));
    // Strikethrough and size have no button of their own on the row, so More turns the primary
    // colour when either is set at the selection.
    const bool moreOn = m_style.value(kStrike) == QJsonValue(true) || m_style.contains(kSize);
    m_buttons.value(QStringLiteral("more"))
        ->setIcon(formatIcon(FormatIcon::More, moreOn ? c.primary : ink));
}

// Reads the style once per call. The controls are then updated from m_style only, so style()
// returns what they show.
void FormatBar::refresh()
{
    m_style = DeltaBridge::selectionStyle(m_editor->textCursor());
    auto check = [this](const char *button, bool on) {
        QToolButton *b = m_buttons.value(QString::fromLatin1(button));
        // Blocks the button's signals while its check state is set, so this programmatic change
        // emits no toggled signal.
        const QSignalBlocker quiet(b);
        b->setChecked(on);
    };
    check("bold", m_style.value(kBold) == QJsonValue(true));
    check("italic", m_style.value(kItalic) == QJsonValue(true));
    check("underline", m_style.value(kUnderline) == QJsonValue(true));
    check("bullets", m_style.value(kList) == QJsonValue(QStringLiteral("bullet")));
    check("numbers", m_style.value(kList) == QJsonValue(QStringLiteral("ordered")));
    check("quote", m_style.value(kQuote) == QJsonValue(true));
    // Any non-empty link value counts as linked.
    check("link", !m_style.value(kLink).toString().isEmpty());
    m_strike->setChecked(m_style.value(kStrike) == QJsonValue(true));
    const QString size = m_style.value(kSize).toString();
    // "large" checks Large; no size, or a size missing from m_sizes, checks Normal under the empty
    // key.
    if (QAction *entry = m_sizes.value(m_sizes.contains(size) ? size : QString()))
        entry->setChecked(true);
    paintIcons();
}

// Line attributes always go to formatRange, with a length of 0 when nothing is selected. Character
// attributes go there only when there is a selection.
void FormatBar::apply(const QString &key, const QJsonValue &value)
{
    const QTextCursor cursor = m_editor->textCursor();
    if (DeltaBridge::isLineKey(key) || cursor.hasSelection()) {
        DeltaBridge::formatRange(*m_editor->document(), cursor.selectionStart(),
                                 cursor.selectionEnd() - cursor.selectionStart(), key, value);
    } else {
        // No selection: the attribute applies to what is typed next.
        QTextCharFormat format = m_editor->currentCharFormat();
        // Changes only the editor's current char format, so the attribute applies to the next text
        // typed at the caret.
        DeltaBridge::applyToFormat(format, key, value);
        m_editor->setCurrentCharFormat(format);
    }
    // Refreshes so the controls show the result at once.
    refresh();
}

// Reads a fresh style instead of m_style. For example, bold true at the selection writes null, and
// anything else writes true; a different list kind counts as off, so it is replaced.
void FormatBar::toggle(const QString &key, const QJsonValue &value)
{
    const bool on = DeltaBridge::selectionStyle(m_editor->textCursor()).value(key) == value;
    apply(key, on ? QJsonValue(QJsonValue::Null) : value);
}

// Writes null for every key in the selection's style, including line keys such as list and
// blockquote, one apply per key. The loop runs over a copy of the style, so the writes do not
// affect it.
void FormatBar::clear()
{
    const QJsonObject style = DeltaBridge::selectionStyle(m_editor->textCursor());
    for (auto it = style.begin(); it != style.end(); ++it)
        apply(it.key(), QJsonValue::Null);
}

// Records the selection before awaiting the dialog, so the answer applies to that range even if
// the caret moves meanwhile. The QPointers detect whether the editor or the bar was destroyed
// while the dialog was open.
QCoro::Task<> FormatBar::link()
{
    QPointer<QTextEdit> editor = m_editor;
    QPointer<FormatBar> self(this);
    const QTextCursor cursor = editor->textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const QString existing = DeltaBridge::selectionStyle(cursor).value(kLink).toString();
    LinkDialog::Request request;
    // The text field is asked for only at a bare caret outside any link. A selection supplies the
    // text, and an existing link keeps its own text.
    request.askText = start == end && existing.isEmpty();
    request.link = existing;
    QCoro::Task<std::optional<LinkDialog::Result>> asking = LinkDialog::ask(editor, request);
    const std::optional<LinkDialog::Result> result = co_await std::move(asking);
    // If either object is gone, returns without emitting linkFinished.
    if (!editor || !self)
        co_return;
    // A cancelled dialog changes nothing and does not refresh or move the focus.
    if (!result) {
        Q_EMIT linkFinished();
        co_return;
    }
    QTextDocument &doc = *editor->document();
    // The link run at the start position is used only in the no-selection cases below.
    const DeltaBridge::Run run = DeltaBridge::linkRun(doc, start);
    // An empty URL means Remove. It unlinks the selection or, at a bare caret, the whole link run
    // around it; a bare caret outside any link changes nothing.
    if (result->url.isEmpty()) {
        if (start != end)
            DeltaBridge::formatRange(doc, start, end - start, kLink, QJsonValue::Null);
        else if (!run.link.isEmpty())
            DeltaBridge::formatRange(doc, run.start, run.end - run.start, kLink, QJsonValue::Null);
    } else {
        const QString target = MailText::normalizeLink(result->url);
        if (start != end) {
            DeltaBridge::formatRange(doc, start, end - start, kLink, target);
        } else if (!existing.isEmpty() && !run.link.isEmpty()) {
            DeltaBridge::formatRange(doc, run.start, run.end - run.start, kLink, target);
        } else {
            // Inserted at the caret, linked, with the caret after it; typing goes on unlinked.
            const QString text
                = result->text.trimmed().isEmpty() ? result->url : result->text.trimmed();
            QTextCursor insert = editor->textCursor();
            // Clamps to the last valid cursor position in case text was removed while the dialog
            // was open. For example, "abc" has a characterCount of 4, so the largest position is
            // 3.
            insert.setPosition(std::min(start, doc.characterCount() - 1));
            QTextCharFormat format = insert.charFormat();
            DeltaBridge::applyToFormat(format, kLink, target);
            insert.insertText(text, format);
            // Clears the link from the cursor's format after inserting, so that text typed next to
            // the inserted link is not linked.
            DeltaBridge::applyToFormat(format, kLink, QJsonValue::Null);
            insert.setCharFormat(format);
            editor->setTextCursor(insert);
        }
    }
    // Gives the focus back to the editor, which the dialog took.
    editor->setFocus();
    refresh();
    Q_EMIT linkFinished();
}

// Uses the horizontal delta when there is one and the vertical delta otherwise, halved and
// inverted. For example, one notch down gives y = -120, which moves the bar 60 pixels to the
// right.
void FormatBar::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    QScrollBar *bar = horizontalScrollBar();
    bar->setValue(bar->value() - (delta.x() ? delta.x() : delta.y()) / 2);
    event->accept();
}

// Passes every event on to the base class, so the buttons still receive their focus events.
bool FormatBar::eventFilter(QObject *watched, QEvent *event)
{
    // A control reached with Tab scrolls into view.
    if (event->type() == QEvent::FocusIn)
        if (auto *w = qobject_cast<QWidget *>(watched))
            ensureWidgetVisible(w, 8, 0);
    return QScrollArea::eventFilter(watched, event);
}
