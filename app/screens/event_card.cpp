/*
 * Builds a clickable card for one MailEvent, with an icon, a bold line saying when it is, a
 * wrapped line of details and an add button in one horizontal row. Both the add button and a
 * left-button release inside the card emit addRequested() with the stored event. The card keeps
 * its colours in step with the theme by re-applying its style sheet on every Theme::changed.
 */
#include "screens/event_card.h"

#include "core/l10n.h"
#include "screens/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

EventCard::EventCard(MailEvent event, QWidget *parent) : QFrame(parent), m_event(std::move(event))
{
    const L l = L::system();
    setObjectName(QStringLiteral("eventCard"));
    setAttribute(Qt::WA_StyledBackground);
    // Re-run on each theme change; using `this` as the connection's context drops the connection
    // when the card is destroyed.
    const auto colour = [this] {
        const ColorScheme &c = Theme::instance().scheme();
        setStyleSheet(QStringLiteral("#eventCard { background: %1; border-radius: 8px; }"
                                     " #eventCard QLabel { color: %2; }")
                          .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name()));
    };
    colour();
    connect(&Theme::instance(), &Theme::changed, this, colour);
    setCursor(Qt::PointingHandCursor);
    const bool booking = m_event.source == QLatin1String("booking");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    auto *icon = new QLabel(booking ? QStringLiteral("▣") : QStringLiteral("▦"), this);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *when = new QLabel(m_event.when(QLocale(l.language())), this);
    when->setObjectName(QStringLiteral("eventWhen"));
    when->setTextFormat(Qt::PlainText);
    QFont f = when->font();
    f.setWeight(QFont::DemiBold);
    when->setFont(f);
    texts->addWidget(when);
    // Bookings show their title and other events their found text, with the location in between.
    // For example, a booking titled "Flight" at "Gate 4" reads "Flight · Gate 4"; with no parts,
    // the label is hidden.
    QStringList parts;
    if (booking && !m_event.title.isEmpty())
        parts << m_event.title;
    if (!m_event.location.isEmpty())
        parts << m_event.location;
    if (!booking && !m_event.text.isEmpty())
        parts << m_event.text;
    auto *what = new QLabel(parts.join(QStringLiteral(" · ")), this);
    what->setObjectName(QStringLiteral("eventWhat"));
    what->setTextFormat(Qt::PlainText);
    what->setWordWrap(true);
    what->setVisible(!parts.isEmpty());
    texts->addWidget(what);
    row->addLayout(texts, 1);
    auto *add = new QPushButton(l.t(QStringLiteral("event_add")), this);
    add->setObjectName(QStringLiteral("eventAdd"));
    add->setAccessibleName(l.t(QStringLiteral("event_add")) + QStringLiteral(": ") + when->text());
    connect(add, &QPushButton::clicked, this, [this] { Q_EMIT addRequested(m_event); });
    row->addWidget(add, 0, Qt::AlignVCenter);
}

void EventCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a release inside the card counts, so pressing and then dragging out cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT addRequested(m_event);
    QFrame::mouseReleaseEvent(event);
}
