/*
 * Builds the strip that offers a newer build, a rounded box coloured from the current theme with
 * an icon, two labels and the Later and Download buttons, and keeps it in step with AppUpdate.
 * refresh sets visibility and texts from the current offer; it runs once at construction and again
 * on every offerChanged. A Download click asks AppUpdate::downloadUrl for the offer's address and
 * passes it to openUrl, which tests can replace.
 */
#include "screens/update_banner.h"

#include "core/app_update.h"
#include "core/l10n.h"
#include "screens/theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateBanner::UpdateBanner(QWidget *parent, AppUpdate *update)
    : QWidget(parent), m_update(update ? *update : AppUpdate::instance())
{
    const L l = L::system();
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    setObjectName(QStringLiteral("updateBanner"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 4, 12, 4);
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("updateBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    const ColorScheme &c = Theme::instance().scheme();
    // The colours are read from the scheme once, here; nothing in this class reapplies them when
    // the theme changes.
    box->setStyleSheet(QStringLiteral("#updateBox { background: %1; border-radius: 8px; }"
                                      " #updateBox QLabel { color: %2; }")
                           .arg(c.primaryContainer.name(), c.onPrimaryContainer.name()));
    outer->addWidget(box);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 6, 6);
    auto *icon = new QLabel(QStringLiteral("⟳"), box);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(22);
    icon->setFont(iconFont);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    m_available = new QLabel(box);
    // Plain text, so version labels are shown literally and never parsed as markup.
    m_available->setTextFormat(Qt::PlainText);
    QFont bold = m_available->font();
    bold.setBold(true);
    m_available->setFont(bold);
    m_current = new QLabel(box);
    m_current->setTextFormat(Qt::PlainText);
    texts->addWidget(m_available);
    texts->addWidget(m_current);
    row->addLayout(texts, 1);
    m_later = new QPushButton(l.t(QStringLiteral("update_later")), box);
    m_later->setObjectName(QStringLiteral("updateLater"));
    m_later->setFlat(true);
    m_download = new QPushButton(l.t(QStringLiteral("update_download")), box);
    m_download->setObjectName(QStringLiteral("updateDownload"));
    row->addWidget(m_later);
    row->addWidget(m_download);

    // The banner does not hide itself here; it disappears only when a later offerChanged makes
    // refresh find no offer.
    connect(m_later, &QPushButton::clicked, this, [this] { m_update.skip(); });
    connect(m_download, &QPushButton::clicked, this, [this] {
        // The offer is read again at click time, so a click after the offer changed acts on the
        // current one.
        const std::optional<QJsonObject> offer = m_update.offer();
        if (!offer)
            return;
        // Only a secure web page: a record naming a file, a program or a plain http address
        // opens nothing.
        if (const std::optional<QUrl> url = AppUpdate::downloadUrl(*offer)) {
            openUrl(*url);
        }
    });
    connect(&m_update, &AppUpdate::offerChanged, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh()
{
    const std::optional<QJsonObject> offer = m_update.offer();
    // With no offer the banner is hidden and the labels keep their previous text.
    setVisible(offer.has_value());
    if (!offer)
        return;
    const L l = L::system();
    m_available->setText(l.t(QStringLiteral("update_available"),
                             {{QStringLiteral("v"), AppUpdate::recordLabel(*offer)}}));
    m_current->setText(
        l.t(QStringLiteral("update_current"), {{QStringLiteral("v"), m_update.label()}}));
    // Both buttons carry the available-build text as their accessible description.
    m_download->setAccessibleDescription(m_available->text());
    m_later->setAccessibleDescription(m_available->text());
    // Download is disabled under the same check the click handler makes, so an offer without an
    // accepted address cannot be clicked.
    m_download->setEnabled(AppUpdate::downloadUrl(*offer).has_value());
}
