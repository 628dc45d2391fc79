/*
 * Serves the runner end of the mail view channel. Each call names a view id, and MailViewHost
 * keeps that view's state in m_views. Creating a view builds a MailWebView with a MailViewPage on
 * the shared profile, which is made on first use. Loading stores the HTML in the profile's
 * document handler under a fresh URL of the mail scheme and navigates to it. Navigations and
 * new-window requests come back through _navigation and _link, which forward clicked links to the
 * application as "link" messages. Geometry arrives in physical pixels and is converted to logical
 * ones. MailViewFocusGuard keeps the keyboard out of the views.
 */
#include "mail_view_host.h"

#include "mail_view_log.h"
#include "mail_view_page.h"
#include "mail_view_profile.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QVariantMap>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <limits>

namespace {

// Whatever channelInt yields is clamped into the 32-bit range rather than wrapped, e.g. 5000000000
// becomes 2147483647.
int int32(const QVariant &value)
{
    const qint64 v = channelInt(value);
    return static_cast<int>(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(),
                                               std::numeric_limits<qint32>::max()));
}

// Only a real boolean true counts; the string "true" or the number 1 give false.
bool flag(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// A non-string gives an empty string, which _load treats as absent.
QString text(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The failure code of a view that cannot be made, in the form the application shows.
const QString kFailed = QStringLiteral("0x80004005");

// A web view whose context menu offers copying only.
class MailWebView : public QWebEngineView
{
public:
    using QWebEngineView::QWebEngineView;

protected:
    // The base menu is never built. Copy appears only with a selection, Copy Link only over a
    // valid link, and with neither no menu opens at all.
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu menu(this);
        QWebEngineContextMenuRequest *request = lastContextMenuRequest();
        if (request && !request->selectedText().isEmpty())
            menu.addAction(pageAction(QWebEnginePage::Copy));
        if (request && request->linkUrl().isValid())
            menu.addAction(pageAction(QWebEnginePage::CopyLinkToClipboard));
        if (!menu.isEmpty())
            menu.exec(event->globalPos());
    }
};

// Walks up the parents, so any widget at or below a MailWebView counts as inside it.
bool insideMailView(const QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (dynamic_cast<const MailWebView *>(w))
            return true;
    return false;
}

// A mail view must not take the keyboard from the list the person reads with. The first view of
// a window makes Qt re-create the window's native surface for OpenGL, which takes the window's
// activation and focus away (a window manager may or may not give them back); and the web engine
// may focus its page on its own. So: after a re-creation the window is activated again with the
// focus where it was, and a focus that lands in a view other than by a click or Tab goes back.
class MailViewFocusGuard : public QObject
{
public:
    MailViewFocusGuard(QWidget *window, QObject *parent) : QObject(parent), m_window(window)
    {
        // Remembers the last widget that took focus outside every mail view; that is where focus
        // is handed back.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && !insideMailView(now))
                m_last = now;
        });
        // The filter sits on the application, so it sees the window's WinIdChange and FocusIn
        // events of every widget, including those inside the views.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WinIdChange && watched == m_window && m_window->isVisible()) {
            // The window's surface was made anew under the person: give back what they had
            // once the new one is on screen.
            QTimer::singleShot(100, m_window, [window = m_window, back = m_last] {
                // The QPointer copies read null if the window or widget is deleted during the 100
                // ms. If some window is already active again, nothing is done.
                if (!window || !window->isVisible() || QApplication::activeWindow())
                    return;
                window->activateWindow();
                if (back && back->isVisible())
                    back->setFocus(Qt::OtherFocusReason);
            });
        }
        if (event->type() != QEvent::FocusIn)
            return false;
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        auto *widget = qobject_cast<QWidget *>(watched);
        // Clicks and Tab keep their focus in the view. Focus is also left alone when no outside
        // widget has been recorded yet.
        if (!widget || !insideMailView(widget) || reason == Qt::MouseFocusReason
            || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || !m_last)
            return false;
        // Deferred with a zero timer so the current focus change completes first. The event itself
        // still passes, since false is returned. With m_last as context, the timer is dropped if
        // that widget dies.
        QTimer::singleShot(0, m_last, [back = m_last] {
            if (back && back->isVisible())
                back->setFocus(Qt::OtherFocusReason);
        });
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_last;
};

} // namespace

MailViewHost::MailViewHost(QWidget *window, QObject *parent)
    : QObject(parent),
      m_window(window),
      m_channel(QString::fromLatin1(kChannel), MethodChannel::End::Runner)
{
    // The guard is a child of the host and lives as long as it does.
    new MailViewFocusGuard(window, this);
    m_channel.setHandler([this](QString method, QVariant args) {
        return _handle(std::move(method), std::move(args));
    });
}

MailViewHost::~MailViewHost()
{
    // Clearing the handler first means no channel call can reach a host that is being destroyed.
    // Deleting each widget also deletes its page and filter.
    m_channel.setHandler({});
    // Pages go before the profile they belong to.
    for (auto &[id, view] : m_views)
        delete view.widget.data();
    m_views.clear();
    delete m_profile;
}

// m_documents is found as the handler that MailViewProfile::create installs as a child of the
// profile. Every view is set up through profile(), so any view that has loaded a document has a
// non-null m_documents.
QWebEngineProfile *MailViewHost::profile()
{
    if (!m_profile) {
        m_profile = MailViewProfile::create(this);
        m_documents = m_profile->findChild<MailDocumentHandler *>();
    }
    return m_profile;
}

QWebEngineView *MailViewHost::view(int id) const
{
    const auto it = m_views.find(id);
    return it == m_views.end() ? nullptr : it->second.widget.data();
}

// Non-map arguments are rejected. For every method but create and dispose, an unknown id or an
// already deleted widget is answered with an empty result instead of an error.
QCoro::Task<QVariant> MailViewHost::_handle(QString method, QVariant args)
{
    if (args.typeId() != QMetaType::QVariantMap)
        throw ChannelError(QStringLiteral("args"), QStringLiteral("map expected"));
    const QVariantMap map = args.toMap();
    const int id = int32(map.value(QStringLiteral("id")));
    if (method == QLatin1String("create"))
        co_return _create(id, map);
    if (method == QLatin1String("dispose")) {
        _dispose(id);
        co_return QVariant();
    }
    const auto it = m_views.find(id);
    if (it == m_views.end() || !it->second.widget)
        co_return QVariant();
    View &view = it->second;
    if (method == QLatin1String("load")) {
        _load(id, view, map);
    } else if (method == QLatin1String("bounds")) {
        // Bounds are in physical pixels of the window; _place divides them by the device pixel
        // ratio.
        const int l = int32(map.value(QStringLiteral("l")));
        const int t = int32(map.value(QStringLiteral("t")));
        const int w = int32(map.value(QStringLiteral("w")));
        const int h = int32(map.value(QStringLiteral("h")));
        view.bounds = QRect(l, t, w, h);
        _place(id, view);
    } else if (method == QLatin1String("visible")) {
        view.visible = flag(map.value(QStringLiteral("visible")));
        _place(id, view);
    } else if (method == QLatin1String("holes")) {
        view.holes.clear();
        for (const QVariant &entry : map.value(QStringLiteral("holes")).toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap hole = entry.toMap();
            const int l = int32(hole.value(QStringLiteral("l")));
            const int t = int32(hole.value(QStringLiteral("t")));
            // Stored with exclusive right and bottom edges, e.g. l=10, w=20 gives left 10, right
            // 30.
            view.holes.append({l, t, l + int32(hole.value(QStringLiteral("w"))),
                               t + int32(hole.value(QStringLiteral("h"))),
                               int32(hole.value(QStringLiteral("r")))});
        }
        _applyHoles(view);
    } else if (method == QLatin1String("dark")) {
        view.dark = flag(map.value(QStringLiteral("dark")));
        _applyDark(view);
    } else if (method == QLatin1String("snapshot")) {
        const QByteArray png = _snapshot(view);
        // A failed snapshot is answered as a null value, not an empty byte array.
        co_return png.isEmpty() ? QVariant() : QVariant(png);
    } else {
        channelNotImplemented(QString::fromLatin1(kChannel), method);
    }
    co_return QVariant();
}

QVariant MailViewHost::_create(int id, const QVariantMap &args)
{
    MailViewLog::write(QStringLiteral("create %1").arg(id));
    _dispose(id); // the application never reuses an id; a second create replaces the first
    // With the window gone, no entry is added to m_views and the caller gets the failure code.
    if (!m_window) {
        MailViewLog::write(QStringLiteral("controller failed ") + kFailed);
        throw ChannelError(QStringLiteral("webview2"), kFailed);
    }
    // A fresh View starts hidden with empty bounds; it appears only once "bounds" and "visible"
    // give it a positive size.
    View &view = m_views[id];
    view.dark = flag(args.value(QStringLiteral("dark")));
    _setUp(id, view);
    return QVariant();
}

void MailViewHost::_setUp(int id, View &view)
{
    // The widget is a child of the window and stays hidden until _place shows it. Drops are
    // refused, so dragged files or links cannot start a navigation.
    auto *widget = new MailWebView(m_window);
    widget->setAttribute(Qt::WA_DontShowOnScreen, false);
    widget->setAcceptDrops(false);
    widget->hide();
    // The page is owned by the widget. The navigation callback captures the id, not the View, so a
    // disposed view is found missing instead of used.
    auto *page = new MailViewPage(
        profile(),
        [this, id](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
            return _navigation(id, url, type, isMainFrame);
        },
        widget);
    // Owned by the widget, so disposing the view deletes it too.
    view.filter = new MailRequestFilter(widget);
    page->setUrlRequestInterceptor(view.filter);
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this, id](QWebEngineNewWindowRequest &request) {
                // Never opens: a link that asks for a new window goes to the application.
                if (request.isUserInitiated())
                    _link(id, request.requestedUrl());
            });
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, id](const QWebEngineLoadingInfo &info) {
                // Only the document's own load counts; refused navigations end as loads of their
                // own.
                const auto it = m_views.find(id);
                // Loads of other URLs are ignored, including blank pages and loads left over from
                // an earlier document.
                if (it == m_views.end() || it->second.document.isEmpty()
                    || info.url() != it->second.document)
                    return;
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                    Q_EMIT loaded(id, true);
                else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                    Q_EMIT loaded(id, false);
            });
    // Every permission a page asks for (camera, location and the like) is denied.
    connect(page, &QWebEnginePage::featurePermissionRequested, page,
            [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    widget->setPage(page);
    view.widget = widget;
    // The background and placement are applied after the page is set, since both need view.widget.
    _applyDark(view);
    _place(id, view);
}

void MailViewHost::_load(int id, View &view, const QVariantMap &args)
{
    const QString url = text(args.value(QStringLiteral("url")));
    const QByteArray html = text(args.value(QStringLiteral("html"))).toUtf8();
    MailViewLog::write(QStringLiteral("load %1 bytes").arg(html.size())
                       + (url.isEmpty() ? QString() : QStringLiteral(" as file")));
    // The previous document is dropped from the handler before anything else, so its HTML is not
    // kept after a reload or refusal.
    if (!view.document.isEmpty())
        m_documents->remove(view.document);
    view.document.clear();
    if (!url.isEmpty()) {
        // Documents come as text only: a file: or remote address is never loaded.
        MailViewLog::write(QStringLiteral("url refused"));
        view.loading = false;
        view.filter->setDocument({}, false);
        view.widget->page()->setHtml(QString());
        return;
    }
    // Served from memory whatever its size: no temporary copy, and no 2 MB limit of data: URLs.
    view.document = QUrl(QStringLiteral("%1:%2/%3")
                             .arg(QLatin1String(MailViewProfile::kScheme))
                             .arg(id)
                             .arg(++view.loads));
    m_documents->put(view.document, html);
    // The filter now lets through only this document, plus remote images when "images" is true.
    view.filter->setDocument(view.document, flag(args.value(QStringLiteral("images"))));
    // Lets exactly one main-frame navigation, to this URL, pass _navigation.
    view.loading = true;
    view.widget->page()->load(view.document);
}

bool MailViewHost::_navigation(int id, const QUrl &url, int type, bool isMainFrame)
{
    const auto it = m_views.find(id);
    if (it == m_views.end())
        return true;
    View &view = it->second;
    // The expected load is accepted once; loading is then cleared, so later navigations, even to
    // the same URL, are refused.
    if (view.loading && isMainFrame && url == view.document) {
        view.loading = false;
        return true;
    }
    // Clicked links are handed to the application; every other navigation, such as redirects or
    // form posts, is simply refused.
    if (type == QWebEnginePage::NavigationTypeLinkClicked)
        _link(id, url);
    return false;
}

void MailViewHost::_link(int id, const QUrl &url)
{
    if (url.isEmpty())
        return;
    const QString scheme = url.scheme().toLower();
    // Addresses that would point back into the view or run script are dropped. Others, such as
    // https or mailto, are sent in encoded form.
    if (scheme == QLatin1String("data") || scheme == QLatin1String("about")
        || scheme == QLatin1String("file") || scheme == QLatin1String(MailViewProfile::kScheme)
        || scheme == QLatin1String("javascript"))
        return;
    QVariantMap args;
    args.insert(QStringLiteral("id"), id);
    args.insert(QStringLiteral("url"), QString::fromUtf8(url.toEncoded()));
    m_channel.send(QStringLiteral("link"), args);
}

void MailViewHost::_place(int id, View &view)
{
    if (!view.widget || !m_window)
        return;
    const QRect &b = view.bounds;
    // Zero or negative width or height hides the view even when it is marked visible.
    const bool shown = view.visible && b.width() > 0 && b.height() > 0;
    const double ratio = m_window->devicePixelRatioF();
    // E.g. bounds 200,100 400x300 at ratio 2 give geometry 100,50 200x150.
    view.widget->setGeometry(QRect(qRound(b.x() / ratio), qRound(b.y() / ratio),
                                   qRound(b.width() / ratio), qRound(b.height() / ratio)));
    if (shown) {
        // Raised so it stays above sibling widgets. Holes are reapplied because the mask starts
        // from the current bounds size.
        view.widget->raise();
        view.widget->show();
        _applyHoles(view);
    } else {
        view.widget->hide();
    }
    MailViewLog::write(QStringLiteral("bounds %1,%2 %3x%4 visible=%5 shown=%6")
                           .arg(b.x())
                           .arg(b.y())
                           .arg(b.width())
                           .arg(b.height())
                           .arg(view.visible ? 1 : 0)
                           .arg(shown ? 1 : 0));
}

void MailViewHost::_applyHoles(View &view)
{
    if (!view.widget || !m_window)
        return;
    if (view.holes.isEmpty()) {
        view.widget->clearMask();
        return;
    }
    const double ratio = m_window->devicePixelRatioF();
    // The mask starts as the whole view, in physical pixels and view-local coordinates; each hole
    // is cut out of it.
    QRegion region(QRect(0, 0, view.bounds.width(), view.bounds.height()));
    for (const Hole &h : view.holes) {
        if (h.radius <= 0) {
            // With exclusive edges, the corner points right-1 and bottom-1 cover exactly the
            // hole's width and height.
            region -= QRegion(QRect(QPoint(h.left, h.top), QPoint(h.right - 1, h.bottom - 1)));
        } else {
            QPainterPath path;
            path.addRoundedRect(QRectF(h.left, h.top, h.right + 1 - h.left, h.bottom + 1 - h.top),
                                h.radius, h.radius);
            region -= QRegion(path.toFillPolygon().toPolygon());
        }
    }
    // The region is in physical pixels; the widget works in logical ones.
    if (ratio != 1.0) {
        QRegion scaled;
        // Each rectangle of the region is scaled on its own, e.g. 100,40 60x20 at ratio 2 becomes
        // 50,20 30x10.
        for (const QRect &r : region)
            scaled += QRect(qRound(r.x() / ratio), qRound(r.y() / ratio), qRound(r.width() / ratio),
                            qRound(r.height() / ratio));
        region = scaled;
    }
    view.widget->setMask(region);
}

void MailViewHost::_applyDark(View &view)
{
    // The colour shown before and between documents.
    if (view.widget)
        view.widget->page()->setBackgroundColor(view.dark ? QColor(0x12, 0x12, 0x12)
                                                          : QColor(Qt::white));
}

// Returns empty bytes when there is no widget, its size is empty, grabbing yields nothing or PNG
// encoding fails.
QByteArray MailViewHost::_snapshot(View &view)
{
    if (!view.widget || view.widget->size().isEmpty())
        return {};
    const QPixmap picture = view.widget->grab();
    if (picture.isNull())
        return {};
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!picture.save(&out, "PNG"))
        return {};
    return png;
}

// An unknown id does nothing. The document is removed from the handler, and deleting the widget
// takes its page and filter with it.
void MailViewHost::_dispose(int id)
{
    const auto it = m_views.find(id);
    if (it == m_views.end())
        return;
    if (!it->second.document.isEmpty())
        m_documents->remove(it->second.document);
    delete it->second.widget.data();
    m_views.erase(it);
}
