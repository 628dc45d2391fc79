#include "screens/compose/rich_editor.h"

#include "content/delta_bridge.h"
#include "core/l10n.h"

#include <QAbstractTextDocumentLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextList>

#include <memory>

namespace {

// Our own clipboard format: the delta of the copied text, so that a copy and paste inside the
// editor keeps exactly what it had.
const QString kDeltaMime = QStringLiteral("application/x-tervan-delta");

bool isControlEnter(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & Qt::ControlModifier);
}

bool isLinkShortcut(const QKeyEvent *key)
{
    return key->key() == Qt::Key_K
        && (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))
        == Qt::ControlModifier;
}

// Colours of links on the editor's base: a blue that reads on light and on dark.
QColor linkColour(const QColor &base)
{
    return base.lightnessF() < 0.5 ? QColor(0x8A, 0xB4, 0xF8) : QColor(0x1A, 0x73, 0xE8);
}

// HTML always ends its last paragraph: pasted, that line joins the text after the caret.
QJsonArray withoutFinalLineEnd(QJsonArray ops)
{
    if (ops.isEmpty())
        return ops;
    QJsonObject last = ops.last().toObject();
    QString text = last.value(QStringLiteral("insert")).toString();
    if (!text.endsWith(u'\n'))
        return ops;
    text.chop(1);
    ops.removeLast();
    if (!text.isEmpty()) {
        last.insert(QStringLiteral("insert"), text);
        ops.append(last);
    }
    return ops;
}

} // namespace

// Paints linked text blue and underlined in the layout only: the document's formats, and so the
// delta, stay as they are.
class LinkHighlighter : public QSyntaxHighlighter
{
public:
    LinkHighlighter(QTextDocument *doc, QWidget *view) : QSyntaxHighlighter(doc), m_view(view) {}

protected:
    void highlightBlock(const QString &) override
    {
        const QTextBlock block = currentBlock();
        QTextCharFormat link;
        link.setForeground(linkColour(m_view->palette().color(QPalette::Base)));
        link.setFontUnderline(true);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().anchorHref().isEmpty())
                setFormat(fragment.position() - block.position(), fragment.length(), link);
        }
    }

private:
    QWidget *m_view;
};

RichEditor::RichEditor(QWidget *parent)
    : QTextEdit(parent), m_links(new LinkHighlighter(document(), this))
{
    setObjectName(QStringLiteral("richEditor"));
    setMinimumHeight(kMinHeight);
    const QString message = L::system().t(QStringLiteral("message"));
    setPlaceholderText(message);
    setAccessibleName(message);
    setTabChangesFocus(true);
    setAcceptRichText(true);
    setDelta({});
}

QJsonArray RichEditor::delta() const
{
    return DeltaBridge::toDelta(*document());
}

void RichEditor::setDelta(const QJsonArray &ops)
{
    DeltaBridge::fromDelta(*document(), ops);
    moveCursor(QTextCursor::Start);
}

bool RichEditor::event(QEvent *event)
{
    // Our keys first, before a shortcut of the window takes them.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isControlEnter(key) || isLinkShortcut(key)) {
            event->accept();
            return true;
        }
    }
    return QTextEdit::event(event);
}

void RichEditor::keyPressEvent(QKeyEvent *event)
{
    if (isControlEnter(event)) {
        event->accept();
        Q_EMIT sendRequested();
        return;
    }
    if (isLinkShortcut(event)) {
        event->accept();
        Q_EMIT linkRequested();
        return;
    }
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier
        && startListFromMarker()) {
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier && endEmptyListItem()) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// "-" or "1." alone before the caret at the start of a line that is not in a list yet.
bool RichEditor::startListFromMarker()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.block().textList())
        return false;
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    QString kind;
    if (before == u"-")
        kind = QStringLiteral("bullet");
    else if (before == u"1.")
        kind = QStringLiteral("ordered");
    else
        return false;
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    DeltaBridge::formatRange(*document(), cursor.position(), 0, QStringLiteral("list"), kind);
    cursor.endEditBlock();
    return true;
}

bool RichEditor::endEmptyListItem()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || !cursor.block().textList() || !cursor.block().text().isEmpty())
        return false;
    DeltaBridge::formatRange(*document(), cursor.position(), 0, QStringLiteral("list"),
                             QJsonValue::Null);
    return true;
}

void RichEditor::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    // The bar of quoted lines, in the margin that a quoted line keeps free.
    QPainter p(viewport());
    const QColor bar = palette().color(QPalette::Mid);
    const int scroll = verticalScrollBar()->value();
    for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid();
         block = block.next()) {
        const QRectF box = document()->documentLayout()->blockBoundingRect(block);
        if (box.top() - scroll > viewport()->height())
            break;
        if (!DeltaBridge::lineStyle(block).contains(QStringLiteral("blockquote")))
            continue;
        p.fillRect(QRectF(box.left() + 2, box.top() - scroll, 3, box.height()), bar);
    }
}

bool RichEditor::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasFormat(kDeltaMime) || QTextEdit::canInsertFromMimeData(source);
}

void RichEditor::insertFromMimeData(const QMimeData *source)
{
    QJsonArray ops;
    if (source->hasFormat(kDeltaMime))
        ops = QJsonDocument::fromJson(source->data(kDeltaMime)).array();
    else if (source->hasHtml())
        ops = withoutFinalLineEnd(DeltaBridge::deltaFromHtml(source->html()));
    else if (source->hasText())
        ops.append(QJsonObject{{QStringLiteral("insert"), source->text()}});
    else
        return;
    QTextCursor cursor = textCursor();
    DeltaBridge::insertDelta(cursor, ops);
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData *RichEditor::createMimeDataFromSelection() const
{
    // The editor's own data offers a fixed list of formats: copy them into one that takes ours.
    const std::unique_ptr<QMimeData> own(QTextEdit::createMimeDataFromSelection());
    auto *data = new QMimeData;
    for (const QString &format : own->formats())
        data->setData(format, own->data(format));
    const QTextCursor cursor = textCursor();
    data->setData(kDeltaMime,
                  QJsonDocument(DeltaBridge::toDelta(*document(), cursor.selectionStart(),
                                                     cursor.selectionEnd()))
                      .toJson(QJsonDocument::Compact));
    return data;
}
