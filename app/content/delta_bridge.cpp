/*
 * Converts between the editor's QTextDocument and the delta form in both directions. Reading walks
 * blocks and fragments: charAttributes and lineAttributes turn formats into attribute objects, and
 * DeltaWriter merges equal neighbours. Writing splits the operations into Line records with
 * linesOf, types each run with a format from charFormatOf, gives each ended line its attributes
 * through setLineAttributes, then joins adjacent lists. Colours and sizes are stored as their
 * delta text in user properties, and show, showBrush and showSize derive the visible brush and
 * pixel size from them. That derivation must be redone whenever one of those properties or a
 * line's heading level changes.
 */
#include "content/delta_bridge.h"

#include <QGuiApplication>
#include <QList>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace DeltaBridge {
namespace {

// Our own format properties: the exact delta text of colours and sizes, and the quote flag.
constexpr int kColourProperty = QTextFormat::UserProperty + 1;
constexpr int kBackgroundProperty = QTextFormat::UserProperty + 2;
constexpr int kSizeProperty = QTextFormat::UserProperty + 3;
// Set on the block format, not on character formats, so a line's quote state never depends on its
// text.
constexpr int kQuoteProperty = QTextFormat::UserProperty + 4;

// Left margin of a quoted line; the editor draws the quote's bar in it.
constexpr qreal kQuoteMargin = 16;

const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kUnderline = QStringLiteral("underline");
const QString kStrike = QStringLiteral("strike");
const QString kColor = QStringLiteral("color");
const QString kBackground = QStringLiteral("background");
const QString kSize = QStringLiteral("size");
const QString kLink = QStringLiteral("link");
const QString kList = QStringLiteral("list");
const QString kQuote = QStringLiteral("blockquote");
const QString kHeader = QStringLiteral("header");
const QString kBullet = QStringLiteral("bullet");
const QString kOrdered = QStringLiteral("ordered");

// Null, undefined and false mean "remove the attribute"; any other value counts as setting it, so
// {"bold": false} removes bold while {"bold": 0} sets it.
bool isRemoval(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() || (value.isBool() && !value.toBool());
}

// Characters that never belong in a delta's text: embedded objects and frame boundaries.
bool isEmbedChar(QChar c)
{
    return c == QChar::ObjectReplacementCharacter || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

QString withoutEmbeds(QString text)
{
    text.removeIf(isEmbedChar);
    return text;
}

// Heading pixel sizes, display only (the header travels as a line attribute).
int headingPixels(int level)
{
    // Levels 4 to 6 are still read and written as headers but give 0 here, which leaves the text
    // at its normal size.
    switch (level) {
    case 1:
        return 24;
    case 2:
        return 20;
    case 3:
        return 17;
    default:
        return 0;
    }
}

// Named sizes are tried first, then any number or numeric text, rounded: "huge" gives 24, "13.6"
// gives 14, while "medium", "0.5" or "500" give 0 and so show no size.
int sizeValuePixels(const QVariant &size)
{
    if (size.typeId() == QMetaType::QString) {
        if (const int named = sizePixels(size.toString()))
            return named;
    }
    bool ok = false;
    const double pixels = size.toDouble(&ok);
    if (!ok || !std::isfinite(pixels) || pixels < 1 || pixels > 400)
        return 0;
    return int(std::lround(pixels));
}

// Only the brush is touched; the stored text stays. A colour such as "red" therefore shows nothing
// but still goes back into the delta as "red" through readColour.
void showBrush(QTextCharFormat &f, int property, bool foreground)
{
    const std::optional<QColor> colour
        = f.hasProperty(property) ? colourFromText(f.stringProperty(property)) : std::nullopt;
    if (colour)
        foreground ? f.setForeground(*colour) : f.setBackground(*colour);
    else
        foreground ? f.clearForeground() : f.clearBackground();
}

// An explicit size wins over the heading's: a header 2 line with size "small" shows at 12 px, and
// without a size at 20 px. When both are 0 the pixel size is cleared, so a line that stops being a
// header loses its heading size.
void showSize(QTextCharFormat &f, int headingLevel)
{
    int pixels = f.hasProperty(kSizeProperty) ? sizeValuePixels(f.property(kSizeProperty)) : 0;
    if (!pixels)
        pixels = headingPixels(headingLevel);
    if (pixels)
        f.setProperty(QTextFormat::FontPixelSize, pixels);
    else
        f.clearProperty(QTextFormat::FontPixelSize);
}

// What a format shows for its attributes: colour brushes and the pixel size.
void show(QTextCharFormat &f, int headingLevel)
{
    showBrush(f, kColourProperty, true);
    showBrush(f, kBackgroundProperty, false);
    showSize(f, headingLevel);
}

// Every alphabetic and roman numbering counts as ordered, and any other style, disc or not, as
// bullet; an empty string means no list, which makes lineAttributes leave the key out.
QString listKind(const QTextList *list)
{
    if (!list)
        return {};
    switch (list->format().style()) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
        return kOrdered;
    default:
        return kBullet;
    }
}

// A brush set without our property (pasted text) still reads as its colour.
void readColour(const QTextCharFormat &f, int property, QTextFormat::Property brush,
                const QString &key, QJsonObject &out)
{
    // Our own property wins, so a colour that cannot be shown still round-trips. A pasted brush
    // falls back to colourText, which keeps only "#RRGGBB" and drops any alpha.
    if (f.hasProperty(property)) {
        out.insert(key, f.stringProperty(property));
    } else if (f.hasProperty(brush)) {
        const QBrush b = f.brushProperty(brush);
        if (b.style() != Qt::NoBrush)
            out.insert(key, colourText(b.color()));
    }
}

QJsonObject charAttributes(const QTextCharFormat &f)
{
    QJsonObject out;
    // Weight 600 and above reads as bold, while applyToFormat writes QFont::Bold, so pasted
    // semi-bold text comes back as plain bold.
    if (f.fontWeight() >= 600)
        out.insert(kBold, true);
    if (f.fontItalic())
        out.insert(kItalic, true);
    if (f.fontUnderline())
        out.insert(kUnderline, true);
    if (f.fontStrikeOut())
        out.insert(kStrike, true);
    readColour(f, kColourProperty, QTextFormat::ForegroundBrush, kColor, out);
    readColour(f, kBackgroundProperty, QTextFormat::BackgroundBrush, kBackground, out);
    if (f.hasProperty(kSizeProperty))
        out.insert(kSize, QJsonValue::fromVariant(f.property(kSizeProperty)));
    if (const QString href = f.anchorHref(); !href.isEmpty())
        out.insert(kLink, href);
    return out;
}

QJsonObject lineAttributes(const QTextBlock &block)
{
    QJsonObject out;
    if (const QString kind = listKind(block.textList()); !kind.isEmpty())
        out.insert(kList, kind);
    const QTextBlockFormat f = block.blockFormat();
    // The block quote level is also accepted because text read from HTML marks quotes that way
    // rather than with our flag.
    if (f.boolProperty(kQuoteProperty) || f.intProperty(QTextFormat::BlockQuoteLevel) > 0)
        out.insert(kQuote, true);
    if (const int level = f.headingLevel(); level >= 1 && level <= 6)
        out.insert(kHeader, level);
    return out;
}

// Keys with the same value in both.
QJsonObject shared(const QJsonObject &a, const QJsonObject &b)
{
    // Drops keys missing from b or with another value: {"bold": true, "color": "#FF0000"} with
    // {"bold": true} gives {"bold": true}.
    QJsonObject out;
    for (auto it = a.begin(); it != a.end(); ++it)
        if (b.value(it.key()) == it.value())
            out.insert(it.key(), it.value());
    return out;
}

// Builds a delta, merging each operation into the previous one when their attributes are equal.
class DeltaWriter
{
public:
    // Empty text is ignored so that no empty operation is ever written. Only the last operation is
    // compared, as a whole object: "a" then "b", both {"bold": true}, become one operation "ab".
    void add(const QString &text, const QJsonObject &attributes)
    {
        if (text.isEmpty())
            return;
        if (!m_ops.isEmpty() && m_ops.last().second == attributes)
            m_ops.last().first += text;
        else
            m_ops.append({text, attributes});
    }

    QJsonArray finish() const
    {
        QJsonArray out;
        for (const auto &[text, attributes] : m_ops) {
            QJsonObject op{{QStringLiteral("insert"), text}};
            if (!attributes.isEmpty())
                op.insert(QStringLiteral("attributes"), attributes);
            out.append(op);
        }
        return out;
    }

private:
    // Text and its attributes, in document order, turned into JSON only by finish.
    QList<std::pair<QString, QJsonObject>> m_ops;
};

// The blocks that a range touches: the caret's block for an empty one.
std::pair<QTextBlock, QTextBlock> blocksOf(const QTextDocument &doc, int start, int length)
{
    // The last character is start + length - 1; for an empty range that is start - 1, so max falls
    // back to start. A range at 10 of length 3 gives the blocks of positions 10 and 12.
    const int last = std::max(start, start + length - 1);
    return {doc.findBlock(start), doc.findBlock(last)};
}

// Used right after a block leaves a list, so the line keeps no indent of its own; a zero indent is
// left alone to avoid a needless edit.
void resetIndent(const QTextBlock &block)
{
    QTextBlockFormat f = block.blockFormat();
    if (f.indent() == 0)
        return;
    f.setIndent(0);
    QTextCursor(block).setBlockFormat(f);
}

// Consecutive lines of one list kind share one list, so that numbering runs on as it does in
// the mail that is sent.
void joinLists(QTextDocument &doc)
{
    // Holds the list of the block just seen, or null, so any line outside a list ends a run. After
    // a move previous stays the same, so every later block of the absorbed list moves into it too;
    // adjacent lists of different kinds stay apart.
    QTextList *previous = nullptr;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextList *list = block.textList();
        if (list && previous && list != previous && listKind(list) == listKind(previous)) {
            list->remove(block);
            resetIndent(block);
            previous->add(block);
            continue;
        }
        previous = list;
    }
}

void showBlock(const QTextBlock &block)
{
    // The heading level feeds showSize, so each fragment's visible size is recomputed. Changes are
    // gathered first and written afterwards so the block's fragments are not altered while they
    // are being iterated; unchanged fragments are not rewritten.
    const int level = block.blockFormat().headingLevel();
    QList<std::pair<QTextFragment, QTextCharFormat>> changes;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextCharFormat f = it.fragment().charFormat();
        show(f, level);
        if (f != it.fragment().charFormat())
            changes.append({it.fragment(), f});
    }
    QTextCursor cursor(block);
    for (const auto &[fragment, f] : changes) {
        cursor.setPosition(fragment.position());
        cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        cursor.setCharFormat(f);
    }
}

// Gives a line exactly the line attributes given; joinLists afterwards.
void setLineAttributes(QTextBlock block, const QJsonObject &attributes)
{
    // Both quote markers are cleared first so a pasted block quote level cannot linger after the
    // quote is removed; the margin is reset to 0 for lines that are not quoted.
    QTextCursor cursor(block);
    QTextBlockFormat f = block.blockFormat();
    const int oldLevel = f.headingLevel();
    f.clearProperty(kQuoteProperty);
    f.clearProperty(QTextFormat::BlockQuoteLevel);
    const bool quote = attributes.value(kQuote) == QJsonValue(true);
    if (quote)
        f.setProperty(kQuoteProperty, true);
    f.setLeftMargin(quote ? kQuoteMargin : 0);
    const QJsonValue header = attributes.value(kHeader);
    // Only whole JSON numbers 1 to 6 make a header: 2 and 2.0 give level 2, while 2.5, 7 or the
    // string "2" give none.
    const double level = header.isDouble() ? header.toDouble() : 0;
    f.setHeadingLevel(level >= 1 && level <= 6 && level == std::floor(level) ? int(level) : 0);
    cursor.setBlockFormat(f);

    // Any value other than "bullet" or "ordered" means the line leaves or stays out of lists.
    const QString wanted = attributes.value(kList).toString();
    const QString kind = wanted == kBullet || wanted == kOrdered ? wanted : QString();
    // Membership only changes when the kind differs, so a bullet line already in a bullet list
    // keeps its list and numbering.
    if (listKind(block.textList()) != kind) {
        if (QTextList *list = block.textList()) {
            list->remove(block);
            resetIndent(block);
        }
        if (!kind.isEmpty()) {
            const QTextBlock previous = block.previous();
            // Joins the list of the line above when it has the same kind; otherwise createList
            // starts a new list holding just the cursor's block.
            if (previous.isValid() && listKind(previous.textList()) == kind) {
                previous.textList()->add(block);
            } else {
                QTextListFormat list;
                list.setStyle(kind == kOrdered ? QTextListFormat::ListDecimal
                                               : QTextListFormat::ListDisc);
                cursor.createList(list);
            }
        }
    }
    // Character sizes depend on the heading level only, so the fragments are reshown only when
    // that level changed.
    if (f.headingLevel() != oldLevel)
        showBlock(block);
}

// Keys that are not character attributes, such as line keys, make applyToFormat return false and
// are ignored. The final show uses the block's heading level, replacing the level-0 size
// applyToFormat showed.
QTextCharFormat charFormatOf(const QJsonObject &attributes, int headingLevel)
{
    QTextCharFormat f;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        applyToFormat(f, it.key(), it.value());
    show(f, headingLevel);
    return f;
}

// runs holds the line's text pieces with their character attributes, attributes those of the
// operation holding the line's newline, and ended is false only for trailing text with no newline.
struct Line
{
    QList<std::pair<QString, QJsonObject>> runs;
    QJsonObject attributes;
    bool ended = false;
};

// The delta's text operations as lines: carriage returns and embedded-object characters
// dropped, a paragraph separator read as a line end.
QList<Line> linesOf(const QJsonArray &ops)
{
    // For [{"insert": "Hi\nthere"}, {"insert": "\n", "attributes": {"header": 1}}] the first
    // operation ends line "Hi" with no attributes and leaves "there" open; the second ends that
    // line with {"header": 1}. A newline inside bold text gives the line {"bold": true}, which
    // setLineAttributes ignores.
    QList<Line> lines;
    Line current;
    for (const QJsonValue &value : ops) {
        const QJsonObject op = value.toObject();
        const QJsonValue insert = op.value(QStringLiteral("insert"));
        if (!insert.isString())
            continue;
        const QJsonObject attributes = op.value(QStringLiteral("attributes")).toObject();
        QString text = withoutEmbeds(insert.toString());
        text.remove(u'\r');
        text.replace(QChar::ParagraphSeparator, u'\n');
        const QStringList segments = text.split(u'\n');
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (!segments[i].isEmpty())
                current.runs.append({segments[i], attributes});
            if (i + 1 < segments.size()) {
                current.attributes = attributes;
                current.ended = true;
                lines.append(std::move(current));
                current = Line();
            }
        }
    }
    // Trailing text without a newline becomes a last line that is not ended; nothing is added when
    // there is none.
    if (!current.runs.isEmpty())
        lines.append(std::move(current));
    return lines;
}

// Inserts lines at the cursor. Each line end splits the block, the text after the cursor moving
// on with the block's old format, and gives the line before it its attributes. A whole
// document's last line end is the document's own: it only gives the last line its attributes.
void insertLines(QTextCursor &cursor, const QList<Line> &lines, bool wholeDocument)
{
    // The edit block makes the whole insertion one undo step.
    QTextDocument &doc = *cursor.document();
    cursor.beginEditBlock();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    // Taken once, before anything is inserted, so every new block starts from the format of the
    // block where the insertion began.
    const QTextBlockFormat split = cursor.blockFormat();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const bool last = i + 1 == lines.size();
        for (const auto &[text, attributes] : line.runs)
            cursor.insertText(text, charFormatOf(attributes, cursor.blockFormat().headingLevel()));
        if (line.ended)
            setLineAttributes(cursor.block(), line.attributes);
        // For a whole document, "a\n" with a header gives the only block its attributes and no
        // empty block after it, since that block's end already exists.
        if (line.ended && !(last && wholeDocument))
            cursor.insertBlock(split, QTextCharFormat());
    }
    // Over the whole document, because inserted list lines may sit next to existing lists of the
    // same kind.
    joinLists(doc);
    cursor.endEditBlock();
}

// An HTML document that never loads what it refers to.
class DetachedDocument : public QTextDocument
{
protected:
    // Every resource, such as an image, loads as nothing, so setHtml fetches nothing.
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

// A negative to means the end of the document; characterCount includes the final block's
// separator, so "ab" has 3 characters and a full read gives "ab" followed by "\n".
QJsonArray toDelta(const QTextDocument &doc, int from, int to)
{
    const int end = to < 0 ? doc.characterCount() : std::min(to, doc.characterCount());
    from = std::max(from, 0);
    DeltaWriter writer;
    for (QTextBlock block = doc.findBlock(from); block.isValid() && block.position() < end;
         block = block.next()) {
        const QJsonObject line = lineAttributes(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(fragment.position(), from);
            const int stop = std::min(fragment.position() + fragment.length(), end);
            if (start >= stop)
                continue;
            const QString text
                = withoutEmbeds(fragment.text().mid(start - fragment.position(), stop - start));
            const QJsonObject attributes = charAttributes(fragment.charFormat());
            // A line separator inside a block becomes a "\n" carrying that block's line
            // attributes, so both parts of such a block come out with the same list, quote or
            // header.
            const QStringList segments = text.split(QChar::LineSeparator);
            for (qsizetype i = 0; i < segments.size(); ++i) {
                writer.add(segments[i], attributes);
                if (i + 1 < segments.size())
                    writer.add(QStringLiteral("\n"), line);
            }
        }
        // The block's separator is its last position: a block at 0 holding "ab" has length 3 and
        // separator 2. Its "\n" is written only when that position lies in [from, end).
        const int separator = block.position() + block.length() - 1;
        if (separator >= from && separator < end)
            writer.add(QStringLiteral("\n"), line);
    }
    return writer.finish();
}

void fromDelta(QTextDocument &doc, const QJsonArray &ops)
{
    // Clearing first leaves one empty block, which insertLines treats as the document's own last
    // line end.
    doc.clear();
    QTextCursor cursor(&doc);
    insertLines(cursor, linesOf(ops), true);
}

void insertDelta(QTextCursor &cursor, const QJsonArray &ops)
{
    insertLines(cursor, linesOf(ops), false);
}

// Only linked fragments are rewritten: their underline goes, and the foreground is cleared only
// when it equals the palette's link colour, so a link given another colour by the HTML keeps it as
// "color".
QJsonArray deltaFromHtml(const QString &html)
{
    DetachedDocument doc;
    doc.setHtml(html);
    // The HTML reader paints every link in the palette's link colour and underlines it.
    const QColor linkColour = QGuiApplication::palette().color(QPalette::Link);
    QTextCursor cursor(&doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat f = fragment.charFormat();
            if (f.anchorHref().isEmpty())
                continue;
            f.setFontUnderline(false);
            f.clearProperty(QTextFormat::TextUnderlineStyle);
            f.clearProperty(QTextFormat::FontUnderline);
            if (f.foreground().style() != Qt::NoBrush && f.foreground().color() == linkColour)
                f.clearForeground();
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(f);
        }
    }
    return toDelta(doc);
}

QJsonObject selectionStyle(const QTextCursor &cursor)
{
    const QTextDocument &doc = *cursor.document();
    const int start = cursor.selectionStart();
    const int length = cursor.selectionEnd() - start;
    std::optional<QJsonObject> chars;
    // Fragments outside the selection or holding only embeds are skipped, so a selected image
    // cannot erase the shared attributes; when none remain, the caret's format is used.
    if (length > 0) {
        const auto [first, last] = blocksOf(doc, start, length);
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.position() + fragment.length() <= start
                    || fragment.position() >= start + length
                    || withoutEmbeds(fragment.text()).isEmpty())
                    continue;
                const QJsonObject attributes = charAttributes(fragment.charFormat());
                chars = chars ? shared(*chars, attributes) : attributes;
            }
            if (block == last)
                break;
        }
    }
    QJsonObject style = chars ? *chars : charAttributes(cursor.charFormat());
    std::optional<QJsonObject> lines;
    // Runs for an empty selection too, giving the caret line's attributes.
    const auto [first, last] = blocksOf(doc, start, length);
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QJsonObject attributes = lineAttributes(block);
        lines = lines ? shared(*lines, attributes) : attributes;
        if (block == last)
            break;
    }
    if (lines)
        for (auto it = lines->begin(); it != lines->end(); ++it)
            style.insert(it.key(), it.value());
    return style;
}

QJsonObject lineStyle(const QTextBlock &block)
{
    return lineAttributes(block);
}

void formatRange(QTextDocument &doc, int start, int length, const QString &key,
                 const QJsonValue &value)
{
    // Start is clamped to [0, characterCount - 1] and length to stop before the final separator:
    // with 6 characters, start 9 becomes 5 and length 0.
    start = std::clamp(start, 0, std::max(doc.characterCount() - 1, 0));
    length = std::clamp(length, 0, doc.characterCount() - 1 - start);
    QTextCharFormat probe;
    // An unknown character key returns before any edit block is opened, leaving the document
    // untouched.
    if (!isLineKey(key) && !applyToFormat(probe, key, value))
        return;
    QTextCursor edit(&doc);
    edit.beginEditBlock();
    if (isLineKey(key)) {
        const auto [first, last] = blocksOf(doc, start, length);
        // The blocks are collected first because setLineAttributes changes list membership and
        // formats while this walk would still be moving through them.
        QList<QTextBlock> blocks;
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            blocks.append(block);
            if (block == last)
                break;
        }
        for (const QTextBlock &block : blocks) {
            // The line keeps its other attributes; only key changes, since setLineAttributes sets
            // exactly the attributes it is given.
            QJsonObject attributes = lineAttributes(block);
            if (isRemoval(value))
                attributes.remove(key);
            else
                attributes.insert(key, value);
            setLineAttributes(block, attributes);
        }
        // setLineAttributes may have started separate lists for lines that now share a kind; this
        // merges them.
        joinLists(doc);
    } else if (length > 0) {
        // Each fragment's own format with the one attribute changed, written back whole.
        struct Span
        {
            int start;
            int end;
            QTextCharFormat format;
        };
        QList<Span> spans;
        const auto [first, last] = blocksOf(doc, start, length);
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const int from = std::max(fragment.position(), start);
                const int to = std::min(fragment.position() + fragment.length(), start + length);
                if (from >= to)
                    continue;
                QTextCharFormat f = fragment.charFormat();
                applyToFormat(f, key, value);
                // applyToFormat showed the size for level 0, so it is shown again for the line's
                // heading.
                show(f, block.blockFormat().headingLevel());
                spans.append({from, to, f});
            }
            if (block == last)
                break;
        }
        for (const Span &span : spans) {
            edit.setPosition(span.start);
            edit.setPosition(span.end, QTextCursor::KeepAnchor);
            edit.setCharFormat(span.format);
        }
    }
    edit.endEditBlock();
}

// Only fragments of the caret's block are searched, so a run never crosses a line end.
Run linkRun(const QTextDocument &doc, int position)
{
    const QTextBlock block = doc.findBlock(position);
    QList<QTextFragment> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        fragments.append(it.fragment());
    auto holding = [&fragments](int at) -> qsizetype {
        for (qsizetype i = 0; i < fragments.size(); ++i)
            if (fragments[i].position() <= at
                && at < fragments[i].position() + fragments[i].length()
                && !fragments[i].charFormat().anchorHref().isEmpty())
                return i;
        return -1;
    };
    // The character before the caret is tried first, so a caret just after a link's last character
    // still finds that link.
    qsizetype index = holding(position - 1);
    if (index < 0)
        index = holding(position);
    if (index < 0)
        return {};
    const QString link = fragments[index].charFormat().anchorHref();
    qsizetype first = index;
    qsizetype last = index;
    // A link split into several fragments, for example partly bold, is widened over every
    // neighbouring fragment with the same target into one [start, end) run.
    while (first > 0 && fragments[first - 1].charFormat().anchorHref() == link)
        --first;
    while (last + 1 < fragments.size() && fragments[last + 1].charFormat().anchorHref() == link)
        ++last;
    return {fragments[first].position(), fragments[last].position() + fragments[last].length(),
            link};
}

// Each branch edits the stored property and then refreshes what it shows; sizes are shown for
// level 0, leaving heading sizes to callers that know the line.
bool applyToFormat(QTextCharFormat &f, const QString &key, const QJsonValue &value)
{
    const bool remove = isRemoval(value);
    if (key == kBold) {
        remove ? f.clearProperty(QTextFormat::FontWeight) : f.setFontWeight(QFont::Bold);
    } else if (key == kItalic) {
        remove ? f.clearProperty(QTextFormat::FontItalic) : f.setFontItalic(true);
    } else if (key == kUnderline) {
        // Both underline properties are cleared first, so an underline style from pasted text goes
        // too, whether the attribute is being set or removed.
        f.clearProperty(QTextFormat::TextUnderlineStyle);
        f.clearProperty(QTextFormat::FontUnderline);
        if (!remove)
            f.setFontUnderline(true);
    } else if (key == kStrike) {
        remove ? f.clearProperty(QTextFormat::FontStrikeOut) : f.setFontStrikeOut(true);
    } else if (key == kColor || key == kBackground) {
        const bool foreground = key == kColor;
        const int property = foreground ? kColourProperty : kBackgroundProperty;
        // A value that is not a string removes the colour rather than storing it.
        if (remove || !value.isString())
            f.clearProperty(property);
        else
            f.setProperty(property, value.toString());
        showBrush(f, property, foreground);
    } else if (key == kSize) {
        if (remove || !(value.isString() || value.isDouble()))
            f.clearProperty(kSizeProperty);
        else
            f.setProperty(kSizeProperty, value.toVariant());
        showSize(f, 0);
    } else if (key == kLink) {
        f.clearProperty(QTextFormat::AnchorHref);
        f.clearProperty(QTextFormat::IsAnchor);
        // An empty link string removes the link like false does.
        if (!remove && value.isString() && !value.toString().isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(value.toString());
        }
    } else {
        return false;
    }
    return true;
}

bool isLineKey(const QString &key)
{
    return key == kList || key == kQuote || key == kHeader;
}

// One entry per block, with line separators turned into "\n"; join adds no final line end.
QString richPlainText(const QTextDocument &doc)
{
    QStringList lines;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        lines << withoutEmbeds(block.text()).replace(QChar::LineSeparator, u'\n');
    return lines.join(u'\n');
}

std::optional<QColor> colourFromText(const QString &text)
{
    // Compiled once and anchored, so the whole text must match.
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})")));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    // "#FF8000" gives 0xFF8000 and is shown fully opaque; eight digits are read with the alpha
    // pair first, as fromRgba expects.
    const uint value = text.mid(1).toUInt(nullptr, 16);
    // Validated above, so QColor never sees a colour name.
    return text.size() == 7 ? QColor::fromRgb(QRgb(0xFF000000u | value)) : QColor::fromRgba(value);
}

QString colourText(const QColor &colour)
{
    // HexRgb drops any alpha, so a translucent colour comes back as opaque six-digit text.
    return colour.name(QColor::HexRgb).toUpper();
}

// Only these three names have sizes; any other text gives 0, which sizeValuePixels then tries to
// read as a number.
int sizePixels(const QString &size)
{
    if (size == u"small")
        return 12;
    if (size == u"large")
        return 19;
    if (size == u"huge")
        return 24;
    return 0;
}

} // namespace DeltaBridge
