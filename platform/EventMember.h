// What every control's event members share: they hold a std::function,
// assigned from any callable, copied, cleared with nullptr and tested alike.
// The call itself is the control's own (Derived's operator()), as each
// control watches itself across a handler in its own way.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

template <typename Derived, typename HandlerType>
class TEventMember {
public:
    using Handler = HandlerType;

    TEventMember() noexcept = default;
    TEventMember(std::nullptr_t) noexcept {}
    // Another event member is copied, not wrapped (it converts to a Handler).
    template <typename F>
        requires(!std::is_base_of_v<TEventMember, std::remove_cvref_t<F>> && std::is_constructible_v<Handler, F>)
    TEventMember(F&& handler) : FHandler(std::forward<F>(handler))
    {
    }
    template <typename F>
        requires(!std::is_base_of_v<TEventMember, std::remove_cvref_t<F>> && std::is_constructible_v<Handler, F>)
    Derived& operator=(F&& handler)
    {
        FHandler = std::forward<F>(handler);
        return static_cast<Derived&>(*this);
    }
    Derived& operator=(std::nullptr_t) noexcept
    {
        FHandler = nullptr;
        return static_cast<Derived&>(*this);
    }

    explicit operator bool() const noexcept { return bool(FHandler); }
    friend bool operator==(const TEventMember& event, std::nullptr_t) noexcept { return !event.FHandler; }
    operator const Handler&() const noexcept { return FHandler; }

protected:
    Handler FHandler;
};
