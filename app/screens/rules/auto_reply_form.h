#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The auto-reply of one account as a form. A locked auto-reply is only a sentence: the
// mailbox's own service must be used, or the administrator disabled delivery. Otherwise the
// switch saves at once; the fields are saved by the button. Saving "on" with no text shows a
// message and saves nothing.
class AutoReplyForm : public QWidget
{
    Q_OBJECT
public:
    // Saves the body, and to the other accounts too when `toOthers`; true when it was saved.
    using Save = std::function<QCoro::Task<bool>(QJsonObject body, bool toOthers)>;

    struct State
    {
        bool enabled = false; // as saved
        QString subject;
        QString text;
        int days = 1;
        bool keepCopy = true;
        bool toOthers = false;
        bool saving = false;
    };

    static constexpr int kMessageMs = 4000;
    static constexpr int kMaxText = 4000;

    AutoReplyForm(const QJsonObject &autoReply, bool offerAll, Save onSave,
                  QWidget *parent = nullptr);

    const State &state() const { return m_state; }
    // The body that saving with `enabled` sends.
    QJsonObject body(bool enabled) const;
    // Saves the fields with the switch at `enabled`.
    QCoro::Task<> save(bool enabled);

private:
    void refresh();
    void notice(const QString &text);

    State m_state;
    Save m_save;
    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_subject = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QComboBox *m_days = nullptr;
    QCheckBox *m_keep = nullptr;
    QLabel *m_keepHint = nullptr;
    QCheckBox *m_toOthers = nullptr;
    QPushButton *m_saveButton = nullptr;
};
