#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QScrollArea>
#include <QStringList>

class QAction;
class QMenu;
class QTextEdit;
class QToolButton;

// The formatting controls of one rich-text editor, in a row 48 pixels high that scrolls
// sideways when the window is narrow: bold, italic, underline, text colour | bulleted list,
// numbered list, quote | link, clear formatting, more (strikethrough and text size). Every
// control shows whether its attribute is on at the selection, is named for screen readers and
// is reached with Tab. Attributes are written as delta values (DeltaBridge): over the selection,
// or, with none, for the text typed next (line attributes: on the caret's line).
class FormatBar : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    // The text colours offered, in order.
    static const QStringList &palette();

    explicit FormatBar(QTextEdit *editor, QWidget *parent = nullptr);

    // The link dialog for the editor's selection (also the editor's link shortcut).
    QCoro::Task<> link();

    // The style at the editor's selection, as the controls show it.
    QJsonObject style() const { return m_style; }

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    // The link dialog closed and its answer, if any, is in the document.
    void linkFinished();

protected:
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *addButton(const QString &key, bool checkable);
    void addSeparator();
    void buildColourMenu();
    void buildMoreMenu();
    void paintIcons();
    void restyle();
    void apply(const QString &key, const QJsonValue &value);
    void toggle(const QString &key, const QJsonValue &value);
    void clear();

    QTextEdit *m_editor;
    QWidget *m_row;
    QHash<QString, QToolButton *> m_buttons;
    QMenu *m_colours = nullptr;
    QMenu *m_more = nullptr;
    QAction *m_strike = nullptr;
    QHash<QString, QAction *> m_sizes;
    QJsonObject m_style;
};
