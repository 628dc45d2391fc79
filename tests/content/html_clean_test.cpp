/*
 * Checks cleanMailHtml, which parses received HTML, removes anything that could run code, submit
 * or navigate, and writes the document back. When images are hidden, remote loads are held back as
 * data-blocked- attributes or replaced by none in CSS; tracking pixels are removed either way, and
 * cid: images become data: URLs through the CidLookup callback. The helpers read the output back:
 * tagsOf pulls out start tags and their quoted attributes, expectInert checks them against banned
 * names, and withoutHeldBack strips held-back addresses so a test can assert that no loadable
 * address remains.
 */
#include "content/html_clean.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Most tests need no inline parts, so cids defaults to an empty lookup.
CleanedHtml clean(const QString &html, bool showImages, const CidLookup &cids = {})
{
    return cleanMailHtml(html, showImages, cids);
}

// Wraps a body in the exact prologue the cleaner writes back for an input that has a doctype, so
// whole documents can be compared with ==.
QString doc(const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html><head></head><body>") + body
        + QStringLiteral("</body></html>");
}

// A start tag as tagsOf reads it: a lower-case name and its attributes in document order.
struct Tag
{
    QString name;
    QList<std::pair<QString, QString>> attrs;
};

// The start tags of a cleaned document. The writer puts every value in double quotes with
// quotes and angle brackets escaped, so a pattern reads its tags exactly.
QList<Tag> tagsOf(const QString &html)
{
    // The name must start with a letter, which skips end tags, comments and the doctype;
    // everything after it up to the first > is the attribute text.
    static const QRegularExpression tag(QStringLiteral("<([A-Za-z][^\\s>/]*)([^>]*)>"));
    // Only name="value" pairs are collected; an attribute written without a quoted value is not
    // seen by the checks.
    static const QRegularExpression attr(QStringLiteral("\\s([^\\s=>]+)=\"([^\"]*)\""));
    QList<Tag> tags;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // Names are lower-cased here so that the banned-name and on-prefix checks ignore case.
        Tag t{m.captured(1).toLower(), {}};
        for (auto a = attr.globalMatch(m.captured(2)); a.hasNext();) {
            const auto am = a.next();
            t.attrs.append({am.captured(1).toLower(), am.captured(2)});
        }
        tags.append(t);
    }
    return tags;
}

// Nothing in the document can run code or navigate by itself.
void expectInert(const QString &html, const QString &input)
{
    // Elements that run code, embed another document, change the base address or animate attribute
    // values; any of them as a start tag fails the check.
    static const QStringList banned{QStringLiteral("script"),  QStringLiteral("iframe"),
                                    QStringLiteral("object"),  QStringLiteral("embed"),
                                    QStringLiteral("frame"),   QStringLiteral("frameset"),
                                    QStringLiteral("applet"),  QStringLiteral("base"),
                                    QStringLiteral("animate"), QStringLiteral("set")};
    // The scheme checks are plain substring searches over the whole output, text included, so a
    // row whose visible text held one of these words would fail.
    EXPECT_FALSE(html.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive))
        << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("vbscript:"), Qt::CaseInsensitive))
        << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("data:text/html"), Qt::CaseInsensitive))
        << html.toStdString();
    for (const Tag &t : tagsOf(html)) {
        EXPECT_FALSE(banned.contains(t.name))
            << t.name.toStdString() << " from " << input.toStdString();
        for (const auto &[name, value] : t.attrs) {
            // Any attribute name starting with on is treated as an event handler, and http-equiv,
            // action and formaction must be gone as well.
            EXPECT_FALSE(name.startsWith(u"on"))
                << name.toStdString() << " from " << input.toStdString();
            EXPECT_NE(name, u"http-equiv") << input.toStdString();
            EXPECT_NE(name, u"action") << input.toStdString();
            EXPECT_NE(name, u"formaction") << input.toStdString();
        }
    }
}

// The document with the addresses we hold back taken out.
QString withoutHeldBack(const QString &html)
{
    // Held-back addresses stay in data-blocked- attributes; removing them lets a test assert that
    // the remote host appears nowhere else.
    static const QRegularExpression held(QStringLiteral("\\sdata-blocked-[a-z]+=\"[^\"]*\""));
    return QString(html).remove(held);
}

} // namespace

TEST(HtmlClean, WritesTheDocumentBackAsItWas)
{
    // The input covers quoting styles, entities, a comment, a cid image, a pre with leading
    // newlines and escaped text in a textarea.
    const QString in = QStringLiteral(
        "<!DOCTYPE html><html lang=en><head><title>A &amp; B</title>"
        "<style>p{color:red}</style></head><body><p class=x>1 &lt; 2 &amp;&nbsp;3<br>\"q\"</p>"
        "<!-- a comment --><img src=\"cid:logo\" alt='say \"hi\"'><pre>\n\nkept</pre>"
        "<textarea>&lt;b&gt;</textarea></body></html>");
    int lookups = 0;
    // Counts calls and knows only "logo"; the cid: prefix is stripped before the id reaches the
    // lookup.
    const CidLookup cids = [&](const QString &id) -> std::optional<InlinePart> {
        ++lookups;
        if (id == u"logo")
            return InlinePart{"image/png", "PNG"};
        return std::nullopt;
    };
    const CleanedHtml out = clean(in, false, cids);
    // Every attribute comes back double-quoted with inner quotes escaped, a quote in text becomes
    // &quot;, entities such as &nbsp; stay, the comment is dropped, the pre keeps both newlines,
    // and the cid image becomes a data URL.
    EXPECT_EQ(out.html,
              QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><title>A &amp; B</title>"
                             "<style>p{color:red}</style></head><body><p class=\"x\">1 &lt; 2 "
                             "&amp;&nbsp;3<br>&quot;q&quot;</p>"
                             "<img src=\"data:image/png;base64,UE5H\" "
                             "alt=\"say &quot;hi&quot;\"><pre>\n\nkept</pre><textarea>&lt;b&gt;"
                             "</textarea></body></html>"));
    // One cid image means exactly one lookup.
    EXPECT_EQ(lookups, 1);
    // An inline image is not a remote load, so it is not counted even with images hidden.
    EXPECT_EQ(out.blockedImages, 0);
    EXPECT_TRUE(out.trackers.isEmpty());
}

TEST(HtmlClean, FragmentBecomesWholeDocumentWithoutDoctype)
{
    // Without a doctype in the input, html, head and body are added but no doctype is written.
    EXPECT_EQ(clean(QStringLiteral("<b>x</b>"), true).html,
              QStringLiteral("<html><head></head><body><b>x</b></body></html>"));
}

// A 1x1 remote image is removed and reported as a tracker with its host, the kind "pixel" and an
// empty "what". The other two remote images stay, with src renamed to data-blocked-src, and are
// counted in blockedImages.
TEST(HtmlClean, PixelIsRemovedAndOtherRemoteImagesAreBlocked)
{
    const QString in = doc(QStringLiteral(
        "<img src=\"https://t.example/open.gif?u=7\" width=\"1\" height=\"1\">"
        "<img src=\"https://img.example/a.png\"><img src='http://img.example/b.png' alt=b>"));

    const CleanedHtml hidden = clean(in, false);
    ASSERT_EQ(hidden.trackers.size(), 1);
    const QJsonObject tracker = hidden.trackers.at(0).toObject();
    EXPECT_EQ(tracker.value(QStringLiteral("host")).toString(), QStringLiteral("t.example"));
    EXPECT_EQ(tracker.value(QStringLiteral("kind")).toString(), QStringLiteral("pixel"));
    EXPECT_EQ(tracker.value(QStringLiteral("what")).toString(), QString());
    EXPECT_EQ(hidden.blockedImages, 2);
    EXPECT_EQ(hidden.html,
              doc(QStringLiteral("<img data-blocked-src=\"https://img.example/a.png\">"
                                 "<img data-blocked-src=\"http://img.example/b.png\" alt=\"b\">")));

    // The pixel goes whether or not images are shown; nothing else changes then.
    const CleanedHtml shown = clean(in, true);
    EXPECT_EQ(shown.trackers.size(), 1);
    EXPECT_EQ(shown.blockedImages, 0);
    EXPECT_EQ(shown.html,
              doc(QStringLiteral("<img src=\"https://img.example/a.png\">"
                                 "<img src=\"http://img.example/b.png\" alt=\"b\">")));
}

// An image is a pixel only with a remote http or https source, scheme in any case, and either
// width and height both 0 or 1 (px allowed, any case) or a style of display none, spaces ignored.
// One dimension alone or a larger one does not count, and local or cid: sources never do.
TEST(HtmlClean, PixelRule)
{
    struct Case
    {
        const char *img;
        bool pixel;
    };
    const Case cases[] = {
        {"<img src=https://p.example/x width=0 height=0>", true},
        {"<img src=https://p.example/x width=\"1px\" height='1PX'>", true},
        {"<IMG SRC=\"HTTP://p.example/x\" WIDTH=1 HEIGHT=1>", true},
        {"<img src=https://p.example/x style=\"DISPLAY : none\">", true},
        {"<img src=https://p.example/x width=1>", false},
        {"<img src=https://p.example/x width=1 height=2>", false},
        {"<img src=https://p.example/x width=10 height=1>", false},
        {"<img src=\"/local.gif\" width=1 height=1>", false},
        {"<img src=\"cid:p\" width=1 height=1>", false},
    };
    for (const Case &c : cases) {
        // Images are shown here, so whether <img stays depends on the pixel rule alone.
        const CleanedHtml out = clean(doc(QString::fromUtf8(c.img)), true);
        EXPECT_EQ(out.trackers.size(), c.pixel ? 1 : 0) << c.img;
        EXPECT_EQ(out.html.contains(QStringLiteral("<img")), !c.pixel) << c.img;
        if (c.pixel) {
            EXPECT_EQ(out.trackers.at(0).toObject().value(QStringLiteral("host")).toString(),
                      QStringLiteral("p.example"));
        }
    }
}

// A cid image is embedded only up to 3145728 bytes; one byte more empties src, as for an unknown
// cid. At the limit, 3145728 bytes make 1048576 groups of three, each four Base64 characters,
// hence "QUFB" repeated 1048576 times. The cid scheme matches in any case and the id is
// percent-decoded, so CID:a%20b@x looks up "a b@x".
TEST(HtmlClean, InlineImagesUpToTheLimit)
{
    const QByteArray atLimit(3145728, 'A');
    const QByteArray overLimit(3145729, 'A');
    const CidLookup cids = [&](const QString &id) -> std::optional<InlinePart> {
        if (id == u"big@x")
            return InlinePart{"image/png", atLimit};
        if (id == u"huge@x")
            return InlinePart{"image/png", overLimit};
        if (id == u"a b@x")
            return InlinePart{"image/gif", "GIF"};
        return std::nullopt;
    };
    const CleanedHtml out = clean(
        doc(QStringLiteral("<img src=\"cid:big@x\"><img src=cid:huge@x><img src=\"cid:missing\">"
                           "<img src=\"CID:a%20b@x\">")),
        false, cids);
    // "AAA" is "QUFB" in Base64.
    const QString big
        = QStringLiteral("data:image/png;base64,") + QStringLiteral("QUFB").repeated(1048576);
    EXPECT_EQ(out.html,
              doc(QStringLiteral("<img src=\"") + big + QStringLiteral("\">")
                  + QStringLiteral("<img src=\"\"><img src=\"\">")
                  + QStringLiteral("<img src=\"data:image/gif;base64,R0lG\">")));
    // An emptied src is not a held-back load, so nothing is counted.
    EXPECT_EQ(out.blockedImages, 0);
}

TEST(HtmlClean, NothingExecutableRemains)
{
    struct Case
    {
        const char *html;
        const char *expected; // a piece of the cleaned document
        bool payloadGone; // "alert" must be gone altogether
    };
    // Each row is cleaned with images hidden and shown, and both outputs must pass expectInert and
    // contain the expected piece. Script-like URLs, even with entity-encoded letters, leading
    // blanks, mixed case or an embedded tab, lose their scheme and gain a leading #, so
    // javascript:alert(1) becomes #alert(1); that is why payloadGone is false for those rows.
    // Fallback content of object stays, template content goes, and < in a style becomes \3c.
    const Case cases[] = {
        {"<p>a</p><script>alert(1)", "<body><p>a</p></body>", true},
        {"<img src=x onerror=alert(1)>", "<img src=\"x\">", true},
        {"<img src=\"x\" ONERROR =\"alert(1)\">", "<img src=\"x\">", true},
        {"<a/onclick=alert(1) href=/x>q</a>", "<a href=\"/x\">q</a>", true},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a href=\"#alert(1)\">x</a>", false},
        {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a href=\"#alert(1)\">x</a>", false},
        {"<a href=\"java&#x09;script:alert(1)\">x</a>", "<a href=\"#alert(1)\">x</a>", false},
        {"<a href=vbscript:msgbox>x</a>", "<a href=\"#msgbox\">x</a>", true},
        {"<a href=\"data:text/html,<script>alert(1)</script>\">d</a>",
         "<a href=\"#text/html,&lt;script&gt;alert(1)&lt;/script&gt;\">d</a>", false},
        {"<ScRiPt>alert(1)</sCrIpT><p>after</p>", "<body><p>after</p></body>", true},
        {"<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)", false},
        {"<iframe src=\"https://x.example/\">t</iframe><object data=a.swf><param name=a>"
         "<b>fallback</b></object><embed src=a.swf><applet code=A></applet>",
         "<body><b>fallback</b></body>", true},
        {"<svg><a xlink:href=\"javascript:alert(1)\"><text>t</text></a>"
         "<animate attributeName=href to=\"javascript:alert(1)\"/><script>alert(1)</script></svg>",
         "<svg><a xlink:href=\"#alert(1)\"><text>t</text></a></svg>", false},
        {"<math><mi xlink:href=\"javascript:alert(1)\">m</mi></math>",
         "<mi xlink:href=\"#alert(1)\">m</mi>", false},
        {"<form action=\"https://x.example/steal\"><button formaction=\"javascript:alert(1)\" "
         "type=submit>go</button></form>",
         "<form><button type=\"submit\">go</button></form>", true},
        {"<div onmouseover=\"alert(1)\" style=\"color:red\">x</div>",
         "<div style=\"color:red\">x</div>", true},
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>",
         "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>", false},
        {"<svg><style><img src=x onerror=alert(1)></style></svg>", "<img src=\"x\">", true},
        {"<style>a::after{content:\"<b>\"}</style><p>x</p>",
         "<style>a::after{content:\"\\3c b>\"}</style>", true},
        {"<template><img src=x onerror=alert(1)></template><p>t</p>", "<body><p>t</p></body>",
         true},
    };
    for (const Case &c : cases) {
        const QString in = doc(QString::fromUtf8(c.html));
        // The hidden-images path changes addresses, so each row must stay inert in both modes.
        for (bool show : {false, true}) {
            const QString out = clean(in, show).html;
            expectInert(out, in);
            EXPECT_TRUE(out.contains(QString::fromUtf8(c.expected)))
                << c.html << "\n  gave " << out.toStdString();
            if (c.payloadGone) {
                EXPECT_FALSE(out.contains(QStringLiteral("alert"))) << out.toStdString();
            }
        }
    }
}

TEST(HtmlClean, HeadElementsThatNavigateOrRebaseAreRemoved)
{
    // A refresh meta, a charset meta and base are removed; the viewport meta and the title stay,
    // and the output is the same in both modes.
    const QString in = QStringLiteral(
        "<html><head><meta http-equiv=\"Refresh\" content=\"0;url=https://x.example/\">"
        "<meta charset=windows-1251><meta name=viewport content=\"width=device-width\">"
        "<base href=\"https://x.example/\"><title>t</title></head><body>b</body></html>");
    const QString expected = QStringLiteral(
        "<html><head><meta name=\"viewport\" content=\"width=device-width\"><title>t</title>"
        "</head><body>b</body></html>");
    EXPECT_EQ(clean(in, true).html, expected);
    EXPECT_EQ(clean(in, false).html, expected);
}

TEST(HtmlClean, RemoteLoadsAreHeldBackOnlyWhenImagesAreHidden)
{
    struct Case
    {
        const char *html;
        const char *shown; // present when images are shown
        const char *hidden; // present when they are hidden
        int blocked; // the count when hidden
    };
    // With images hidden, CSS url(), image-set strings and @import become none in style attributes
    // and style elements, also when written with CSS escapes, while CSS comments stay. HTML
    // attributes become data-blocked-<name>, an SVG xlink:href becomes data-blocked-href, and a
    // data-blocked- attribute already in the input is dropped. Scheme-relative, blank-led,
    // entity-encoded or upper-case addresses all count as remote. The counts are not one per
    // address: a video's poster and src together count 1, a picture's source and img count 1, two
    // @import rules count 2, and a prefetch link counts 0.
    const Case cases[] = {
        {"<div style=\"background:url(http://load.example/bg.png)\">x</div>",
         "style=\"background:url(http://load.example/bg.png)\"", "style=\"background:none\"", 1},
        {"<div style=\"background:\\75 rl(https://load.example/e.png) ; color : red\">x</div>",
         "\\75 rl(https://load.example/e.png)", "style=\"background:none ; color : red\"", 1},
        {"<style>body{background:URL( 'https://load.example/a.png' )}</style>",
         "URL( 'https://load.example/a.png' )", "<style>body{background:none}</style>", 1},
        {"<style>p{background:url(ht\\74p://load.example/x.png)} /* url(http://note.example/c) "
         "*/</style>",
         "url(ht\\74p://load.example/x.png)", "p{background:none} /* url(http://note.example/c) */",
         1},
        {"<style>@import \"http://load.example/s.css\"; @import url(//load.example/t.css);</style>",
         "@import \"http://load.example/s.css\"", "<style>@import none; @import none;</style>", 2},
        {"<style>@font-face{font-family:F;src:url(https://load.example/f.woff2) format(\"woff2\")}"
         "</style>",
         "src:url(https://load.example/f.woff2)", "src:none format(\"woff2\")", 1},
        {"<div style=\"background-image:image-set('https://load.example/i.png' 1x)\">i</div>",
         "image-set('https://load.example/i.png' 1x)", "image-set(none 1x)", 1},
        {"<img srcset=\"https://load.example/a.png 1x, https://load.example/b.png 2x\" alt=s>",
         "<img srcset=\"https://load.example/a.png 1x, https://load.example/b.png 2x\" alt=\"s\">",
         "<img data-blocked-srcset=\"https://load.example/a.png 1x, https://load.example/b.png "
         "2x\" "
         "alt=\"s\">",
         1},
        {"<picture><source srcset=\"https://load.example/w.webp\"><img "
         "src=\"https://load.example/w.png\"></picture>",
         "<source srcset=\"https://load.example/w.webp\">",
         "<picture><source data-blocked-srcset=\"https://load.example/w.webp\"><img "
         "data-blocked-src=\"https://load.example/w.png\"></picture>",
         1},
        {"<table background=\"http://load.example/t.png\"><tr><td>x</td></tr></table>",
         "<table background=\"http://load.example/t.png\">",
         "<table data-blocked-background=\"http://load.example/t.png\">", 1},
        {"<video poster=\"https://load.example/p.jpg\" src=\"https://load.example/v.mp4\"></video>",
         "<video poster=\"https://load.example/p.jpg\" src=\"https://load.example/v.mp4\"></video>",
         "<video data-blocked-poster=\"https://load.example/p.jpg\" "
         "data-blocked-src=\"https://load.example/v.mp4\"></video>",
         1},
        {"<link rel=stylesheet href=\"https://load.example/s.css\">",
         "<link rel=\"stylesheet\" href=\"https://load.example/s.css\">",
         "<link rel=\"stylesheet\" data-blocked-href=\"https://load.example/s.css\">", 1},
        {"<link rel=prefetch href=\"https://load.example/next\"><link rel=preload as=image "
         "href=\"//load.example/pre.png\">",
         "<link rel=\"prefetch\" href=\"https://load.example/next\">",
         "<link rel=\"prefetch\" data-blocked-href=\"https://load.example/next\">", 0},
        {"<svg><image xlink:href=\"https://load.example/i.png\" width=\"10\" height=\"10\"/>"
         "<a href=\"https://site.example/\"><text>t</text></a></svg>",
         "<image xlink:href=\"https://load.example/i.png\" width=\"10\" height=\"10\"></image>",
         "<image data-blocked-href=\"https://load.example/i.png\" width=\"10\" height=\"10\">"
         "</image><a href=\"https://site.example/\">",
         1},
        {"<svg><rect fill=\"url(https://load.example/p.svg#g)\" width=\"5\"/></svg>",
         "fill=\"url(https://load.example/p.svg#g)\"", "<rect fill=\"none\" width=\"5\">", 1},
        {"<input type=image src=\"https://load.example/go.png\">",
         "<input type=\"image\" src=\"https://load.example/go.png\">",
         "<input type=\"image\" data-blocked-src=\"https://load.example/go.png\">", 1},
        {"<img src=\"&#104;ttps://load.example/e.png\">",
         "<img src=\"https://load.example/e.png\">",
         "<img data-blocked-src=\"https://load.example/e.png\">", 1},
        {"<IMG SRC=HTTPS://load.example/u.png>", "<img src=\"HTTPS://load.example/u.png\">",
         "<img data-blocked-src=\"HTTPS://load.example/u.png\">", 1},
        {"<img src=\" //load.example/r.png\">", "<img src=\" //load.example/r.png\">",
         "<img data-blocked-src=\" //load.example/r.png\">", 1},
        {"<object data=\"https://load.example/o.swf\"><img src=\"https://load.example/fb.png\">"
         "</object>",
         "<body><img src=\"https://load.example/fb.png\"></body>",
         "<body><img data-blocked-src=\"https://load.example/fb.png\"></body>", 1},
        {"<img src=\"https://load.example/a.png\" data-blocked-src=\"https://evil.example/x\">",
         "<img src=\"https://load.example/a.png\">",
         "<img data-blocked-src=\"https://load.example/a.png\">", 1},
    };
    for (const Case &c : cases) {
        const QString in = doc(QString::fromUtf8(c.html));
        const CleanedHtml shown = clean(in, true);
        EXPECT_TRUE(shown.html.contains(QString::fromUtf8(c.shown)))
            << c.html << "\n  shown gave " << shown.html.toStdString();
        // With images shown nothing is held back, so the count must be 0.
        EXPECT_EQ(shown.blockedImages, 0) << c.html;

        const CleanedHtml hidden = clean(in, false);
        EXPECT_TRUE(hidden.html.contains(QString::fromUtf8(c.hidden)))
            << c.html << "\n  hidden gave " << hidden.html.toStdString();
        // Once the held-back attributes are stripped, the remote host must appear nowhere, CSS and
        // text included.
        EXPECT_FALSE(withoutHeldBack(hidden.html).contains(QStringLiteral("load.example")))
            << c.html << "\n  hidden gave " << hidden.html.toStdString();
        EXPECT_EQ(hidden.blockedImages, c.blocked) << c.html;
    }
}

TEST(HtmlClean, LocalAndInlineAddressesAreNotCounted)
{
    // Only remote addresses are held back: data: images, relative paths, fragment and data: URLs
    // in CSS stay, and a link is not a load. The output therefore equals the input, whose prologue
    // doc writes, and nothing is counted.
    const QString in = doc(QStringLiteral(
        "<img src=\"data:image/png;base64,AAAA\"><img src=\"logo.png\">"
        "<div style=\"background:url(#frag) , url('data:image/gif;base64,R0lG')\">x</div>"
        "<a href=\"https://site.example/\">link</a>"));
    const CleanedHtml out = clean(in, false);
    EXPECT_EQ(out.html, in);
    EXPECT_EQ(out.blockedImages, 0);
}

TEST(HtmlClean, DeepNestingIsWrittenBackInFull)
{
    // Each <p> closes the one before, so the 3000 of them stay shallow while the 900 divs nest.
    const QString in = QStringLiteral("<div>").repeated(900) + QStringLiteral("x")
        + QStringLiteral("<p>").repeated(3000);
    const QString out = clean(in, false).html;
    // Every level is written back: the 900 div tags and x come first, and the output ends with the
    // last empty p and 900 closing divs.
    EXPECT_TRUE(out.startsWith(QStringLiteral("<html><head></head><body>")
                               + QStringLiteral("<div>").repeated(900)
                               + QStringLiteral("x<p></p>")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("<p></p>") + QStringLiteral("</div>").repeated(900)
                             + QStringLiteral("</body></html>")));
}

TEST(HtmlClean, NestingBeyondAnyLayoutIsShownAsText)
{
    // 20000 nested formatting elements are more than the cleaner builds, so the input is shown as
    // text in a pre with pre-wrap.
    const QString in = QStringLiteral("<b>").repeated(20000) + QStringLiteral("x &amp; y");
    // The expected output holds 20000 spaces where the tags were, then the text with its ampersand
    // still escaped.
    EXPECT_EQ(clean(in, false).html,
              QStringLiteral("<html><head></head><body><pre style=\"white-space:pre-wrap\">")
                  + QString(20000, u' ') + QStringLiteral("x &amp; y</pre></body></html>"));
}
