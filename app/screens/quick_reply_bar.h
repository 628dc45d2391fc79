#pragma once

#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QToolButton;

// The quick-reply bar under an embedded message: a field that grows from one to six lines
// (Enter types a new line), Ctrl+Enter sends, Ctrl+Alt+Enter sends later; a send-later button
// and a send button that shows progress while a send runs.
class QuickReplyBar : public QWidget
{
    Q_OBJECT
public:
    explicit QuickReplyBar(QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QString text() const;
    // Sets the text only when it differs, so that the cursor stays where it is.
    void setText(const QString &text);
    void setBusy(bool busy);
    // Sending later is not offered where the account cannot schedule.
    void setLaterOffered(bool offered);

Q_SIGNALS:
    void textEdited(const QString &text);
    void sendRequested(bool later);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitHeight();

    QPlainTextEdit *m_field;
    QToolButton *m_later;
    QToolButton *m_send;
    QProgressBar *m_ring;
};
