#pragma once

#include "core/models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The folders a move may go to: every folder but "outgoing" and, when exactly one folder is to
// be left out, that one.
QList<Folder> moveTargets(const QList<Folder> &folders, const QStringList &exclude);

// The "Move to folder" picker over the window of `context`: the targets, each indented by its
// depth, chosen with the pointer or the arrow keys and Enter. The chosen slug, or none.
QCoro::Task<std::optional<QString>> pickMoveTarget(QWidget *context, QList<Folder> folders,
                                                   QStringList exclude);
