/*
 * Builds the link form and runs it through showPicker as an awaitable call. ask gives the picker a
 * done callback that encodes a Result as a QVariantMap, or as an invalid QVariant on cancel, and
 * decodes the picker's answer back into an optional Result. In the form, check reruns
 * isValidTarget on each edit of the address. Save and Return report the trimmed address with the
 * text, Remove reports an empty Result, and Cancel reports nothing.
 */
#include "screens/compose/link_dialog.h"

#include "content/mail_html.h"
#include "core/l10n.h"
#include "desktop/picker_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Cancel becomes an invalid QVariant, which ask reads as nothing. Remove's empty Result becomes a
// valid map with an empty url, so the two stay distinct.
QVariant encode(const std::optional<LinkDialog::Result> &result)
{
    if (!result)
        return QVariant();
    return QVariantMap{{QStringLiteral("url"), result->url},
                       {QStringLiteral("text"), result->text}};
}

} // namespace

// Rejects blank input and any address containing whitespace: "a b" fails before it is parsed. The
// address is then parsed strictly after normalisation and must have a scheme.
bool LinkDialog::isValidTarget(const QString &typed)
{
    static const QRegularExpression blank(QStringLiteral("\\s"));
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(blank))
        return false;
    const QUrl url(MailText::normalizeLink(trimmed), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // A web address needs a host with a dot or a name of its own ("localhost" is no mail link).
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return url.host().contains(u'.');
    return !url.path().isEmpty() || !url.host().isEmpty();
}

// The text field exists only when askText is set, and Remove only when an existing link is passed
// in.
LinkDialog::LinkDialog(const Request &request, std::function<void(std::optional<Result>)> done,
                       QWidget *parent)
    : QWidget(parent),
      m_url(new QLineEdit(this)),
      m_problem(new QLabel(this)),
      m_save(new QPushButton(this))
{
    setObjectName(QStringLiteral("linkDialog"));
    const L l = L::system();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 8);
    column->setSpacing(8);
    // Sets the label as the field's buddy and uses its text as the field's accessible name.
    auto field = [this, column](QLineEdit *edit, const QString &label, const char *name) {
        auto *caption = new QLabel(label, this);
        caption->setBuddy(edit);
        edit->setObjectName(QLatin1String(name));
        edit->setAccessibleName(label);
        column->addWidget(caption);
        column->addWidget(edit);
    };
    if (request.askText) {
        m_text = new QLineEdit(this);
        field(m_text, l.t(QStringLiteral("link_text")), "linkText");
    }
    field(m_url, l.t(QStringLiteral("link_url")), "linkUrl");
    m_url->setPlaceholderText(QStringLiteral("https://"));
    m_url->setText(request.link);
    m_problem->setObjectName(QStringLiteral("linkProblem"));
    m_problem->setText(l.t(QStringLiteral("link_bad")));
    m_problem->setForegroundRole(QPalette::BrightText);
    m_problem->setWordWrap(true);
    m_problem->hide();
    column->addWidget(m_problem);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    if (!request.link.isEmpty()) {
        auto *remove = new QPushButton(l.t(QStringLiteral("link_remove")), this);
        remove->setObjectName(QStringLiteral("linkRemove"));
        remove->setFlat(true);
        connect(remove, &QPushButton::clicked, this, [done] { done(Result{}); });
        row->addWidget(remove);
    }
    auto *cancel = new QPushButton(l.t(QStringLiteral("cancel")), this);
    cancel->setObjectName(QStringLiteral("linkCancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, [done] { done(std::nullopt); });
    row->addWidget(cancel);
    m_save->setObjectName(QStringLiteral("linkSave"));
    m_save->setText(l.t(QStringLiteral("save")));
    m_save->setDefault(true);
    // Checks isEnabled because Return in the address field reaches this handler even while Save is
    // disabled.
    auto save = [this, done] {
        if (m_save->isEnabled())
            done(Result{m_url->text().trimmed(), m_text ? m_text->text() : QString()});
    };
    connect(m_save, &QPushButton::clicked, this, save);
    connect(m_url, &QLineEdit::returnPressed, this, save);
    row->addWidget(m_save);
    column->addLayout(row);

    connect(m_url, &QLineEdit::textChanged, this, &LinkDialog::check);
    // Runs once at construction, so Save starts disabled when the pre-filled address is empty or
    // invalid.
    check();
    // The address field comes first for the keyboard when the text field is not needed.
    m_url->setFocus();
}

// An empty address disables Save with no message. A non-empty invalid address such as "a b"
// disables Save and shows the problem label.
void LinkDialog::check()
{
    const QString typed = m_url->text();
    const bool valid = isValidTarget(typed);
    m_save->setEnabled(valid);
    m_problem->setVisible(!valid && !typed.trimmed().isEmpty());
}

QCoro::Task<std::optional<LinkDialog::Result>> LinkDialog::ask(QWidget *context, Request request)
{
    const QString title = L::system().t(QStringLiteral("fmt_link"));
    // The call apart from the co_await: GCC 12 destroys a lambda turned into a std::function
    // inside a co_await expression twice.
    QCoro::Task<QVariant> asking = showPicker(
        context,
        [request](QWidget *parent, PickerDone done) -> QWidget * {
            return new LinkDialog(
                request, [done](const std::optional<Result> &result) { done(encode(result)); },
                parent);
        },
        420, title);
    const QVariant answer = co_await std::move(asking);
    // An invalid answer comes from Cancel or from dismissing the picker.
    if (!answer.isValid())
        co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    co_return Result{map.value(QStringLiteral("url")).toString(),
                     map.value(QStringLiteral("text")).toString()};
}
