// The add-mailbox screen's collapsible server settings: an incoming and an outgoing row (host,
// port, SSL/TLS or STARTTLS) and the login name. Any change marks the settings as edited, so
// that the next connect sends exactly what is shown.
#include "screens/add_account_screen.h"

#include "screens/signin_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Handles to one server's widgets, handed back by serverRow so that buildServers can keep them in
// its members; each widget is owned by the parent that serverRow was given.
struct Row
{
    QLineEdit *host;
    QLineEdit *port;
    // Button ids follow the order of the choices in serverRow: 0 for SSL/TLS and 1 for STARTTLS.
    QButtonGroup *tls;
};

// A row of one server: its host, a narrow port field and the two-segment security choice.
Row serverRow(const L &l, const QString &protocol, QWidget *parent, QVBoxLayout *column)
{
    Row row;
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    row.host = new QLineEdit(parent);
    row.host->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // The host goes in with stretch factor 1, so it takes all the spare width while the port field
    // stays at its fixed 90 pixels.
    line->addWidget(
        Signin::labelled(l.t(QStringLiteral("server_of"), {{QStringLiteral("p"), protocol}}),
                         row.host, parent),
        1);
    row.port = new QLineEdit(parent);
    // The validator is parented to the field, so it is deleted along with the field; it keeps
    // typed text to numbers from 1 to 65535.
    row.port->setValidator(new QIntValidator(1, 65535, row.port));
    row.port->setFixedWidth(90);
    QWidget *portBox = Signin::labelled(l.t(QStringLiteral("port")), row.port, parent);
    // Both rows show the same port label, so the accessible name puts the protocol in front of it
    // to tell the two port fields apart.
    row.port->setAccessibleName(protocol + QLatin1Char(' ') + l.t(QStringLiteral("port")));
    line->addWidget(portBox);
    column->addLayout(line);

    auto *segments = new QHBoxLayout;
    // With zero spacing the two segments touch and read as one control.
    segments->setSpacing(0);
    row.tls = new QButtonGroup(parent);
    // Exclusive, so exactly one segment is checked once refreshServers has checked one.
    row.tls->setExclusive(true);
    const std::pair<QString, QString> choices[]
        = {{QStringLiteral("ssl"), QStringLiteral("SSL/TLS")},
           {QStringLiteral("starttls"), QStringLiteral("STARTTLS")}};
    // The ids follow the array order. The idClicked handlers and refreshServers rely on 0 meaning
    // "ssl" and 1 meaning "starttls".
    int id = 0;
    for (const auto &[value, text] : choices) {
        auto *segment = new QPushButton(text, parent);
        segment->setCheckable(true);
        segment->setProperty("chip", true);
        segment->setProperty("tls", value);
        segment->setAccessibleName(protocol + QLatin1Char(' ') + text);
        row.tls->addButton(segment, id++);
        segments->addWidget(segment);
    }
    segments->addStretch();
    column->addLayout(segments);
    return row;
}

} // namespace

QWidget *AddAccountScreen::buildServers(QWidget *parent)
{
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    m_serversToggle = new QPushButton(m_l.t(QStringLiteral("server_settings")), section);
    m_serversToggle->setFlat(true);
    m_serversToggle->setCheckable(true);
    m_serversToggle->setStyleSheet(QStringLiteral("text-align: left;"));
    // A click only flips m_state.expanded and calls refresh(); refreshServers then shows or hides
    // the body from that state, so the state stays the one source of truth.
    connect(m_serversToggle, &QPushButton::clicked, this, [this] {
        m_state.expanded = !m_state.expanded;
        refresh();
    });
    column->addWidget(m_serversToggle);

    m_serversBody = new QWidget(section);
    auto *body = new QVBoxLayout(m_serversBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    // IMAP is built first and SMTP second, so the incoming row sits above the outgoing one and the
    // login field comes last.
    const Row in = serverRow(m_l, QStringLiteral("IMAP"), m_serversBody, body);
    const Row out = serverRow(m_l, QStringLiteral("SMTP"), m_serversBody, body);
    m_inHost = in.host;
    m_inPort = in.port;
    m_inTls = in.tls;
    m_outHost = out.host;
    m_outPort = out.port;
    m_outTls = out.tls;
    m_login = new QLineEdit(m_serversBody);
    m_login->setPlaceholderText(m_l.t(QStringLiteral("login_name_hint")));
    body->addWidget(Signin::labelled(m_l.t(QStringLiteral("login_name")), m_login, m_serversBody));
    column->addWidget(m_serversBody);

    // Pairs each line edit with the state member it writes, so one loop can wire all five. For
    // example, an edit in m_outPort lands in m_state.outPort.
    const std::pair<QLineEdit *, QString AddAccountState::*> texts[] = {
        {m_inHost, &AddAccountState::inHost},   {m_inPort, &AddAccountState::inPort},
        {m_outHost, &AddAccountState::outHost}, {m_outPort, &AddAccountState::outPort},
        {m_login, &AddAccountState::login},
    };
    for (const auto &[field, member] : texts) {
        // textEdited fires only for the user's own typing, not for setText, so refreshServers
        // copying the state back into the fields does not call serverEdited again.
        connect(field, &QLineEdit::textEdited, this, [this, member](const QString &text) {
            m_state.*member = text;
            serverEdited();
        });
        // Enter in any of the five fields starts submit; its result is discarded here.
        connect(field, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    }
    // Choosing a segment sets the port that goes with it.
    connect(m_inTls, &QButtonGroup::idClicked, this, [this](int id) {
        // Overwrites any port the user typed: id 0 gives "ssl" with 993 and id 1 gives "starttls"
        // with 143. The field shows the new port only once refreshServers copies it back.
        m_state.inTls = id == 0 ? QStringLiteral("ssl") : QStringLiteral("starttls");
        m_state.inPort = id == 0 ? QStringLiteral("993") : QStringLiteral("143");
        serverEdited();
    });
    connect(m_outTls, &QButtonGroup::idClicked, this, [this](int id) {
        m_state.outTls = id == 0 ? QStringLiteral("ssl") : QStringLiteral("starttls");
        // The same mapping for outgoing mail: id 0 gives 465 and id 1 gives 587.
        m_state.outPort = id == 0 ? QStringLiteral("465") : QStringLiteral("587");
        serverEdited();
    });
    return section;
}

void AddAccountScreen::refreshServers()
{
    const AddAccountState &s = m_state;
    m_serversToggle->setChecked(s.expanded);
    m_serversToggle->setText((s.expanded ? QStringLiteral("▾ ") : QStringLiteral("▸ "))
                             + m_l.t(QStringLiteral("server_settings")));
    m_serversToggle->setAccessibleName(m_l.t(QStringLiteral("server_settings")));
    // The visibility test is relative to this screen, so toggling only happens when the wanted
    // state differs from the body's own. The polish pass below therefore runs only on a real
    // expand.
    if (s.expanded != m_serversBody->isVisibleTo(this)) {
        m_serversBody->setVisible(s.expanded);
        // Fields shown for the first time take their styled heights before the layout runs.
        if (s.expanded)
            for (QWidget *w : m_serversBody->findChildren<QWidget *>()) {
                w->ensurePolished();
                w->updateGeometry();
            }
    }
    const std::pair<QLineEdit *, QString> texts[] = {
        {m_inHost, s.inHost},   {m_inPort, s.inPort}, {m_outHost, s.outHost},
        {m_outPort, s.outPort}, {m_login, s.login},
    };
    // setText is called only on a difference, because setText moves the caret to the end, and
    // doing it on every refresh would make the caret jump while the user types.
    for (const auto &[field, text] : texts)
        if (field->text() != text)
            field->setText(text);
    // Any value other than "starttls", an empty one included, checks segment 0 (SSL/TLS).
    m_inTls->button(s.inTls == QLatin1String("starttls") ? 1 : 0)->setChecked(true);
    m_outTls->button(s.outTls == QLatin1String("starttls") ? 1 : 0)->setChecked(true);
    // errorField picks the row to flag: "imap" marks the incoming host and port, "smtp" marks the
    // outgoing ones, and any other value clears both. The login field is never marked.
    const bool inWrong = s.errorField == QLatin1String("imap");
    const bool outWrong = s.errorField == QLatin1String("smtp");
    for (QLineEdit *field : {m_inHost, m_inPort})
        Signin::markWrong(field, inWrong);
    for (QLineEdit *field : {m_outHost, m_outPort})
        Signin::markWrong(field, outWrong);
}
