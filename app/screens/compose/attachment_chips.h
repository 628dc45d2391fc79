#pragma once

#include <QStringList>
#include <QWidget>

class QHBoxLayout;

// The files attached to a message, one chip each with the file's name and a button that
// removes it. The chips wrap onto as many rows as they need.
class AttachmentChips : public QWidget
{
    Q_OBJECT
public:
    explicit AttachmentChips(QWidget *parent = nullptr);

    void setFiles(const QStringList &paths);
    void setRemovable(bool on);

Q_SIGNALS:
    void removeRequested(int index);

private:
    QStringList m_files;
    bool m_removable = true;
};
