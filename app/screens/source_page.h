#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class Api;
class AttachmentPort;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

// A message's raw source as selectable monospaced text (the first 400000 bytes), with Copy
// and "Open as .eml", which writes every byte to the user's own folder and opens it.
class SourcePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr qsizetype kShownBytes = 400000;

    SourcePage(std::shared_ptr<Api> api, QString folder, QString id,
               std::shared_ptr<AttachmentPort> port, QWidget *parent = nullptr);

    const QByteArray &bytes() const { return m_bytes; }
    QString shownText() const;
    // Writes the whole message to "message_<id>.eml" and opens it; the path, empty on failure.
    QString openAsEml();
    void copy();

private:
    QCoro::Task<> load();

    std::shared_ptr<Api> m_api;
    QString m_folder;
    QString m_id;
    std::shared_ptr<AttachmentPort> m_port;
    QByteArray m_bytes;

    QStackedWidget *m_pages = nullptr; // progress, error, text
    QLabel *m_error = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_save = nullptr;
};
