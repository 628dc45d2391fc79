#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The link dialog's form: an optional field for the text to insert, the link address (focused,
// with the existing link filled in), and Remove link (only for an existing link), Cancel and
// Save. Save is offered only for an address that makes a link.
class LinkDialog : public QWidget
{
    Q_OBJECT
public:
    struct Request
    {
        bool askText = false;
        QString link; // the existing link, empty when there is none
    };
    // What was chosen: an empty `url` removes the link; otherwise `url` is the address as
    // typed (trimmed) and `text` the text field's content.
    struct Result
    {
        QString url;
        QString text;
    };

    // Shows the dialog over the window of `context` without blocking; nothing when it was
    // cancelled or dismissed.
    static QCoro::Task<std::optional<Result>> ask(QWidget *context, Request request);

    // Whether a typed address makes a link once completed with a scheme.
    static bool isValidTarget(const QString &typed);

    LinkDialog(const Request &request, std::function<void(std::optional<Result>)> done,
               QWidget *parent = nullptr);

private:
    void check();

    QLineEdit *m_text = nullptr;
    QLineEdit *m_url;
    QLabel *m_problem;
    QPushButton *m_save;
};
