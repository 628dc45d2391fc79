#pragma once

#include <QJsonArray>
#include <QTextEdit>

class LinkHighlighter;

// The body editor of rich-text mail. Its document is read and written as a delta (DeltaBridge).
// "- " or "1. " typed at the start of a line starts a bulleted or numbered list, and Enter on an
// empty list item ends the list. Ctrl+Enter never types anything: it asks to send. The link
// shortcut (Ctrl+K) asks for the link dialog. Pasted and dropped content goes through the delta,
// so only formatting that mail carries arrives, and never an image. Links show blue and
// underlined, and quoted lines with a bar, without either being part of the formatting.
class RichEditor : public QTextEdit
{
    Q_OBJECT
public:
    static constexpr int kMinHeight = 260;

    explicit RichEditor(QWidget *parent = nullptr);

    QJsonArray delta() const;
    void setDelta(const QJsonArray &ops);

Q_SIGNALS:
    void sendRequested();
    void linkRequested();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    bool startListFromMarker();
    bool endEmptyListItem();

    LinkHighlighter *m_links;
};
