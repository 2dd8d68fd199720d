#pragma once
// A value or the error that prevented it: the one result type of the
// platform stand-ins and the code above them. Plain value semantics; any
// thread.
//
//   platform::Result<QByteArray, CipherError> r = aesCtr(data, key, iv);
//   if (!r) log(r.error().description);
//   else use(r.value());
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <typename T, typename E>
class Result {
    static_assert(!std::is_same_v<T, E>, "a result needs distinct value and error types");

public:
    Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : value_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return value_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok() (value) or !ok() (error); anything else throws std::bad_variant_access.
    const T& value() const& { return std::get<0>(value_); }
    T& value() & { return std::get<0>(value_); }
    T&& value() && { return std::get<0>(std::move(value_)); }
    const E& error() const { return std::get<1>(value_); }

    T valueOr(T fallback = T{}) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, E> value_;
};

} // namespace platform
