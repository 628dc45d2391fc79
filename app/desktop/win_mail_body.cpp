/*
 * Drives a mail view hosted at the far end of a method channel so that it tracks this widget. Each
 * instance takes a fresh id, records itself in a static id table so incoming link clicks can be
 * routed, and asks the host to create its view asynchronously. Once create succeeds, m_ready gates
 * the load, dark, layout and snapshot messages, each tagged with the id. Layout and visibility
 * events all go through _requestPass, which merges them into one deferred _pass that sends only
 * what changed. If create fails, a read-only plain-text editor takes the view's place and no
 * passes run.
 */
#include "desktop/win_mail_body.h"

#include "content/mail_html.h"
#include "desktop/mail_view_cover.h"
#include "desktop/win_shell.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantMap>

namespace {

// Shared by all instances and only ever incremented, so each widget in the process gets its own
// id, starting at 1.
int nextId = 1;

// Maps live view ids to their widgets. The constructor adds an entry and the destructor removes
// it, so the static link handler finds the target widget, or nothing, from the id the host sends
// back.
QHash<int, WinMailBody *> &bodies()
{
    static QHash<int, WinMailBody *> map;
    return map;
}

// Every message to the host starts from this map, so the host can tell which view it concerns.
QVariantMap withId(int id)
{
    QVariantMap args;
    args.insert(QStringLiteral("id"), id);
    return args;
}

// Halves away from zero, as qRound does.
int roundPx(double v)
{
    return qRound(v);
}

// The document as plain text, for the fallback when no view can be made: the mail text
// conversion, which reads received HTML as the previews and replies do.
QString plainText(const QString &html)
{
    return MailText::htmlToText(html);
}

} // namespace

WinMailBody::WinMailBody(QWidget *parent)
    : QWidget(parent),
      m_channel(QString::fromLatin1(kChannel), MethodChannel::End::Application),
      m_id(nextId++)
{
    // paintEvent fills the whole rectangle itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    bodies().insert(m_id, this);
    // The handler is static and picks the widget by id, so only the first widget installs it.
    if (!m_channel.hasHandler())
        m_channel.setHandler(&WinMailBody::_incoming);
    // Shell visibility and the cover state both decide whether the view may show, so a change in
    // either re-runs a pass.
    connect(&WinShell::instance(), &WinShell::visibleChanged, this, &WinMailBody::_requestPass);
    connect(&MailViewCover::instance(), &MailViewCover::changed, this, &WinMailBody::_requestPass);
    (void)_create(this, m_channel, m_id, m_dark);
}

// Dispose is sent whether or not create ever succeeded.
WinMailBody::~WinMailBody()
{
    bodies().remove(m_id);
    m_channel.send(QStringLiteral("dispose"), withId(m_id));
}

// Near-black for dark and white otherwise; paintEvent fills the widget with it.
QColor WinMailBody::background(bool dark)
{
    return dark ? QColor(0x12, 0x12, 0x12) : QColor(Qt::white);
}

// Static and given a QPointer so the coroutine can outlive the widget: after the await it checks
// self and ends quietly if the widget is gone. The channel is taken by value for the same reason.
// Either exception kind becomes error text, and created() is emitted on both the success and the
// failure path.
QCoro::Task<> WinMailBody::_create(QPointer<WinMailBody> self, MethodChannel channel, int id,
                                   bool dark)
{
    QVariantMap args = withId(id);
    args.insert(QStringLiteral("dark"), dark);
    QString error;
    try {
        co_await channel.invoke(QStringLiteral("create"), args);
    } catch (const ChannelError &e) {
        // A channel error with an empty message falls back to its code.
        error = e.message.isEmpty() ? e.code : e.message;
    } catch (const ChannelMissing &e) {
        error = e.description();
    }
    if (!self)
        co_return;
    // Failure leaves m_ready false and sets m_error, which stops _requestPass and _pass from ever
    // sending to a view that does not exist.
    if (!error.isEmpty()) {
        self->_failed(error);
        Q_EMIT self->created();
        co_return;
    }
    self->m_ready = true;
    // The theme may have changed while the view was being made.
    if (self->m_dark != dark) {
        QVariantMap darkArgs = withId(id);
        darkArgs.insert(QStringLiteral("dark"), self->m_dark);
        channel.send(QStringLiteral("dark"), darkArgs);
    }
    // setDocument only stores values while the view is not ready, so whatever HTML was set before
    // create answered is sent here.
    self->_load();
    self->_requestPass();
    Q_EMIT self->created();
}

// The editor fills the widget with no margins and shows the HTML as text; setDocument keeps that
// text current.
void WinMailBody::_failed(const QString &error)
{
    m_error = error;
    m_fallback = new QPlainTextEdit(this);
    m_fallback->setReadOnly(true);
    m_fallback->setFrameShape(QFrame::NoFrame);
    m_fallback->document()->setDocumentMargin(16);
    m_fallback->setPlainText(plainText(m_html));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_fallback);
    m_fallback->show();
}

QCoro::Task<QVariant> WinMailBody::_incoming(QString method, QVariant args)
{
    if (method != QLatin1String("link"))
        channelNotImplemented(QString::fromLatin1(kChannel), method);
    const QVariantMap map = args.toMap();
    const int id = static_cast<int>(channelInt(map.value(QStringLiteral("id"))));
    const QUrl url(map.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    WinMailBody *body = bodies().value(id);
    if (body && url.isValid() && !url.scheme().isEmpty() && body->m_linkHandler)
        body->m_linkHandler(url);
    co_return QVariant();
}

// Returns early when both the HTML and the image flag are unchanged, so repeated calls do not
// reload the view. Before the view is ready the values are only stored.
void WinMailBody::setDocument(const QString &html, bool imagesAllowed)
{
    if (html == m_html && imagesAllowed == m_imagesAllowed)
        return;
    m_html = html;
    m_imagesAllowed = imagesAllowed;
    if (m_fallback)
        m_fallback->setPlainText(plainText(m_html));
    if (m_ready)
        _load();
}

// Repaints the placeholder at once. The host hears of the change only once ready; before then,
// _create sends the current value if it differs from the one create was made with.
void WinMailBody::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    update();
    if (!m_ready)
        return;
    QVariantMap args = withId(m_id);
    args.insert(QStringLiteral("dark"), dark);
    m_channel.send(QStringLiteral("dark"), args);
}

// Held as QPointer, so a hole widget deleted later reads as null and _holeList skips it.
void WinMailBody::setHoles(const QList<QWidget *> &holes)
{
    m_holes.clear();
    for (QWidget *w : holes)
        m_holes.append(w);
    _requestPass();
}

void WinMailBody::_load()
{
    // Always the text itself: the host serves large documents from memory, so no copy of the
    // mail is ever written to disk.
    QVariantMap args = withId(m_id);
    args.insert(QStringLiteral("html"), m_html);
    args.insert(QStringLiteral("images"), m_imagesAllowed);
    m_channel.send(QStringLiteral("load"), args);
}

// Any exception from the request gives an empty array, the same result as having no view.
QCoro::Task<QByteArray> WinMailBody::snapshot()
{
    if (!m_ready)
        co_return QByteArray();
    try {
        const QVariant reply = co_await m_channel.invoke(QStringLiteral("snapshot"), withId(m_id));
        co_return reply.toByteArray();
    } catch (const std::exception &) {
        co_return QByteArray();
    }
}

void WinMailBody::paintEvent(QPaintEvent *)
{
    // When the fallback is shown, the editor covers the widget and nothing is painted here.
    if (m_fallback)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), background(m_dark));
    // A pass is requested on every paint.
    _requestPass();
}

void WinMailBody::resizeEvent(QResizeEvent *)
{
    _requestPass();
}
void WinMailBody::moveEvent(QMoveEvent *)
{
    _requestPass();
}
void WinMailBody::showEvent(QShowEvent *)
{
    _requestPass();
}
void WinMailBody::hideEvent(QHideEvent *)
{
    _requestPass();
}

// While one pass is pending, further requests return at once, so a burst of resize, move and paint
// events produces a single _pass. Nothing is scheduled before the view exists or after it failed.
void WinMailBody::_requestPass()
{
    if (m_scheduled || !m_ready || !m_error.isEmpty())
        return;
    m_scheduled = true;
    // After the current frame: the layout has settled by then.
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        _pass();
    });
}

// The view may show only when the shell is visible, nothing covers the mail view, both this widget
// and its window are visible, the window is not minimised, and the widget has a non-zero size.
bool WinMailBody::_mayShow() const
{
    const QWidget *top = window();
    return WinShell::instance().visible() && !MailViewCover::instance().covered() && isVisible()
        && top->isVisible() && !top->isMinimized() && width() > 0 && height() > 0;
}

// Boxes are in device pixels relative to this widget's top-left, padded by 6 logical pixels on
// each side, with corner radius 22. At ratio 2, a 100x30 hole 40,10 from the view's corner gives
// l=(40-6)*2=68, t=8, w=(100+12)*2=224, h=84, r=44. Hidden or deleted holes are left out.
QVariantList WinMailBody::_holeList() const
{
    QVariantList list;
    const double ratio = devicePixelRatioF();
    const QPoint viewTopLeft = mapTo(window(), QPoint(0, 0));
    for (const QPointer<QWidget> &hole : m_holes) {
        if (!hole || !hole->isVisible())
            continue;
        const QPoint at = hole->mapTo(window(), QPoint(0, 0));
        QVariantMap box;
        box.insert(QStringLiteral("l"), roundPx((at.x() - viewTopLeft.x() - 6) * ratio));
        box.insert(QStringLiteral("t"), roundPx((at.y() - viewTopLeft.y() - 6) * ratio));
        box.insert(QStringLiteral("w"), roundPx((hole->width() + 12) * ratio));
        box.insert(QStringLiteral("h"), roundPx((hole->height() + 12) * ratio));
        box.insert(QStringLiteral("r"), roundPx(22 * ratio));
        list.append(box);
    }
    return list;
}

// Each part is sent only when it differs from the last one sent: bounds compared as a rect, holes
// as their compact JSON text, visibility as a bool. The empty optionals make the first visible
// pass send bounds and the first pass send visibility.
void WinMailBody::_pass()
{
    if (!m_ready || !m_error.isEmpty())
        return;
    // Bounds and holes are skipped while hidden, but visibility is still checked below, so the
    // host learns of the hiding.
    if (isVisible()) {
        const double ratio = devicePixelRatioF();
        const QPoint at = mapTo(window(), QPoint(0, 0));
        // Window-relative position in device pixels; for example x 10 at ratio 1.5 gives 15.
        const QRect bounds(roundPx(at.x() * ratio), roundPx(at.y() * ratio),
                           roundPx(width() * ratio), roundPx(height() * ratio));
        if (bounds != m_lastBounds) {
            m_lastBounds = bounds;
            QVariantMap args = withId(m_id);
            args.insert(QStringLiteral("l"), bounds.x());
            args.insert(QStringLiteral("t"), bounds.y());
            args.insert(QStringLiteral("w"), bounds.width());
            args.insert(QStringLiteral("h"), bounds.height());
            m_channel.send(QStringLiteral("bounds"), args);
        }
        const QVariantList holes = _holeList();
        // Comparing the serialised list catches a change in the count or in any field of any box.
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromVariantList(holes)).toJson(QJsonDocument::Compact));
        if (text != m_lastHoles) {
            m_lastHoles = text;
            QVariantMap args = withId(m_id);
            args.insert(QStringLiteral("holes"), holes);
            m_channel.send(QStringLiteral("holes"), args);
        }
    }
    const bool show = _mayShow();
    if (m_shown == show)
        return;
    m_shown = show;
    QVariantMap args = withId(m_id);
    args.insert(QStringLiteral("visible"), show);
    m_channel.send(QStringLiteral("visible"), args);
}
