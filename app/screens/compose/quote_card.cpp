/*
 * Shows a quoted message as a card with a bold title, the quote's text in the placeholder colour,
 * and Expand and Remove buttons. The card keeps no expanded state of its own: its owner passes
 * that state to setQuote. Clicks are only forwarded as expandToggled and removeRequested, so the
 * shown text changes only when setQuote is called again.
 */
#include "screens/compose/quote_card.h"

#include "compose/compose_logic.h"
#include "core/l10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QuoteCard::QuoteCard(QWidget *parent)
    : QFrame(parent),
      m_title(new QLabel(this)),
      m_text(new QLabel(this)),
      m_expand(new QPushButton(this)),
      m_remove(new QPushButton(this))
{
    setObjectName(QStringLiteral("quoteCard"));
    setFrameShape(QFrame::StyledPanel);
    const L l = L::system();
    m_title->setObjectName(QStringLiteral("quoteTitle"));
    // Plain text is used for both labels, so quoted content is never interpreted as rich-text
    // markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text->setObjectName(QStringLiteral("quoteText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setForegroundRole(QPalette::PlaceholderText);
    m_expand->setObjectName(QStringLiteral("quoteExpand"));
    m_expand->setFlat(true);
    m_remove->setObjectName(QStringLiteral("quoteRemove"));
    m_remove->setFlat(true);
    m_remove->setText(l.t(QStringLiteral("quote_remove")));
    m_remove->setAccessibleName(m_remove->text());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->addWidget(m_title);
    column->addWidget(m_text);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_expand);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_expand, &QPushButton::clicked, this, &QuoteCard::expandToggled);
    connect(m_remove, &QPushButton::clicked, this, &QuoteCard::removeRequested);
}

// Shows the full text when expanded and otherwise the collapsedQuote form. The button text
// switches between hide and show to match.
void QuoteCard::setQuote(const MailQuote &quote, bool expanded)
{
    const L l = L::system();
    m_title->setText(ComposeLogic::quoteCardTitle(quote, l));
    const QString text = ComposeLogic::quoteCardText(quote);
    m_text->setText(expanded ? text : ComposeLogic::collapsedQuote(text));
    m_expand->setText(l.t(expanded ? QStringLiteral("quote_hide") : QStringLiteral("quote_show")));
    m_expand->setAccessibleName(m_expand->text());
    // Nothing more to show when the whole quote fits the collapsed card.
    m_expand->setVisible(expanded || ComposeLogic::collapsedQuote(text) != text);
    setAccessibleName(m_title->text());
}

// Returns what the label shows, which is either the collapsed or the full text as last set by
// setQuote.
QString QuoteCard::shownText() const
{
    return m_text->text();
}
