#include "content/html_budget.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <gumbo.h>

#include <algorithm>
#include <vector>

// The estimate runs a small model of the tree builder over the tags of the source: the stack of
// open elements and the list of active formatting elements, with the rules that make the tree
// larger or deeper than the tags: formatting elements opened again before text and most start
// tags, out-of-order ends that leave the block open and clone the element into it, end tags that
// are ignored behind a boundary, and the closing that cells, rows, tables, paragraphs, list
// items and list boxes do by themselves (so that ordinary sloppy mail stays small). Where the
// model is unsure it keeps elements open: where it then counts fewer nodes than the parser
// builds (a clone round it does not follow), its depth grows faster than the parser's and the
// budget ends there. Raw text (scripts, styles, text areas), comments and quoted attribute
// values are skipped as the tokenizer skips them.

namespace HtmlBudget {
namespace {

using Names = QSet<QString>;

bool isFormatting(const QString &n)
{
    static const Names names{"a",    "b", "big",   "code",   "em",     "font", "i",
                             "nobr", "s", "small", "strike", "strong", "tt",   "u"};
    return names.contains(n);
}

// Elements with no content, or whose end the parser supplies before the next one of its kind:
// they never add to the depth.
bool isFlat(const QString &n)
{
    static const Names names{"area",  "base",  "basefont", "bgsound", "br",    "col",     "embed",
                             "frame", "hr",    "image",    "img",     "input", "keygen",  "link",
                             "meta",  "param", "source",   "track",   "wbr",   "colgroup"};
    return names.contains(n);
}

// Elements whose content is text up to their own end tag.
bool isRawText(const QString &n)
{
    static const Names names{"script",  "style",    "xmp",      "iframe",
                             "noembed", "noframes", "textarea", "title"};
    return names.contains(n);
}

// The parser's "special" HTML elements: an end tag of another name never closes them.
bool isSpecial(const QString &n)
{
    static const Names names{
        "address",  "applet",     "area",     "article",  "aside",      "base",      "basefont",
        "bgsound",  "blockquote", "body",     "br",       "button",     "caption",   "center",
        "col",      "colgroup",   "dd",       "details",  "dialog",     "dir",       "div",
        "dl",       "dt",         "embed",    "fieldset", "figcaption", "figure",    "footer",
        "form",     "frame",      "frameset", "h1",       "h2",         "h3",        "h4",
        "h5",       "h6",         "head",     "header",   "hgroup",     "hr",        "html",
        "iframe",   "img",        "input",    "keygen",   "li",         "link",      "listing",
        "main",     "marquee",    "menu",     "meta",     "nav",        "noembed",   "noframes",
        "noscript", "object",     "ol",       "p",        "param",      "plaintext", "pre",
        "script",   "search",     "section",  "select",   "source",     "style",     "summary",
        "table",    "tbody",      "td",       "template", "textarea",   "tfoot",     "th",
        "thead",    "title",      "tr",       "track",    "ul",         "wbr",       "xmp"};
    return names.contains(n);
}

// HTML elements that an end tag of another name does not look past.
bool isScopeBoundary(const QString &n)
{
    static const Names names{"applet", "caption",  "html",   "table", "td", "th",    "marquee",
                             "object", "template", "button", "ol",    "ul", "select"};
    return names.contains(n);
}

// Start tags that end an open paragraph first.
bool closesParagraph(const QString &n)
{
    static const Names names{
        "address", "article", "aside",    "blockquote", "center", "details",  "dialog",  "dir",
        "div",     "dl",      "fieldset", "figcaption", "figure", "footer",   "header",  "hgroup",
        "main",    "menu",    "nav",      "ol",         "p",      "section",  "summary", "ul",
        "h1",      "h2",      "h3",       "h4",         "h5",     "h6",       "pre",     "listing",
        "hr",      "xmp",     "li",       "dd",         "dt",     "plaintext"};
    return names.contains(n);
}

// HTML start tags that end the SVG or MathML they stand in ("font" is left out: it breaks out
// only with some attributes, and staying inside is the larger answer).
bool breaksOutOfForeign(const QString &n)
{
    static const Names names{
        "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
    return names.contains(n);
}

// Foreign elements whose content is HTML again.
bool isIntegrationPoint(const QString &n)
{
    static const Names names{"foreignobject", "desc",          "title", "mi", "mo", "mn", "ms",
                             "mtext",         "annotation-xml"};
    return names.contains(n);
}

// Start tags before which the parser does not open the closed formatting elements again.
bool keepsFormattingClosed(const QString &n)
{
    static const Names names{
        "html",    "body",     "head",      "base",       "basefont",   "bgsound", "link",
        "meta",    "noframes", "script",    "style",      "template",   "title",   "frameset",
        "address", "article",  "aside",     "blockquote", "center",     "details", "dialog",
        "dir",     "div",      "dl",        "fieldset",   "figcaption", "figure",  "footer",
        "header",  "hgroup",   "main",      "menu",       "nav",        "ol",      "p",
        "search",  "section",  "summary",   "ul",         "h1",         "h2",      "h3",
        "h4",      "h5",       "h6",        "pre",        "listing",    "form",    "li",
        "dd",      "dt",       "plaintext", "table",      "hr",         "param",   "source",
        "track",   "textarea", "iframe",    "noembed",    "noscript",   "rb",      "rtc",
        "rp",      "rt",       "caption",   "col",        "colgroup",   "frame",   "tbody",
        "td",      "tfoot",    "th",        "thead",      "tr"};
    return names.contains(n);
}

bool isTablePart(const QString &n)
{
    return n == u"table" || n == u"tbody" || n == u"thead" || n == u"tfoot" || n == u"tr"
        || n == u"td" || n == u"th" || n == u"caption";
}

bool isCell(const QString &n)
{
    return n == u"td" || n == u"th" || n == u"caption";
}

class Model
{
public:
    explicit Model(const Limits &l) : limits(l)
    {
        size.nodes = 4; // the document, html, head and body
        size.depth = 3;
    }

    bool over() const { return !size.within; }
    Size result() const { return size; }

    void text()
    {
        step();
        framesetOk = false;
        if (inFrameset)
            return;
        if (openSelect() < 0 && !inForeign())
            reconstruct();
        add(1);
    }

    void comment()
    {
        step();
        add(1);
    }

    // Returns whether the element's content is text to its end tag (not so in SVG or MathML).
    bool start(const QString &name, const QString &key, bool selfClosing);
    void end(const QString &name);

private:
    struct Element
    {
        QString name;
        qint64 entry = -1; // the active formatting entry that stands for it
        bool foreign = false; // SVG or MathML content
    };
    struct Entry
    {
        qint64 id = 0;
        QString name;
        QString key; // the name and the attributes: equal keys are copies of one another
        bool marker = false;
    };

    void step()
    {
        size.work += qsizetype(stack.size() + active.size()) + 1;
        check();
    }
    void add(qsizetype nodes)
    {
        size.nodes += nodes;
        check();
    }
    void check()
    {
        if (size.nodes > limits.nodes || size.depth > limits.depth || size.work > limits.work)
            size.within = false;
    }
    // In SVG and MathML only the points where HTML content starts again count.
    static bool special(const Element &e)
    {
        return e.foreign ? isIntegrationPoint(e.name) : isSpecial(e.name);
    }
    // The parser takes these SVG and MathML names for boundaries in HTML too.
    static bool boundary(const Element &e)
    {
        return isIntegrationPoint(e.name) || (!e.foreign && isScopeBoundary(e.name));
    }
    bool inForeign() const
    {
        return !stack.empty() && stack.back().foreign && !isIntegrationPoint(stack.back().name);
    }
    void push(const QString &name, qint64 entry = -1)
    {
        const bool foreign = name == u"svg" || name == u"math" || inForeign();
        stack.push_back({name, entry, foreign});
        if (entry >= 0)
            ++onStack[entry];
        // Below the document, html and body; a text inside is one deeper still.
        size.depth = std::max<qsizetype>(size.depth, qsizetype(stack.size()) + 3);
        check();
    }
    qsizetype lastMarker() const
    {
        for (qsizetype i = qsizetype(active.size()) - 1; i >= 0; --i)
            if (active[size_t(i)].marker)
                return i;
        return -1;
    }
    // The last entry of that name after the last marker, or -1.
    qsizetype activeEntry(const QString &name) const
    {
        for (qsizetype i = qsizetype(active.size()) - 1; i >= 0; --i) {
            const Entry &e = active[size_t(i)];
            if (e.marker)
                return -1;
            if (e.name == name)
                return i;
        }
        return -1;
    }
    Entry *entry(qint64 id)
    {
        for (Entry &e : active)
            if (e.id == id)
                return &e;
        return nullptr;
    }
    // The list box whose options are being read, if any.
    qsizetype openSelect() const
    {
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            const Element &e = stack[size_t(i)];
            if (e.name == u"select" && !e.foreign)
                return i;
            if (e.name != u"option" && e.name != u"optgroup")
                return -1;
        }
        return -1;
    }
    qsizetype innermost(const QString &name, qsizetype from = 0) const
    {
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= from; --i)
            if (stack[size_t(i)].name == name)
                return i;
        return -1;
    }

    void reconstruct();
    void popTo(qsizetype at);
    void closeParagraph();
    void closeListItem(const QString &name);
    void anyOtherEnd(const QString &name);
    void adopt(const QString &name);

    const Limits &limits;
    Size size;
    std::vector<Element> stack;
    std::vector<Entry> active;
    QHash<qint64, int> onStack; // how many open elements stand for each entry
    qint64 nextId = 0;
    // A frameset replaces the body only while nothing but head elements came before it; from
    // then on only framesets nest.
    bool framesetOk = true;
    bool inFrameset = false;
};

// Every formatting element after the last marker that is no longer open is opened again.
void Model::reconstruct()
{
    const qsizetype from = lastMarker() + 1;
    for (qsizetype i = from; i < qsizetype(active.size()) && !over(); ++i) {
        Entry &e = active[size_t(i)];
        if (onStack.value(e.id) > 0)
            continue;
        push(e.name, e.id);
        add(1);
    }
}

// Closes the element at `at` and everything opened after it. Their formatting entries stay
// active (closed); a closed cell or caption takes the entries made inside it along.
void Model::popTo(qsizetype at)
{
    if (at < 0)
        return;
    for (qsizetype i = qsizetype(stack.size()) - 1; i >= at; --i) {
        const Element &e = stack[size_t(i)];
        if (e.entry >= 0)
            --onStack[e.entry];
        if (isCell(e.name)) {
            const qsizetype marker = lastMarker();
            if (marker >= 0)
                active.resize(size_t(marker));
        }
    }
    stack.resize(size_t(at));
}

// A paragraph open with nothing but phrasing inside ends before a block.
void Model::closeParagraph()
{
    for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
        const QString &n = stack[size_t(i)].name;
        if (n == u"p") {
            popTo(i);
            return;
        }
        if (boundary(stack[size_t(i)]))
            return;
    }
}

// A list item (or definition term or description) ends the one still open before it.
void Model::closeListItem(const QString &name)
{
    const bool definition = name != u"li";
    for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
        const QString &n = stack[size_t(i)].name;
        if (definition ? (n == u"dd" || n == u"dt") : n == u"li") {
            popTo(i);
            return;
        }
        if (special(stack[size_t(i)]) && n != u"address" && n != u"div" && n != u"p")
            return;
    }
}

void Model::anyOtherEnd(const QString &name)
{
    for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
        if (stack[size_t(i)].name == name) {
            popTo(i);
            return;
        }
        if (special(stack[size_t(i)]))
            return;
    }
}

// The end of a formatting element. In order, it closes the element; out of order (a block was
// opened inside it and is still open) the block stays open and the element is cloned into it,
// as often as the parser's loops allow.
void Model::adopt(const QString &name)
{
    size.work += qsizetype(stack.size() + active.size());
    const qsizetype found = activeEntry(name);
    if (found < 0) {
        anyOtherEnd(name);
        return;
    }
    const qint64 id = active[size_t(found)].id;
    qsizetype at = -1;
    for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i)
        if (stack[size_t(i)].entry == id)
            at = i;
    if (at < 0) {
        active.erase(active.begin() + found);
        return;
    }
    // Behind a boundary the end tag is ignored.
    if (std::any_of(stack.begin() + at + 1, stack.end(),
                    [](const Element &e) { return boundary(e); }))
        return;
    const bool outOfOrder = std::any_of(stack.begin() + at + 1, stack.end(),
                                        [](const Element &e) { return special(e); });
    if (outOfOrder) {
        // Up to eight rounds, each cloning up to three elements and the formatting element.
        add(std::min<qsizetype>(qsizetype(stack.size()) - at, 32) + 1);
        return;
    }
    popTo(at);
    if (Entry *e = entry(id))
        active.erase(active.begin() + (e - active.data()));
}

bool Model::start(const QString &name, const QString &key, bool selfClosing)
{
    step();
    static const Names headElements{"html",    "head",  "body",     "base",     "basefont",
                                    "bgsound", "link",  "meta",     "noframes", "script",
                                    "style",   "title", "frameset", "frame"};
    const bool wasFramesetOk = framesetOk;
    if (!headElements.contains(name))
        framesetOk = false;
    if (inFrameset || (name == u"frameset" && wasFramesetOk)) {
        if (!inFrameset) {
            stack.clear();
            onStack.clear();
        }
        inFrameset = true;
        if (name == u"frameset")
            push(name);
        if (name == u"frameset" || name == u"frame")
            add(1);
        return name == u"noframes";
    }
    if (inForeign()) {
        if (!breaksOutOfForeign(name)) {
            if (!selfClosing)
                push(name);
            add(1);
            return false;
        }
        while (inForeign())
            popTo(qsizetype(stack.size()) - 1);
    }
    if (name == u"html" || name == u"head" || name == u"body")
        return false;
    if (const qsizetype select = openSelect(); select >= 0) {
        // Inside a list box only its options count; another list box ends it.
        if (name == u"select") {
            popTo(select);
            return false;
        }
        if (name == u"option" || name == u"optgroup") {
            if (stack.back().name == u"option")
                popTo(qsizetype(stack.size()) - 1);
            push(name);
            add(1);
            return false;
        }
        if (name == u"input" || name == u"keygen" || name == u"textarea") {
            popTo(select);
        } else if (name != u"script" && name != u"template") {
            return false;
        }
    }
    if (name == u"rb" || name == u"rtc" || name == u"rp" || name == u"rt") {
        if (innermost(QStringLiteral("ruby")) >= 0) {
            while (!stack.empty()
                   && (stack.back().name == u"rb" || stack.back().name == u"rp"
                       || stack.back().name == u"rt"
                       || (stack.back().name == u"rtc" && (name == u"rb" || name == u"rtc"))))
                popTo(qsizetype(stack.size()) - 1);
        }
    }
    if (isTablePart(name)) {
        const qsizetype table = innermost(QStringLiteral("table"));
        if (name == u"table") {
            // A table inside a table but outside its cells closes the first one, with whatever
            // the parser had placed before it.
            for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
                const QString &n = stack[size_t(i)].name;
                if (n == u"table") {
                    popTo(i);
                    break;
                }
                if (isCell(n) || n == u"template")
                    break;
            }
            push(name);
            add(1);
            return false;
        }
        if (table < 0) // ignored outside a table
            return false;
        if (const qsizetype t = innermost(QStringLiteral("template")); t > table) {
            push(name); // a template holds table parts of its own
            if (isCell(name))
                active.push_back({nextId++, {}, {}, true});
            add(1);
            return false;
        }
        qsizetype close = -1;
        for (qsizetype i = qsizetype(stack.size()) - 1; i > table; --i) {
            const QString &n = stack[size_t(i)].name;
            const bool closes = (name == u"td" || name == u"th") ? (n == u"td" || n == u"th")
                : name == u"tr" ? (n == u"tr" || n == u"td" || n == u"th")
                                : true;
            if (closes)
                close = i;
        }
        popTo(close);
        // The parser supplies the table body and row that a row or cell lacks.
        const auto has = [this, table](std::initializer_list<const char16_t *> names) {
            for (qsizetype i = table + 1; i < qsizetype(stack.size()); ++i)
                for (const char16_t *n : names)
                    if (stack[size_t(i)].name == QStringView(n))
                        return true;
            return false;
        };
        if ((name == u"tr" || name == u"td" || name == u"th")
            && !has({u"tbody", u"thead", u"tfoot"})) {
            push(QStringLiteral("tbody"));
            add(1);
        }
        if ((name == u"td" || name == u"th") && !has({u"tr"})) {
            push(QStringLiteral("tr"));
            add(1);
        }
        push(name);
        if (isCell(name))
            active.push_back({nextId++, {}, {}, true});
        add(1);
        return false;
    }
    if (closesParagraph(name))
        closeParagraph();
    if (name == u"li" || name == u"dd" || name == u"dt")
        closeListItem(name);
    if ((name == u"option" || name == u"optgroup") && !stack.empty()
        && stack.back().name == u"option")
        popTo(qsizetype(stack.size()) - 1);
    // A link inside a link: the first one ends here, before anything is opened again.
    if (name == u"a" && activeEntry(name) >= 0) {
        adopt(name);
        if (const qsizetype e = activeEntry(name); e >= 0)
            active.erase(active.begin() + e);
    }
    if (!keepsFormattingClosed(name))
        reconstruct();
    if (name == u"nobr" && activeEntry(name) >= 0) {
        adopt(name);
        reconstruct();
    }
    if (isFlat(name) || isRawText(name) || name == u"plaintext") {
        add(2); // the element and its text
        size.depth = std::max<qsizetype>(size.depth, qsizetype(stack.size()) + 4);
        return !isFlat(name);
    }
    if (isFormatting(name)) {
        // At most three equal entries after the last marker; the oldest goes.
        const qsizetype from = lastMarker() + 1;
        int equal = 0;
        qsizetype oldest = -1;
        for (qsizetype i = from; i < qsizetype(active.size()); ++i) {
            if (active[size_t(i)].key == key) {
                if (equal++ == 0)
                    oldest = i;
            }
        }
        if (equal >= 3)
            active.erase(active.begin() + oldest);
        const qint64 id = nextId++;
        active.push_back({id, name, key, false});
        push(name, id);
        add(1);
        return false;
    }
    push(name);
    add(1);
    return false;
}

void Model::end(const QString &name)
{
    step();
    if (name == u"html" || name == u"head" || name == u"body")
        return; // the parser keeps its elements open
    if (inFrameset) {
        if (name == u"frameset")
            popTo(innermost(name));
        return;
    }
    if (name == u"br")
        framesetOk = false;
    if (const qsizetype select = openSelect(); select >= 0) {
        if (name == u"select")
            popTo(select);
        else if ((name == u"option" || name == u"optgroup") && stack.back().name == name)
            popTo(qsizetype(stack.size()) - 1);
        return;
    }
    if (name == u"br") { // a line break
        reconstruct();
        add(1);
        return;
    }
    if (name == u"p") { // the paragraph, or an empty one in its place
        const qsizetype before = qsizetype(stack.size());
        closeParagraph();
        if (qsizetype(stack.size()) == before)
            add(1);
        return;
    }
    if (isFormatting(name)) {
        adopt(name);
        return;
    }
    if (isTablePart(name)) {
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            const QString &n = stack[size_t(i)].name;
            if (n == name) {
                popTo(i);
                return;
            }
            if (n == u"table" || n == u"template")
                return;
        }
        return;
    }
    if (name == u"form") { // only the form itself ends, not what was opened inside it
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            if (stack[size_t(i)].name == name) {
                if (stack[size_t(i)].entry >= 0)
                    --onStack[stack[size_t(i)].entry];
                stack.erase(stack.begin() + i);
                return;
            }
            if (boundary(stack[size_t(i)]))
                return;
        }
        return;
    }
    if (isSpecial(name)) {
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            const QString &n = stack[size_t(i)].name;
            if (n == name) {
                popTo(i);
                return;
            }
            if (boundary(stack[size_t(i)]))
                return;
        }
        return;
    }
    anyOtherEnd(name);
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Reads the attributes of a tag from `i` (just after its name) to its closing ">", as the
// tokenizer does: quoted values may hold ">" and "<". Returns the position after the tag, or -1
// when the document ends inside it (the parser then drops the tag).
qsizetype readAttributes(QStringView s, qsizetype i, QStringList *attrs)
{
    const qsizetype n = s.size();
    for (;;) {
        while (i < n && (isSpace(s[i]) || s[i] == u'/'))
            ++i;
        if (i >= n)
            return -1;
        if (s[i] == u'>')
            return i + 1;
        const qsizetype nameStart = i++;
        while (i < n && !isSpace(s[i]) && s[i] != u'/' && s[i] != u'>' && s[i] != u'=')
            ++i;
        const QStringView name = s.mid(nameStart, i - nameStart);
        while (i < n && isSpace(s[i]))
            ++i;
        QStringView value;
        if (i < n && s[i] == u'=') {
            ++i;
            while (i < n && isSpace(s[i]))
                ++i;
            if (i >= n)
                return -1;
            if (s[i] == u'"' || s[i] == u'\'') {
                const qsizetype close = s.indexOf(s[i], i + 1);
                if (close < 0)
                    return -1;
                value = s.mid(i + 1, close - i - 1);
                i = close + 1;
            } else {
                const qsizetype valueStart = i;
                while (i < n && !isSpace(s[i]) && s[i] != u'>')
                    ++i;
                value = s.mid(valueStart, i - valueStart);
            }
        }
        if (attrs)
            attrs->append(name.toString().toLower() + u'=' + value.toString());
    }
}

// The position after the end tag that closes a raw-text element, or the end of the document.
qsizetype skipRawText(QStringView s, qsizetype i, const QString &name)
{
    for (;;) {
        const qsizetype at = s.indexOf(u"</", i);
        if (at < 0)
            return s.size();
        const qsizetype after = at + 2 + name.size();
        if (after <= s.size() && s.mid(at + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0
            && (after == s.size() || isSpace(s[after]) || s[after] == u'/' || s[after] == u'>'))
            return at;
        i = at + 2;
    }
}

} // namespace

Size estimate(QStringView s, const Limits &limits)
{
    Model model(limits);
    const qsizetype n = s.size();
    if (n > limits.chars)
        return {0, 0, 0, false};
    qsizetype i = 0;
    while (i < n && !model.over()) {
        const qsizetype lt = s.indexOf(u'<', i);
        if (lt < 0) {
            model.text();
            break;
        }
        if (lt > i)
            model.text();
        i = lt;
        const QChar next = i + 1 < n ? s[i + 1] : QChar();
        if (s.mid(i).startsWith(u"<!--")) {
            model.comment();
            if (s.mid(i + 4).startsWith(u">")) {
                i += 5;
            } else if (s.mid(i + 4).startsWith(u"->")) {
                i += 6;
            } else {
                const qsizetype a = s.indexOf(u"-->", i + 4);
                const qsizetype b = s.indexOf(u"--!>", i + 4);
                if (a < 0 && b < 0)
                    break;
                i = (b < 0 || (a >= 0 && a < b)) ? a + 3 : b + 4;
            }
            continue;
        }
        if (next == u'!' || next == u'?' || (next == u'/' && i + 2 < n && !isLetter(s[i + 2]))) {
            // Doctype and bogus comments, to the next ">"; "</>" is nothing.
            const qsizetype gt = s.indexOf(u'>', i + 2);
            if (gt < 0)
                break;
            model.comment();
            i = gt + 1;
            continue;
        }
        const bool endTag = next == u'/';
        const qsizetype nameStart = i + (endTag ? 2 : 1);
        if (nameStart >= n || !isLetter(s[nameStart])) {
            model.text(); // a lone "<" is text
            i = nameStart;
            continue;
        }
        qsizetype j = nameStart;
        while (j < n && !isSpace(s[j]) && s[j] != u'/' && s[j] != u'>')
            ++j;
        const QString name = s.mid(nameStart, j - nameStart).toString().toLower();
        QStringList attrs;
        const bool wantsKey = !endTag && isFormatting(name);
        const qsizetype after = readAttributes(s, j, wantsKey ? &attrs : nullptr);
        if (after < 0)
            break;
        i = after;
        if (endTag) {
            model.end(name);
            continue;
        }
        attrs.sort();
        const bool selfClosing = after >= 2 && s[after - 2] == u'/';
        const bool rawText = model.start(
            name, wantsKey ? name + u' ' + attrs.join(u'\0') : QString(), selfClosing);
        if (rawText && name == u"plaintext")
            break;
        if (rawText)
            i = skipRawText(s, i, name);
    }
    return model.result();
}

Size measure(const GumboInternalNode &root, const Limits &limits)
{
    Size size;
    struct Frame
    {
        const GumboVector *children;
        unsigned next;
    };
    std::vector<Frame> stack;
    auto childrenOf = [](const GumboNode &node) -> const GumboVector * {
        if (node.type == GUMBO_NODE_DOCUMENT)
            return &node.v.document.children;
        if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE)
            return &node.v.element.children;
        return nullptr;
    };
    size.nodes = 1;
    if (const GumboVector *c = childrenOf(root))
        stack.push_back({c, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next >= top.children->length) {
            stack.pop_back();
            continue;
        }
        const auto *node = static_cast<const GumboNode *>(top.children->data[top.next++]);
        ++size.nodes;
        size.depth = std::max<qsizetype>(size.depth, qsizetype(stack.size()));
        if (size.nodes > limits.nodes || size.depth > limits.depth) {
            size.within = false;
            return size;
        }
        if (const GumboVector *c = childrenOf(*node))
            stack.push_back({c, 0});
    }
    return size;
}

} // namespace HtmlBudget
