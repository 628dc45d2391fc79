#pragma once

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class Api;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

using PairClients = QList<std::shared_ptr<Api>>;
Q_DECLARE_METATYPE(PairClients)

// This computer as the new device: shows a pairing code as a QR code, counts down its life,
// renews it when it runs out, and polls until another device approves it; then closes with the
// approved accounts' clients (a PairClients in the navigator's result).
class PairNewDeviceScreen : public QWidget
{
    Q_OBJECT
public:
    struct State
    {
        bool busy = false;
        bool requested = false; // a first code was asked for
        QString error;
        QString id;
        QString secret;
        QString url;
        int left = 0; // seconds of the code's life
        bool withAddress = false; // the code was requested with an address
        bool polling = false;
        bool closed = false;
    };

    explicit PairNewDeviceScreen(QWidget *parent = nullptr);

    const State &state() const { return m_state; }
    // Starts a pairing with `address` (blank: none); ignored while one is starting.
    QCoro::Task<> start(QString address);
    // The timers' work: a second of the code's life, and one poll.
    void countdownTick();
    QCoro::Task<> pollTick();

    QTimer *pollTimer() const { return m_pollTimer; }
    QTimer *countdownTimer() const { return m_countdown; }
    QLabel *qrLabel() const { return m_qr; }
    QLineEdit *addressField() const { return m_address; }
    // The QR image shown now (null while none is).
    QImage qrImage() const { return m_qrImage; }
    // How many times the screen closed (tests: once at most).
    int closings() const { return m_closings; }
    PairClients result() const { return m_result; }

    static constexpr int kPollMs = 2000;
    static constexpr int kTickMs = 1000;
    static constexpr int kBoxSize = 260;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void stopTimers();
    void finish(const PairClients &clients);

    State m_state;
    QTimer *m_pollTimer;
    QTimer *m_countdown;
    QWidget *m_box;
    QLabel *m_qr;
    QProgressBar *m_progress;
    QLabel *m_left;
    QLineEdit *m_address;
    QPushButton *m_send;
    QLabel *m_pushSent;
    QLabel *m_error;
    QPushButton *m_newCode;
    QImage m_qrImage;
    QString m_qrUrl;
    bool m_shownOnce = false;
    int m_closings = 0;
    PairClients m_result;
};

// The sign-in screen's "Open mailboxes from phone": the pairing screen over `from`, then the
// approved accounts added to the registry (the first ends up current) with their linked
// accounts. True when any account was added.
QCoro::Task<bool> pairFromPhone(QPointer<QWidget> from);
