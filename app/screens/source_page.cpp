/*
 * Shows a message's raw source, fetched from the route /messages/<folder>/<id>/raw. The
 * constructor lays out a bar (back, title, Copy, Save) over a three-page stack, then starts load.
 * Load switches the stack to the error page or the text page, and only then reveals Copy and Save.
 * The full bytes stay in m_bytes for openAsEml, while the text view holds at most the first
 * kShownBytes of them, decoded as UTF-8.
 */
#include "screens/source_page.h"

#include "content/attachment_port.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/private_files.h"
#include "core/safe_file.h"
#include "screens/navigator.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The values are stack indices, so they must follow the order in which the constructor adds the
// three pages.
enum Page { Progress, Error, Text };

} // namespace

SourcePage::SourcePage(std::shared_ptr<Api> api, QString folder, QString id,
                       std::shared_ptr<AttachmentPort> port, QWidget *parent)
    : QWidget(parent),
      m_api(std::move(api)),
      m_folder(std::move(folder)),
      m_id(std::move(id)),
      m_port(std::move(port))
{
    const L l = L::system();
    setObjectName(QStringLiteral("sourcePage"));
    setAccessibleName(l.t(QStringLiteral("source")));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    // The back button closes this page through the Navigator that holds it; when there is none,
    // clicking does nothing.
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("sourceBack"));
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    back->setFocusPolicy(Qt::StrongFocus);
    back->setAccessibleName(l.t(QStringLiteral("close")));
    back->setToolTip(l.t(QStringLiteral("close")));
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator *nav = Navigator::of(this))
            nav->close(this);
    });
    bar->addWidget(back);
    auto *title = new QLabel(l.t(QStringLiteral("source")), this);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    bar->addWidget(title, 1);
    m_copy = new QPushButton(l.t(QStringLiteral("copy")), this);
    m_copy->setObjectName(QStringLiteral("sourceCopy"));
    connect(m_copy, &QPushButton::clicked, this, &SourcePage::copy);
    m_save = new QPushButton(l.t(QStringLiteral("save_eml")), this);
    m_save->setObjectName(QStringLiteral("sourceSaveEml"));
    connect(m_save, &QPushButton::clicked, this, [this] { (void)openAsEml(); });
    m_copy->hide();
    m_save->hide();
    bar->addWidget(m_copy);
    bar->addWidget(m_save);
    column->addLayout(bar);

    m_pages = new QStackedWidget(this);
    auto *progress = new QProgressBar(m_pages);
    // A 0..0 range makes the bar an indeterminate busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    progress->setAccessibleName(l.t(QStringLiteral("loading")));
    auto *progressPage = new QWidget(m_pages);
    auto *progressColumn = new QVBoxLayout(progressPage);
    progressColumn->addStretch();
    progressColumn->addWidget(progress, 0, Qt::AlignHCenter);
    progressColumn->addStretch();
    m_pages->addWidget(progressPage);
    m_error = new QLabel(m_pages);
    m_error->setObjectName(QStringLiteral("sourceError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_pages->addWidget(m_error);
    m_text = new QPlainTextEdit(m_pages);
    m_text->setObjectName(QStringLiteral("sourceText"));
    m_text->setAccessibleName(l.t(QStringLiteral("source")));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // No wrapping keeps each raw line, such as a long header, on one line as received.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_pages->addWidget(m_text);
    column->addWidget(m_pages, 1);
    (void)load();
}

QCoro::Task<> SourcePage::load()
{
    // Without an Api, the page stays on the progress page and Copy and Save stay hidden.
    if (!m_api)
        co_return;
    // The page can be destroyed while the request is awaited, so the guard is checked before any
    // member is touched. The local copy of the Api keeps it alive for the call.
    QPointer<SourcePage> self(this);
    const std::shared_ptr<Api> api = m_api;
    const QString route
        = QStringLiteral("/messages/") + m_folder + u'/' + m_id + QStringLiteral("/raw");
    QByteArray bytes;
    try {
        bytes = co_await api->bytes(route);
    } catch (...) {
        if (self) {
            m_error->setText(errorMessage(std::current_exception()));
            m_pages->setCurrentIndex(Error);
        }
        co_return;
    }
    if (!self)
        co_return;
    m_bytes = bytes;
    // Malformed sequences become replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Only the shown prefix is decoded: a 500000-byte message shows its first 400000 bytes, while
    // m_bytes keeps all 500000.
    const QString text = utf8(QByteArrayView(m_bytes).first(std::min(m_bytes.size(), kShownBytes)));
    m_text->setPlainText(text);
    m_pages->setCurrentIndex(Text);
    m_copy->show();
    m_save->show();
}

QString SourcePage::shownText() const
{
    return m_text->toPlainText();
}

void SourcePage::copy()
{
    const L l = L::system();
    // Copies the text as shown, so it is limited to the decoded prefix, not every byte of m_bytes.
    QGuiApplication::clipboard()->setText(m_text->toPlainText());
    if (m_port)
        m_port->showNotice(l.t(QStringLiteral("copied")));
}

QString SourcePage::openAsEml()
{
    // The user's own folder: no other account can swap the file for a link before it opens.
    const QString folder = PrivateFiles::userFolder();
    // An empty folder skips the write and is reported like a failed write: an error notice, if
    // there is a port, and an empty path.
    const QString path = folder.isEmpty()
        ? QString()
        : SafeFile::writeNew(folder, QStringLiteral("message_") + m_id + QStringLiteral(".eml"),
                             m_bytes);
    if (path.isEmpty()) {
        if (m_port)
            m_port->showNotice(L::system().t(QStringLiteral("error")));
        return {};
    }
    // Without a port, the file is still written and its path returned, but nothing opens it.
    if (m_port)
        m_port->openFile(path, QStringLiteral("message/rfc822"));
    return path;
}
