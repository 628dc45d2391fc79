/*
 * Two plain screens. The first is a centred label that names the screen at 1.6 times the font size
 * and also uses the name as its object name. The second is a large lock over the localized
 * keychain_wait text, held in the vertical middle by stretches above and below.
 */
#include "screens/placeholder_screen.h"

#include "core/l10n.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(const QString &name, QWidget *parent) : QWidget(parent)
{
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(name, this);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    label->setFont(font);
    layout->addWidget(label);
}

KeychainWaitScreen::KeychainWaitScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("KeychainWait"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *icon = new QLabel(QStringLiteral("\U0001F512"), this);
    icon->setAlignment(Qt::AlignCenter);
    QFont big = icon->font();
    big.setPointSizeF(big.pointSizeF() * 3);
    icon->setFont(big);
    auto *text = new QLabel(L::system().t(QStringLiteral("keychain_wait")), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(icon);
    layout->addWidget(text);
    layout->addStretch();
}
