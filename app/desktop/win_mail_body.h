#pragma once

#include "desktop/method_channel.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;

// Shows one HTML document in a mail view that the runner hosts, exactly where this widget is
// laid out. The view follows the widget's place, hides whenever the widget cannot be seen (its
// page is not on top, the window is hidden or minimised, something covers the mail view), cuts
// holes where floating controls of the page lie over it, and hands clicked links to the link
// handler. Without a host the document is shown as plain text.
class WinMailBody : public QWidget
{
    Q_OBJECT
public:
    explicit WinMailBody(QWidget *parent = nullptr);
    ~WinMailBody() override;

    // The document, and whether its remote images may load (a known sender, the user's choice or
    // the privacy setting). Reloads when either changes.
    void setDocument(const QString &html, bool imagesAllowed = false);
    void setDark(bool dark);
    // Receives clicked links; returns whether it handled the link.
    void setLinkHandler(std::function<bool(const QUrl &)> handler)
    {
        m_linkHandler = std::move(handler);
    }
    // Controls of the same page that float over the view.
    void setHoles(const QList<QWidget *> &holes);

    int viewId() const { return m_id; }
    bool isReady() const { return m_ready; }
    // The text shown instead of the view when none could be made; empty otherwise.
    const QString &error() const { return m_error; }
    // A PNG picture of the view as it is shown now; empty when there is none.
    QCoro::Task<QByteArray> snapshot();

    static constexpr const char *kChannel = "tervan/mailview";
    // The placeholder's colours before a document shows.
    static QColor background(bool dark);

Q_SIGNALS:
    // "create" was answered: the view is ready, or error() says why there is none.
    void created();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<> _create(QPointer<WinMailBody> self, MethodChannel channel, int id,
                                 bool dark);
    static QCoro::Task<QVariant> _incoming(QString method, QVariant args);
    void _failed(const QString &error);
    void _load();
    void _requestPass();
    void _pass();
    bool _mayShow() const;
    QVariantList _holeList() const;

    MethodChannel m_channel;
    int m_id;
    bool m_ready = false;
    QString m_error;
    bool m_scheduled = false;
    std::optional<QRect> m_lastBounds;
    std::optional<bool> m_shown;
    QString m_lastHoles;
    QString m_html;
    bool m_imagesAllowed = false;
    bool m_dark = false;
    std::function<bool(const QUrl &)> m_linkHandler;
    QList<QPointer<QWidget>> m_holes;
    QPlainTextEdit *m_fallback = nullptr;
};
