#pragma once

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>

#include <optional>

class QMenu;
class QWidget;

// One row of a pop-up menu; an entry without a value is a separator.
struct MenuEntry
{
    QVariant value;
    QString label;
    QIcon icon;
    QString shortcut; // the shortcut's label, shown at the right
    bool destructive = false;
    bool enabled = true;

    static MenuEntry separator() { return {}; }
    bool isSeparator() const { return !value.isValid(); }
};

// Fills `menu` with `entries` under an optional title row; each action carries its entry's
// value. Separators collapse: never first, never two in a row, never last.
void fillMenu(QMenu *menu, const QList<MenuEntry> &entries, const QString &title = {});

// A pop-up menu at a global position; the chosen entry's value, or none when it was dismissed.
QCoro::Task<std::optional<QVariant>> showMenuAt(QWidget *context, QPoint globalPos,
                                                QList<MenuEntry> entries, QString title = {});
