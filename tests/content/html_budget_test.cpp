// Received HTML that would make the parser build far more than its tags: shown as text, within
// a bounded number of nodes; ordinary mail of the same size is still cleaned.
#include "content/html_budget.h"
#include "content/html_clean.h"

#include <gtest/gtest.h>

namespace {

// The unit repeated, "%1" replaced by the repetition's number.
QString repeated(const QString &unit, int times)
{
    QString out;
    out.reserve(unit.size() * times * 2);
    for (int i = 0; i < times; ++i)
        out += unit.contains(u"%1") ? unit.arg(i) : unit;
    return out;
}

// A newsletter as mail programs write it: a layout table, cells left open, fonts never closed,
// paragraphs without end tags, links, images and lists.
QString newsletter(qsizetype size)
{
    QString html = QStringLiteral("<html><head><style>td{font:13px Arial}</style></head><body>"
                                  "<center><table width=600 cellpadding=0>");
    for (int i = 0; html.size() < size; ++i) {
        html += QStringLiteral("<tr><td class=c%1><font face=Arial color=#333333>"
                               "<b>Item %1</b><br><a href=\"https://shop.example/p/%1\">"
                               "<img src=\"cid:p%1\" width=120 alt=\"Item %1\"></a>"
                               "<p>Only today: <i>free</i> shipping on item %1."
                               "<p><span style=\"color:red\">Price %1.99</span>"
                               "<ul><li>Colour <em>blue</em><li>Size <strong>M</strong></ul>"
                               "<td><font size=2><div>Details</div><a href=\"https://shop.example/"
                               "d/%1\">more</a></font></td>")
                    .arg(i);
    }
    return html + QStringLiteral("</table></center></body></html>");
}

} // namespace

TEST(HtmlBudget, TangledFormattingIsShownAsTextWithinTheNodeCeiling)
{
    const qsizetype ceiling = HtmlBudget::Limits{}.nodes;
    // Each unit makes the parser keep blocks open, clone formatting elements into them, or
    // open every earlier formatting element again: depth or size without end.
    const QString units[] = {
        QStringLiteral("<b><div></b>x"),
        QStringLiteral("<div><b></div>x"),
        QStringLiteral("<div><b id=%1></div>x"),
        QStringLiteral("<table><b id=%1>x"),
        QStringLiteral("<p><font color=c%1>x</p>"),
        QStringLiteral("<li><b id=%1>x"),
        QStringLiteral("<b id=%1><i id=%1></b>x"),
        QStringLiteral("<a href=%1><div><a href=%1>x"),
        QStringLiteral("<span><div></span>x"),
    };
    for (const QString &unit : units) {
        // The size of a large real message.
        const QString html = repeated(unit, int(650 * 1024 / unit.size()));
        const CleanedHtml out = cleanMailHtml(html, false, {});
        EXPECT_TRUE(out.asText) << unit.toStdString();
        EXPECT_LE(out.parsedNodes, ceiling) << unit.toStdString();
        EXPECT_TRUE(out.html.startsWith(u"<html><head></head><body><pre")) << unit.toStdString();
        EXPECT_TRUE(out.html.contains(u'x')) << unit.toStdString();
        EXPECT_FALSE(out.html.contains(u"<div")) << unit.toStdString();
    }
}

TEST(HtmlBudget, OrdinaryMailOfTheSameSizeIsCleaned)
{
    const QString html = newsletter(650 * 1024);
    const CleanedHtml out = cleanMailHtml(html, false, {});
    EXPECT_FALSE(out.asText);
    EXPECT_GT(out.parsedNodes, 10000);
    EXPECT_LE(out.parsedNodes, HtmlBudget::Limits{}.nodes);
    EXPECT_TRUE(out.html.contains(u"<a href=\"https://shop.example/d/12\">more</a>"));
    EXPECT_TRUE(out.html.contains(u"<span style=\"color:red\">Price 12.99</span>"));
    EXPECT_TRUE(out.html.endsWith(u"</table></center></body></html>"));
}

TEST(HtmlBudget, TooLongForTheParserIsShownAsText)
{
    HtmlBudget::Limits limits;
    const QString html = newsletter(limits.chars + 1);
    EXPECT_FALSE(HtmlBudget::estimate(html, limits).within);
    const CleanedHtml out = cleanMailHtml(html, false, {});
    EXPECT_TRUE(out.asText);
    EXPECT_EQ(out.parsedNodes, 0);
    EXPECT_TRUE(out.html.contains(u"Price 12.99"));
}

// The estimate stands before the parser: it must never count fewer nodes than the parser then
// builds, or a tangled document would pass it and cost what the check is there to prevent. Small
// enough here for the parser to run; the text version would hide the count.
TEST(HtmlBudget, TheEstimateIsNeverBelowWhatTheParserBuilds)
{
    const QString units[] = {
        QStringLiteral("<b><div></b>x"),
        QStringLiteral("<div><b id=%1></div>x"),
        QStringLiteral("<table><b id=%1>x"),
        QStringLiteral("<p><font color=c%1>x</p>"),
        QStringLiteral("<li><b id=%1>x"),
        QStringLiteral("<b id=%1><i id=%1></b>x"),
        QStringLiteral("<div><font>x</div>"),
        QStringLiteral("<table><tr><td><font color=c%1>x</td>"),
        QStringLiteral("<tr><td><font color=c%1>x"),
        QStringLiteral("<div><table><tr><td><i id=%1>x</table></div>"),
        QStringLiteral("<u>x<a id=%1><svg>"),
        QStringLiteral("<select><option><b id=%1>x"),
        QStringLiteral("<svg><path/><g>x</g>"),
        QStringLiteral("<nobr>x<nobr>"),
        QStringLiteral("<p><b id=%1>x<script>if (a<b) {}</script></p>"),
        QStringLiteral("<!-- <div> --><a title=\"<b>\" href=%1>x</a>"),
    };
    for (const QString &unit : units) {
        const QString html = repeated(unit, 100);
        const HtmlBudget::Size estimate = HtmlBudget::estimate(html);
        const CleanedHtml out = cleanMailHtml(html, false, {});
        ASSERT_TRUE(estimate.within) << unit.toStdString();
        ASSERT_FALSE(out.asText) << unit.toStdString();
        EXPECT_GE(estimate.nodes, out.parsedNodes) << unit.toStdString();
    }
}
