#pragma once

#include <QTimer>

#include <coroutine>
#include <deque>

// Runs a mailbox's operations one after another: each awaits `acquire()` and holds a Lease
// until it ends, and the next one in line starts only then.
class OpChain
{
public:
    struct Waiter
    {
        OpChain *chain;
        bool await_ready() noexcept
        {
            if (chain->m_busy)
                return false;
            chain->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { chain->m_waiting.push_back(h); }
        void await_resume() noexcept {}
    };

    class Lease
    {
    public:
        explicit Lease(OpChain &chain) : m_chain(chain) {}
        ~Lease() { m_chain.release(); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

    private:
        OpChain &m_chain;
    };

    Waiter acquire() { return Waiter{this}; }
    bool busy() const { return m_busy; }

private:
    void release()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        // The chain stays busy: it passes straight to the next in line, resumed from the
        // event loop rather than from inside the one that just ended.
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};
