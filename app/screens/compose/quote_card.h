#pragma once

#include "content/mail_quote.h"

#include <QFrame>

class QLabel;
class QPushButton;

// The quoted message under the body of a reply or forward: a bordered card with its first line
// (forwarded, or quoted from whom), the quote's text collapsed to 8 lines, a button that shows
// or collapses the whole of it and one that removes the quote from the mail.
class QuoteCard : public QFrame
{
    Q_OBJECT
public:
    explicit QuoteCard(QWidget *parent = nullptr);

    void setQuote(const MailQuote &quote, bool expanded);
    QString shownText() const;

Q_SIGNALS:
    void expandToggled();
    void removeRequested();

private:
    QLabel *m_title;
    QLabel *m_text;
    QPushButton *m_expand;
    QPushButton *m_remove;
};
