#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A result that arrives once and that any number of coroutines await: a closing screen, a
// dialog or a menu completes it. The waiters resume from the event loop, never from inside
// the code that completes it; a second completion is ignored, so exactly one result counts.
template<typename T> class Completion
{
    struct State
    {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiting;
    };

public:
    struct Waiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiting.push_back(h); }
        T await_resume() const { return *state->value; }
    };

    // Completes with `value` unless already completed; returns whether this call counted.
    bool complete(T value)
    {
        if (m_state->value)
            return false;
        m_state->value = std::move(value);
        std::vector<std::coroutine_handle<>> waiting = std::move(m_state->waiting);
        for (std::coroutine_handle<> h : waiting)
            QTimer::singleShot(0, QCoreApplication::instance(), [h] { h.resume(); });
        return true;
    }

    bool done() const { return m_state->value.has_value(); }
    const std::optional<T> &value() const { return m_state->value; }
    Waiter wait() const { return Waiter{m_state}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
