#pragma once

#include <utility>
#include <variant>

/*  What an engine operation gives back: its value, or why it did not happen.
    The engine speaks in these; only the bridge's command files turn them into
    the protocol's replies and texts. Error is a small struct of the family's
    own (a status enum and whatever the reply's text needs, e.g. the plug-in's
    own message), Value whatever the operation yields.
*/
template <typename Value, typename Error> class Outcome
{
public:
    Outcome (Value v) : state (std::in_place_index<0>, std::move (v)) {}
    Outcome (Error e) : state (std::in_place_index<1>, std::move (e)) {}

    bool ok() const noexcept { return state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    const Value& value() const& { return std::get<0> (state); }
    Value& value() & { return std::get<0> (state); }
    Value&& value() && { return std::get<0> (std::move (state)); }

    const Error& error() const& { return std::get<1> (state); }

private:
    std::variant<Value, Error> state;
};
