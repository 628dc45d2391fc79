#pragma once

#include <QStringView>

struct GumboInternalNode;

// How much received HTML may cost to parse. The HTML parser's tree builder is not linear: a
// formatting element closed out of order keeps its block open and clones itself inside it, and
// one that was never closed is opened again before every later text. Repeating a few such tags
// builds a tree whose depth grows with the length of the document, or whose size grows with its
// square, and the parser spends time (and memory) in proportion to both. The budget is checked
// twice: on the source, before the parser sees it, with a model of those rules whose estimate is
// meant never to fall below what the parser builds; and on the tree the parser built.
namespace HtmlBudget {

struct Limits
{
    qsizetype chars = qsizetype(4) * 1024 * 1024; // the longest document handed to the parser
    qsizetype nodes = 300000; // elements, texts and comments in the tree
    qsizetype depth = 1000; // the deepest nesting
    // Steps of the tree builder: per tag or text, the open elements and the active formatting
    // elements it may have to look through.
    qsizetype work = 40000000;
};

struct Size
{
    qsizetype nodes = 0;
    qsizetype depth = 0;
    qsizetype work = 0;
    bool within = true; // false: a limit was passed and counting stopped there
};

// An upper estimate of the tree the parser would build from the document, counted until a limit
// is passed. Linear in the length of the document.
Size estimate(QStringView html, const Limits &limits = {});

// The tree the parser built: its nodes and depth, counted until a limit is passed.
Size measure(const GumboInternalNode &root, const Limits &limits = {});

} // namespace HtmlBudget
