#pragma once

#include "mailbox/drawer_walk.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

// The folder pane's dialogs, over the window of `context` and awaited: none when cancelled.

struct NewFolderAnswer
{
    QString name; // trimmed, never empty
    QString parent; // "" for none
};
// "New folder": a name field (Enter creates) and, with at least two choices, where to create it.
QCoro::Task<std::optional<NewFolderAnswer>>
askNewFolder(QWidget *context, QList<FolderChoice> choices, QString preselected);
// "Rename folder": the name field filled in and selected. The trimmed new name.
QCoro::Task<std::optional<QString>> askFolderName(QWidget *context, QString current);
// "Delete folder “name”?", saying where its messages (and sub-folders) go.
QCoro::Task<bool> confirmFolderDelete(QWidget *context, QString shownName, bool hasChildren);
