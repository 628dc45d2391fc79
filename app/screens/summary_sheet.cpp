#include "screens/summary_sheet.h"

#include "core/l10n.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace {

// Rich text serves only the bold label. Both label and text are HTML-escaped, and newlines in the
// text become <br>, so paragraph breaks survive.
QLabel *paragraph(const QString &label, const QString &text, QWidget *parent)
{
    auto *p = new QLabel(parent);
    p->setTextFormat(Qt::RichText);
    p->setText(QStringLiteral("<b>") + label.toHtmlEscaped() + QStringLiteral("</b> ")
               + text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
    p->setWordWrap(true);
    p->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Strong focus lets keyboard users reach each paragraph with Tab and select its text.
    p->setFocusPolicy(Qt::StrongFocus);
    p->setAccessibleName(label + u' ' + text);
    return p;
}

QLabel *smallText(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    // Drawn in the palette's placeholder colour, which Theme sets to onSurfaceVariant.
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// The kind goes in as an int and showSummarySheet casts it back, so both sides rely on the same
// enum values.
QVariant choice(SummaryChoice::Kind kind, const QString &text = {})
{
    QVariantMap m;
    m.insert(QStringLiteral("kind"), int(kind));
    m.insert(QStringLiteral("text"), text);
    return m;
}

} // namespace

SummarySheet::SummarySheet(const QJsonObject &summary, PickerDone done, QWidget *parent)
    : QWidget(parent)
{
    const L l = L::system();
    setObjectName(QStringLiteral("summarySheet"));
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 8);
    column->setSpacing(10);

    // A missing count says nothing: the line is only for a thread of several messages.
    const int messages = summary.value(QStringLiteral("messages")).toInt();
    if (messages > 1)
        column->addWidget(smallText(
            l.t(QStringLiteral("summary_by"), {{QStringLiteral("n"), QString::number(messages)}}),
            QStringLiteral("summaryBy"), this));

    const std::pair<const char *, const char *> parts[]
        = {{"about", "sum_about"}, {"agreed", "sum_agreed"}, {"todo", "sum_todo"}};
    for (const auto &[key, label] : parts) {
        // Missing or non-string values read as empty and, like blank ones, leave the part out.
        const QString text = summary.value(QLatin1StringView(key)).toString().trimmed();
        if (text.isEmpty())
            continue;
        QLabel *p = paragraph(l.t(QLatin1StringView(label)), text, this);
        p->setObjectName(QStringLiteral("summary_") + QLatin1StringView(key));
        column->addWidget(p);
    }

    // Any engine other than "device", a missing one included, gets the summary_ai line and no
    // extra button.
    const bool device
        = summary.value(QStringLiteral("engine")).toString() == QLatin1String("device");
    column->addWidget(
        smallText(l.t(device ? QStringLiteral("summary_device") : QStringLiteral("summary_ai")),
                  QStringLiteral("summaryEngine"), this));
    if (device) {
        auto *more = new QPushButton(l.t(QStringLiteral("summary_more_ai")), this);
        more->setObjectName(QStringLiteral("summaryMore"));
        more->setFlat(true);
        connect(more, &QPushButton::clicked, this,
                [done] { done(choice(SummaryChoice::Kind::AskService)); });
        column->addWidget(more, 0, Qt::AlignLeft);
    }

    QStringList replies;
    // Replies are trimmed, and blank or non-string entries are dropped. The buttons keep the
    // array's order and all share one object name.
    for (const QJsonValue &v : summary.value(QStringLiteral("replies")).toArray())
        if (!v.toString().trimmed().isEmpty())
            replies << v.toString().trimmed();
    if (!replies.isEmpty()) {
        auto *heading = smallText(l.t(QStringLiteral("quick_reply")),
                                  QStringLiteral("summaryRepliesHeading"), this);
        QFont f = heading->font();
        f.setWeight(QFont::DemiBold);
        heading->setFont(f);
        column->addWidget(heading);
        for (const QString &text : replies) {
            auto *b = new QPushButton(text, this);
            b->setObjectName(QStringLiteral("summaryReply"));
            b->setAccessibleName(l.t(QStringLiteral("reply")) + QStringLiteral(": ") + text);
            connect(b, &QPushButton::clicked, this,
                    [done, text] { done(choice(SummaryChoice::Kind::Reply, text)); });
            column->addWidget(b);
        }
    }
    column->addStretch();
    // The first part takes the focus, so the sheet reads from the top.
    if (QWidget *first = findChild<QLabel *>(QStringLiteral("summary_about")))
        setFocusProxy(first);
}

QCoro::Task<SummaryChoice> showSummarySheet(QWidget *context, QJsonObject summary)
{
    const L l = L::system();
    QCoro::Task<QVariant> showing = showPicker(
        context,
        [summary](QWidget *parent, PickerDone done) -> QWidget * {
            return new SummarySheet(summary, std::move(done), parent);
        },
        520, l.t(QStringLiteral("summary_title")));
    const QVariant result = co_await std::move(showing);
    SummaryChoice out;
    // Returned as is, the choice is the default: Closed with empty text.
    if (!result.isValid())
        co_return out;
    const QVariantMap m = result.toMap();
    out.kind = SummaryChoice::Kind(m.value(QStringLiteral("kind")).toInt());
    out.text = m.value(QStringLiteral("text")).toString();
    co_return out;
}
