/*
 * Small helpers for desktop widgets: tooltips that double as accessible text, a centred frame for
 * settings lists, and a test for whether the keyboard focus is in an editable text control.
 */
#include "desktop/desktop_widgets.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

QWidget *tip(const QString &text, QWidget *child)
{
    if (text.isEmpty() || !child)
        return child;
    child->setToolTip(text);
    // A child without an accessible name takes the text as its name; a child that already has a
    // name keeps it and gets the text as its description instead.
    if (child->accessibleName().isEmpty())
        child->setAccessibleName(text);
    else
        child->setAccessibleDescription(text);
    return child;
}

QWidget *settingsFrame(QWidget *list)
{
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("settingsFrame"));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    list->setMaximumWidth(720);
    list->setParent(frame);
    auto *column = new QVBoxLayout;
    column->addWidget(list, 1);
    // Stretch factors 1, 100 and 1 give the column nearly all spare width up to the list's 720
    // limit; beyond that, the two side stretches share the rest equally, which centres the list.
    row->addLayout(column, 100);
    row->addStretch(1);
    return frame;
}

namespace {

bool editable(const QWidget *w)
{
    if (auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return !spin->isReadOnly();
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return false;
}

} // namespace

bool editingText()
{
    // Walks from the focus up through its parents, so a focused child inside an editable control
    // still counts.
    for (const QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (editable(w))
            return true;
    return false;
}
