/*
 * Renders a list of JSON operations, each an "insert" text with optional "attributes", as HTML or
 * as plain text. forEachText skips inserts that are not text. Each text is split at "\n": every
 * piece goes to the writer's add, and every break goes to endLine with the attributes of the
 * operation holding it. As a result, line attributes (list, header, blockquote, link) come from
 * the newline's operation. HtmlWriter keeps one list or blockquote open across lines and closes it
 * when the line kind changes; PlainWriter numbers ordered lines and trims trailing breaks. finish
 * flushes a last line that had no newline.
 */
#include "content/delta.h"

#include "content/html_entities.h"
#include "content/mail_html.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

#include <cmath>
#include <optional>

namespace MailText {
namespace {

bool isTrue(const QJsonObject &attributes, QLatin1StringView name)
{
    // Only a JSON true counts; the string "true" or the number 1 gives false.
    const QJsonValue value = attributes.value(name);
    return value.isBool() && value.toBool();
}

QString textOf(const QJsonObject &attributes, QLatin1StringView name)
{
    // A value that is not a string gives an empty text, and callers treat empty as absent.
    const QJsonValue value = attributes.value(name);
    return value.isString() ? value.toString() : QString();
}

// "#" and 3 to 8 hex digits; with 8 digits the leading alpha pair is dropped.
std::optional<QString> cssColour(const QJsonValue &value)
{
    // The pattern is anchored, so the whole value must match. Any count from 3 to 8 digits passes,
    // 4, 5 and 7 included. Nine characters means eight digits: "#80ff0000" gives "#ff0000".
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("#[0-9a-fA-F]{3,8}")));
    if (!value.isString())
        return std::nullopt;
    const QString colour = value.toString();
    if (!hex.match(colour).hasMatch())
        return std::nullopt;
    if (colour.size() == 9)
        return QLatin1Char('#') + colour.right(6);
    return colour;
}

// A named size or a number of pixels, rounded half away from zero; empty when neither.
QString cssFontSize(const QJsonValue &value)
{
    // For example "14.5" or 14.5 rounds to 15 and gives "15px"; "abc" gives empty. Non-finite
    // numbers are rejected below.
    double pixels = 0;
    if (value.isString()) {
        const QString text = value.toString();
        if (text == u"small")
            return QStringLiteral("12px");
        if (text == u"large")
            return QStringLiteral("19px");
        if (text == u"huge")
            return QStringLiteral("26px");
        bool ok = false;
        pixels = text.toDouble(&ok);
        if (!ok)
            return {};
    } else if (value.isDouble()) {
        pixels = value.toDouble();
    } else {
        return {};
    }
    if (!std::isfinite(pixels))
        return {};
    // Adding zero turns a rounded -0 into 0.
    return QString::number(std::round(pixels) + 0.0, 'f', 0) + QStringLiteral("px");
}

// 1 to 3 for an integral JSON number in that range, else 0.
int headerLevel(const QJsonValue &value)
{
    // 2.0 gives 2, while 2.5, 4 and the string "2" give 0.
    if (!value.isDouble())
        return 0;
    const double level = value.toDouble();
    return level == 1 || level == 2 || level == 3 ? int(level) : 0;
}

// The markup around one operation's text: the anchor outermost, then s, u, i, b, and the
// styled span innermost.
struct InlineWrap
{
    QString open;
    QString close;

    // wrap prepends the open tag and appends the close tag, so each later wrap encloses the
    // earlier ones. With bold and a link, open is "<a href=\"…\"><b>" and close is "</b></a>".
    // Empty attributes leave both empty.
    explicit InlineWrap(const QJsonObject &attributes)
    {
        if (attributes.isEmpty())
            return;
        QStringList styles;
        if (const auto colour = cssColour(attributes.value(QLatin1StringView("color"))))
            styles << QStringLiteral("color:") + *colour;
        if (const auto colour = cssColour(attributes.value(QLatin1StringView("background"))))
            styles << QStringLiteral("background-color:") + *colour;
        if (const QString size = cssFontSize(attributes.value(QLatin1StringView("size")));
            !size.isEmpty())
            styles << QStringLiteral("font-size:") + size;
        if (!styles.isEmpty())
            wrap(QStringLiteral("<span style=\"") + styles.join(u';') + QStringLiteral("\">"),
                 QStringLiteral("</span>"));
        if (isTrue(attributes, QLatin1StringView("bold")))
            wrap(QStringLiteral("<b>"), QStringLiteral("</b>"));
        if (isTrue(attributes, QLatin1StringView("italic")))
            wrap(QStringLiteral("<i>"), QStringLiteral("</i>"));
        if (isTrue(attributes, QLatin1StringView("underline")))
            wrap(QStringLiteral("<u>"), QStringLiteral("</u>"));
        if (isTrue(attributes, QLatin1StringView("strike")))
            wrap(QStringLiteral("<s>"), QStringLiteral("</s>"));
        const QString link = textOf(attributes, QLatin1StringView("link"));
        // The link is normalised first and then escaped, so it cannot break out of the quoted
        // href.
        if (!link.isEmpty())
            wrap(QStringLiteral("<a href=\"") + HtmlEntities::escape(normalizeLink(link))
                     + QStringLiteral("\">"),
                 QStringLiteral("</a>"));
    }

    void wrap(const QString &before, const QString &after)
    {
        open.prepend(before);
        close.append(after);
    }
};

class HtmlWriter
{
public:
    // Only the text is escaped; the wrap markup is added as written.
    void add(QStringView segment, const InlineWrap &wrap)
    {
        m_line += wrap.open;
        m_line += HtmlEntities::escape(segment.toString());
        m_line += wrap.close;
    }

    // Called once per newline. A line with no text still gets a block, holding "<br>". For
    // example, two bullet lines and then a plain one give "<ul
    // …><li>a</li><li>b</li></ul><div>c</div>".
    void endLine(const QJsonObject &attributes)
    {
        const QString content = m_line.isEmpty() ? QStringLiteral("<br>") : m_line;
        m_line.clear();
        const QString list = textOf(attributes, QLatin1StringView("list"));
        const List kind = list == u"bullet" ? List::Bullet
            : list == u"ordered"            ? List::Ordered
                                            : List::None;
        if (kind != List::None) {
            // A list line ends any open blockquote. Switching between bullet and ordered closes
            // the old list before opening the new one.
            closeQuote();
            if (m_list != kind) {
                closeList();
                m_out += kind == List::Ordered ? QStringLiteral("<ol style=\"")
                                               : QStringLiteral("<ul style=\"");
                m_out += kListStyle;
                m_out += u"\">";
                m_list = kind;
            }
            m_out += QStringLiteral("<li>") + content + QStringLiteral("</li>");
            return;
        }
        // Every non-list line closes an open list. Headers are checked only outside a blockquote,
        // so a quoted line with "header" renders as a div inside the quote.
        closeList();
        if (!isTrue(attributes, QLatin1StringView("blockquote"))) {
            closeQuote();
            if (const int level = headerLevel(attributes.value(QLatin1StringView("header")))) {
                const QString name = QStringLiteral("h") + QString::number(level);
                m_out += u'<' + name + u'>' + content + QStringLiteral("</") + name + u'>';
                return;
            }
        } else if (!m_quote) {
            m_out += QStringLiteral("<blockquote style=\"") + kQuoteStyle + QStringLiteral("\">");
            m_quote = true;
        }
        m_out += QStringLiteral("<div>") + content + QStringLiteral("</div>");
    }

    QString finish()
    {
        // Trailing text with no newline ends with empty attributes, so it becomes a plain div, and
        // that div also closes an open list or quote.
        if (!m_line.isEmpty())
            endLine({});
        closeList();
        closeQuote();
        return m_out;
    }

private:
    enum class List { None, Bullet, Ordered };

    void closeList()
    {
        if (m_list == List::Ordered)
            m_out += u"</ol>";
        else if (m_list == List::Bullet)
            m_out += u"</ul>";
        m_list = List::None;
    }

    void closeQuote()
    {
        if (m_quote)
            m_out += u"</blockquote>";
        m_quote = false;
    }

    QString m_out;
    QString m_line;
    List m_list = List::None;
    bool m_quote = false;
};

class PlainWriter
{
public:
    void add(QStringView segment, const QString &link)
    {
        // The link follows the text in angle brackets unless the text equals the raw link: text
        // "site" with a link gives "site <…>".
        m_line += segment;
        if (!link.isEmpty() && segment != link)
            m_line += QStringLiteral(" <") + normalizeLink(link) + u'>';
    }

    void endLine(const QJsonObject &attributes)
    {
        const QString list = textOf(attributes, QLatin1StringView("list"));
        // The counter runs across consecutive ordered lines and resets on any other line, so three
        // ordered lines get "1. ", "2. " and "3. ". The list prefix goes before the "> " quote
        // mark.
        if (list == u"ordered") {
            m_out += QString::number(++m_number) + QStringLiteral(". ");
        } else {
            m_number = 0;
            if (list == u"bullet")
                m_out += QStringLiteral("\u2022 ");
        }
        if (isTrue(attributes, QLatin1StringView("blockquote")))
            m_out += u"> ";
        m_out += m_line;
        m_line.clear();
        // The link of the operation that holds the newline is added after the whole line.
        const QString link = textOf(attributes, QLatin1StringView("link"));
        if (!link.isEmpty())
            m_out += QStringLiteral(" <") + link + u'>';
        m_out += u'\n';
    }

    QString finish()
    {
        if (!m_line.isEmpty())
            endLine({});
        // Only trailing newlines go; empty lines between others stay.
        qsizetype end = m_out.size();
        while (end > 0 && m_out.at(end - 1) == u'\n')
            --end;
        m_out.truncate(end);
        return m_out;
    }

private:
    QString m_out;
    QString m_line;
    int m_number = 0;
};

// Calls onText(text, attributes) for every operation whose insert is text.
template<typename F> void forEachText(const QJsonArray &ops, F onText)
{
    for (const QJsonValue &op : ops) {
        // An operation that is not an object gives an empty object and is skipped. Missing
        // attributes give an empty object.
        const QJsonObject object = op.toObject();
        const QJsonValue insert = object.value(QLatin1StringView("insert"));
        if (!insert.isString())
            continue;
        onText(insert.toString(), object.value(QLatin1StringView("attributes")).toObject());
    }
}

} // namespace

QString deltaToHtml(const QJsonArray &ops)
{
    HtmlWriter writer;
    forEachText(ops, [&writer](const QString &text, const QJsonObject &attributes) {
        const InlineWrap wrap(attributes);
        // The split keeps empty parts: "a\n\nb" gives "a", "", "b", which means add a, two endLine
        // calls (the second on an empty line) and add b. A lone "\n" gives one endLine.
        const QList<QStringView> segments = QStringView(text).split(u'\n');
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (!segments[i].isEmpty())
                writer.add(segments[i], wrap);
            if (i + 1 < segments.size())
                writer.endLine(attributes);
        }
    });
    return writer.finish();
}

QString deltaToPlain(const QJsonArray &ops)
{
    PlainWriter writer;
    forEachText(ops, [&writer](const QString &text, const QJsonObject &attributes) {
        // The link is read once per operation and is passed with each of its pieces.
        const QString link = textOf(attributes, QLatin1StringView("link"));
        const QList<QStringView> segments = QStringView(text).split(u'\n');
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (!segments[i].isEmpty())
                writer.add(segments[i], link);
            if (i + 1 < segments.size())
                writer.endLine(attributes);
        }
    });
    return writer.finish();
}

} // namespace MailText
