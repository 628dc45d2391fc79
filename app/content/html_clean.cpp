#include "content/html_clean.h"

#include "content/css_remote.h"
#include "content/html_budget.h"
#include "content/html_entities.h"
#include "content/html_markup.h"
#include "content/html_text.h"
#include "content/url_kind.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

// The cleaning works on the parsed document, so that what we judge is what a browser would
// build: entity-encoded schemes, unquoted or oddly spaced attributes, mixed case and unclosed
// elements all reach the rules below already decoded. Each element goes through the rules in a
// fixed order (removed elements, event handlers, script links, embedded images, tracking pixels,
// remote loads); as every rule looks at one element only, this gives the same result and the
// same counts as applying each rule to the whole document in turn.

namespace {

constexpr qsizetype kMaxInlineBytes = 3145728;

struct Attr
{
    QString name;
    QString value;
};

// Removed with everything inside: code, frames and plug-ins, elements that change how the
// document's addresses resolve, and SVG animation (it can set an attribute to a script link).
bool isDropped(const QString &lowerName)
{
    static const QSet<QString> names{QStringLiteral("script"),
                                     QStringLiteral("iframe"),
                                     QStringLiteral("frame"),
                                     QStringLiteral("frameset"),
                                     QStringLiteral("embed"),
                                     QStringLiteral("applet"),
                                     QStringLiteral("param"),
                                     QStringLiteral("base"),
                                     QStringLiteral("noembed"),
                                     QStringLiteral("noframes"),
                                     QStringLiteral("portal"),
                                     QStringLiteral("fencedframe"),
                                     QStringLiteral("template"),
                                     QStringLiteral("set"),
                                     QStringLiteral("animate"),
                                     QStringLiteral("animatemotion"),
                                     QStringLiteral("animatetransform"),
                                     QStringLiteral("animatecolor"),
                                     QStringLiteral("handler"),
                                     QStringLiteral("listener")};
    return names.contains(lowerName);
}

// Replaced by their content: an object's fallback content is what a reader without the plug-in
// sees, and noscript holds what the sender shows when scripts do not run (they never do here).
bool isUnwrapped(const QString &lowerName)
{
    return lowerName == u"object" || lowerName == u"noscript";
}

// Attributes removed everywhere: document frames, click beacons, application caches, the XML
// base address, and form targets (a form here is only shown, never sent).
bool isDroppedAttribute(const QString &name)
{
    static const QSet<QString> names{QStringLiteral("srcdoc"),     QStringLiteral("ping"),
                                     QStringLiteral("manifest"),   QStringLiteral("action"),
                                     QStringLiteral("formaction"), QStringLiteral("xml:base")};
    return names.contains(name);
}

bool isUrlAttribute(const QString &name)
{
    static const QSet<QString> names{
        QStringLiteral("href"),     QStringLiteral("src"),      QStringLiteral("xlink:href"),
        QStringLiteral("data"),     QStringLiteral("poster"),   QStringLiteral("background"),
        QStringLiteral("cite"),     QStringLiteral("lowsrc"),   QStringLiteral("dynsrc"),
        QStringLiteral("longdesc"), QStringLiteral("codebase"), QStringLiteral("archive"),
        QStringLiteral("classid"),  QStringLiteral("profile"),  QStringLiteral("icon")};
    return names.contains(name);
}

// Attributes that load what they name wherever they stand.
bool isLoadAttribute(const QString &name)
{
    static const QSet<QString> names{QStringLiteral("src"),         QStringLiteral("srcset"),
                                     QStringLiteral("imagesrcset"), QStringLiteral("poster"),
                                     QStringLiteral("background"),  QStringLiteral("lowsrc"),
                                     QStringLiteral("dynsrc")};
    return names.contains(name);
}

bool anyRemoteCandidate(const QString &srcset)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList parts = srcset.split(separators, Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(),
                       [](const QString &p) { return UrlKind::isRemote(p); });
}

QString textOf(const GumboElement &element)
{
    QString text;
    for (unsigned i = 0; i < element.children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(element.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE
            || child->type == GUMBO_NODE_CDATA)
            text += QString::fromUtf8(child->v.text.text);
    }
    return text;
}

const Attr *find(const QList<Attr> &attrs, QStringView name)
{
    for (const Attr &a : attrs) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}

class Cleaner
{
public:
    Cleaner(bool showImages, const CidLookup &cids) : show(showImages), lookup(cids) {}

    CleanedHtml run(const GumboOutput &parsed);

private:
    struct Frame
    {
        const GumboVector *children;
        unsigned next;
        QString close;
    };

    void element(const GumboElement &e);
    void disarmScripts(QList<Attr> &attrs) const;
    void inlineCid(Attr &attr) const;
    bool isPixel(const QList<Attr> &attrs) const;
    void holdRemote(const QString &name, GumboNamespaceEnum ns, QList<Attr> &attrs);
    void writeStart(const QString &name, const QList<Attr> &attrs);

    const bool show;
    const CidLookup &lookup;
    CleanedHtml result;
    QString out;
    std::vector<Frame> stack;
};

CleanedHtml Cleaner::run(const GumboOutput &parsed)
{
    const GumboDocument &doc = parsed.document->v.document;
    out = HtmlMarkup::doctype(doc);
    stack.push_back({&doc.children, 0, {}});
    // Walked with an explicit stack: hostile mail may nest elements deeper than the call stack.
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next >= top.children->length) {
            out += top.close;
            stack.pop_back();
            continue;
        }
        const auto *node = static_cast<const GumboNode *>(top.children->data[top.next++]);
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += HtmlEntities::escape(QString::fromUtf8(node->v.text.text));
            break;
        case GUMBO_NODE_ELEMENT:
            element(node->v.element);
            break;
        case GUMBO_NODE_COMMENT: // comments carry nothing the reader sees
        case GUMBO_NODE_TEMPLATE: // inert content, never shown
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
    result.html = out;
    return result;
}

void Cleaner::element(const GumboElement &e)
{
    const QString name = HtmlMarkup::elementName(e);
    const QString lower = name.toLower();
    const bool html = e.tag_namespace == GUMBO_NAMESPACE_HTML;
    if (name.isEmpty() || isUnwrapped(lower)) {
        stack.push_back({&e.children, 0, {}});
        return;
    }
    if (isDropped(lower))
        return;

    QList<Attr> attrs;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
        const QString attrName = HtmlMarkup::attributeName(*a);
        // Event handlers of every spelling ("onclick", "onError", SVG's "onbegin").
        // The sender's own data-blocked-… would pass for addresses we held back.
        if (attrName.isEmpty() || attrName.startsWith(u"on", Qt::CaseInsensitive)
            || isDroppedAttribute(attrName) || attrName.startsWith(u"data-blocked-"))
            continue;
        attrs.append({attrName, QString::fromUtf8(a->value)});
    }

    // A refresh navigates by itself; the declared character set no longer describes the text we
    // hand on. Named metadata (viewport, colour scheme) stays.
    if (lower == u"meta" && (find(attrs, u"http-equiv") || find(attrs, u"charset")))
        return;
    if (html && (lower == u"xmp" || lower == u"plaintext")) {
        out += QStringLiteral("<pre>") + HtmlEntities::escape(textOf(e)) + QStringLiteral("</pre>");
        return;
    }

    disarmScripts(attrs);
    for (Attr &a : attrs) {
        if (a.name == u"src" || a.name == u"background")
            inlineCid(a);
    }

    if (html && lower == u"img" && isPixel(attrs)) {
        const QString src = UrlKind::normalized(find(attrs, u"src")->value);
        QJsonObject tracker;
        tracker.insert(QStringLiteral("host"), QUrl(src).host());
        tracker.insert(QStringLiteral("kind"), QStringLiteral("pixel"));
        tracker.insert(QStringLiteral("what"), QString());
        result.trackers.append(tracker);
        return;
    }

    if (!show) {
        holdRemote(lower, e.tag_namespace, attrs);
        for (Attr &a : attrs) {
            // SVG paints, filters, masks and markers take url() like CSS does.
            const bool css = a.name == u"style"
                || (e.tag_namespace == GUMBO_NAMESPACE_SVG
                    && a.value.contains(u"url", Qt::CaseInsensitive));
            if (css)
                result.blockedImages += CssRemote::block(a.value);
        }
    }

    if (lower == u"style") {
        QString css = textOf(e);
        if (!show)
            result.blockedImages += CssRemote::block(css);
        writeStart(name, attrs);
        out += html ? CssRemote::literalSafe(css) : HtmlEntities::escape(css);
        out += QStringLiteral("</") + name + u'>';
        return;
    }

    writeStart(name, attrs);
    if (html && HtmlMarkup::isVoid(lower))
        return;
    // The parser drops a line break right after these start tags; write one back so that a
    // leading line break of the content survives.
    if (html && (lower == u"pre" || lower == u"textarea" || lower == u"listing")
        && e.children.length > 0) {
        const auto *first = static_cast<const GumboNode *>(e.children.data[0]);
        if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE)
            && first->v.text.text[0] == '\n')
            out += u'\n';
    }
    stack.push_back({&e.children, 0, QStringLiteral("</") + name + u'>'});
}

void Cleaner::disarmScripts(QList<Attr> &attrs) const
{
    for (Attr &a : attrs) {
        if (!isUrlAttribute(a.name))
            continue;
        const bool navigates = a.name == u"href" || a.name == u"xlink:href";
        if (!UrlKind::isScripted(a.value, navigates))
            continue;
        const QString url = UrlKind::normalized(a.value);
        a.value = u'#' + url.mid(UrlKind::scheme(url).size() + 1);
    }
}

void Cleaner::inlineCid(Attr &attr) const
{
    const QString url = UrlKind::normalized(attr.value);
    if (UrlKind::scheme(url) != u"cid")
        return;
    const QString raw = url.mid(4);
    const QString id = QUrl::fromPercentEncoding(raw.toUtf8());
    std::optional<InlinePart> part = lookup ? lookup(id) : std::nullopt;
    if (!part && id != raw && lookup)
        part = lookup(raw);
    if (!part || part->bytes.size() > kMaxInlineBytes) {
        attr.value.clear();
        return;
    }
    // Only the characters a media type is made of, so that the address stays one address.
    QString type;
    for (char c : part->mediaType.trimmed().toLower()) {
        if (std::isalnum(static_cast<unsigned char>(c)) || QByteArrayView("/+-._").contains(c))
            type += QLatin1Char(c);
    }
    if (type.isEmpty())
        type = QStringLiteral("application/octet-stream");
    attr.value = QStringLiteral("data:") + type + QStringLiteral(";base64,")
        + QString::fromLatin1(part->bytes.toBase64());
}

bool Cleaner::isPixel(const QList<Attr> &attrs) const
{
    static const QRegularExpression tiny(QStringLiteral("^\\s*[01](px)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hidden(QStringLiteral("display\\s*:\\s*none"),
                                           QRegularExpression::CaseInsensitiveOption);
    const Attr *src = find(attrs, u"src");
    if (!src)
        return false;
    const QString url = UrlKind::normalized(src->value);
    if (!url.startsWith(u"http://", Qt::CaseInsensitive)
        && !url.startsWith(u"https://", Qt::CaseInsensitive))
        return false;
    int tinySides = 0;
    for (const Attr &a : attrs) {
        if ((a.name == u"width" || a.name == u"height") && tiny.match(a.value).hasMatch())
            ++tinySides;
    }
    const Attr *style = find(attrs, u"style");
    return tinySides >= 2 || (style && hidden.match(style->value).hasMatch());
}

// Moves every remote address the element would load into a data-blocked-… attribute (the
// address itself stays, so that the view can offer to load it later). Counting: one for each
// element that shows something of its own (an image, a background, a video's poster, a
// stylesheet, an SVG image or reference); the sources of picture, video and audio elements,
// subtitle tracks and prefetch-like links are held back without counting, as they show nothing
// by themselves.
void Cleaner::holdRemote(const QString &name, GumboNamespaceEnum ns, QList<Attr> &attrs)
{
    const bool svg = ns == GUMBO_NAMESPACE_SVG;
    bool held = false;
    for (Attr &a : attrs) {
        bool load = isLoadAttribute(a.name);
        if (a.name == u"href")
            load = name == u"link" || (svg && name != u"a");
        else if (a.name == u"xlink:href")
            load = svg && name != u"a";
        if (!load)
            continue;
        const bool remote
            = a.name.endsWith(u"srcset") ? anyRemoteCandidate(a.value) : UrlKind::isRemote(a.value);
        if (!remote)
            continue;
        a.name = QStringLiteral("data-blocked-")
            + (a.name == u"xlink:href" ? QStringLiteral("href") : a.name);
        held = true;
    }
    if (!held)
        return;
    bool counts = name != u"source" && name != u"track";
    if (name == u"link") {
        const Attr *rel = find(attrs, u"rel");
        counts = rel
            && rel->value.toLower()
                   .split(QRegularExpression(QStringLiteral("\\s+")))
                   .contains(QStringLiteral("stylesheet"));
    }
    if (counts)
        ++result.blockedImages;
}

void Cleaner::writeStart(const QString &name, const QList<Attr> &attrs)
{
    out += u'<' + name;
    QSet<QString> written;
    for (const Attr &a : attrs) {
        // An SVG element may hold back both href and xlink:href; one is enough.
        if (written.contains(a.name))
            continue;
        written.insert(a.name);
        out += u' ' + a.name + QStringLiteral("=\"") + HtmlEntities::escape(a.value) + u'"';
    }
    out += u'>';
}

} // namespace

CleanedHtml cleanMailHtml(const QString &html, bool showImages, const CidLookup &cids)
{
    auto asText = [&html](qsizetype parsedNodes) {
        CleanedHtml text;
        text.html = QStringLiteral("<html><head></head><body><pre style=\"white-space:pre-wrap\">")
            + HtmlEntities::escape(HtmlText::plainFromHtml(html))
            + QStringLiteral("</pre></body></html>");
        text.asText = true;
        text.parsedNodes = parsedNodes;
        return text;
    };
    // Mail nested deeper, or tangled more, than any real layout never reaches the parser.
    if (!HtmlBudget::estimate(html).within)
        return asText(0);
    const QByteArray utf8 = html.toUtf8();
    // The parser keeps a copy of its open elements with every error it records: with errors
    // unrecorded (we have no use for them) its memory stays in proportion to the tree.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *parsed = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    const HtmlBudget::Size built = HtmlBudget::measure(*parsed->document);
    CleanedHtml result
        = built.within ? Cleaner(showImages, cids).run(*parsed) : asText(built.nodes);
    result.parsedNodes = built.nodes;
    gumbo_destroy_output(&options, parsed);
    return result;
}
