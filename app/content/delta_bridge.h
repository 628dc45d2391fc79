#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

class QTextBlock;
class QTextCharFormat;
class QTextCursor;
class QTextDocument;

// The composer's editor document (QTextDocument) read as and written from the delta of
// content/delta.h. Character attributes live in the character formats: "bold" is the font
// weight (600 and above reads as bold), "italic", "underline" and "strike" the font flags,
// "link" the anchor target; "color", "background" and "size" are kept as their exact delta text
// in properties of our own, and the brushes and pixel sizes they show as are display only. Line
// attributes live on the blocks: "list" is the block's QTextList (disc for "bullet", decimal for
// "ordered"; consecutive lines of one kind share one list), "blockquote" a block property of our
// own, "header" the heading level. Embedded objects (pasted images) never reach a delta.
namespace DeltaBridge {

// The document, or the characters [from, to) of it, as a delta: one operation per run of text
// with one format, adjacent operations with equal attributes merged, and a "\n" operation that
// carries only the line's attributes at the end of every line (the document's last line
// included; a range gets one only for the line ends inside it). A line separator (U+2028,
// Shift+Enter) ends a line like a paragraph does.
QJsonArray toDelta(const QTextDocument &doc, int from = 0, int to = -1);

// Replaces the document's content with the delta.
void fromDelta(QTextDocument &doc, const QJsonArray &ops);

// Inserts a delta at the cursor (pasting): the text takes the delta's character attributes, and
// each line end of the delta splits the block and gives the line before it the delta's line
// attributes (the text after the cursor keeps its line's). Selected text is replaced; non-text
// operations are skipped.
void insertDelta(QTextCursor &cursor, const QJsonArray &ops);

// The delta of an HTML fragment (a paste from another program): its images and other embeds
// are dropped, and the blue underline the HTML reader paints on links is not taken for
// formatting. Never loads resources the HTML refers to.
QJsonArray deltaFromHtml(const QString &html);

// The style at the cursor: the character attributes shared by all selected text (with no
// selection, those the next typed character gets) and the line attributes shared by all
// selected lines.
QJsonObject selectionStyle(const QTextCursor &cursor);

// The line attributes of one line.
QJsonObject lineStyle(const QTextBlock &block);

// Sets the attribute `key` to `value` over [start, start + length), or removes it when `value`
// is null, undefined or false. Line attributes apply to every line the range touches (the
// caret's line for an empty range); character attributes to the range's characters. Removal
// writes each fragment's format back without the key (merging a format cannot remove).
void formatRange(QTextDocument &doc, int start, int length, const QString &key,
                 const QJsonValue &value);

// The linked run around a caret: the characters next to each other, within its line, that carry
// the same link as the character before the caret (else the one after it). Empty when neither
// carries a link.
struct Run
{
    int start = 0;
    int end = 0;
    QString link;
};
Run linkRun(const QTextDocument &doc, int position);

// Sets or removes one character attribute in a format (the caret's format for typing).
// Returns false for a key that is not a character attribute.
bool applyToFormat(QTextCharFormat &format, const QString &key, const QJsonValue &value);

// Whether `key` is a line attribute ("list", "blockquote", "header").
bool isLineKey(const QString &key);

// The document's text with its lines joined by "\n" and without a final line end; embeds are
// left out.
QString richPlainText(const QTextDocument &doc);

// A colour text that can be shown: "#" and 6 hexadecimal digits, or 8 with the alpha pair
// first. Anything else (colour names too) gives nothing.
std::optional<QColor> colourFromText(const QString &text);

// A colour as delta text: "#" and six upper-case hexadecimal digits.
QString colourText(const QColor &colour);

// The pixel size a named text size ("small", "large", "huge") is shown at; 0 for others.
int sizePixels(const QString &size);

} // namespace DeltaBridge
