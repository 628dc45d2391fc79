#pragma once

#include "desktop/picker_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class Api;
class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// Everything the drafting sheet shows.
struct DraftSheetState
{
    QString prompt;
    QString tone = QStringLiteral("neutral");
    bool busy = false;
    std::optional<QString> result; // none until a draft arrives
    QString error;
};

// Writing with the assistant: the person says in a few words what the message should say, picks
// a tone, and gets a draft to insert; or has their own text improved. `folder` and `id` name
// the message replied to (empty for a new one).
class DraftSheet : public QWidget
{
    Q_OBJECT
public:
    DraftSheet(std::shared_ptr<Api> api, QString ownText, QString folder, QString id,
               PickerDone done, QWidget *parent = nullptr);

    const DraftSheetState &state() const { return m_state; }
    // Asks for a draft: from the prompt, or (`improve`) of the own text.
    QCoro::Task<> run(bool improve);

private:
    void refresh();

    std::shared_ptr<Api> m_api;
    QString m_own;
    QString m_folder;
    QString m_id;
    PickerDone m_done;
    DraftSheetState m_state;

    QPlainTextEdit *m_prompt = nullptr;
    QButtonGroup *m_tones = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_write = nullptr;
    QPushButton *m_improve = nullptr;
    QPushButton *m_again = nullptr;
    QPushButton *m_insert = nullptr;
    QProgressBar *m_ring = nullptr;
};

// Shows the sheet over the window of `context`; the draft to insert, or none when closed.
QCoro::Task<std::optional<QString>> showDraftSheet(QWidget *context, std::shared_ptr<Api> api,
                                                   QString ownText, QString folder, QString id);
