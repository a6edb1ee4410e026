// Error and Result: how every fallible operation in Tavrilen reports failure.
//
// An Error is one human-readable message built from a chain of causes, outermost first,
// joined by ": " ("nao consegui salvar a configuracao: permission denied"). There are no
// numeric error codes inside the core; a layer adds only what it knows (the action and the
// object) and C-library text goes last, verbatim.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrilen {

class Error {
public:
    explicit Error(std::string root_cause) { chain_.push_back(std::move(root_cause)); }

    /** Adds an outer layer of context: Error{"b"}.wrap("a").message() == "a: b".  [any] */
    [[nodiscard]] Error wrap(std::string context) &&
    {
        chain_.insert(chain_.begin(), std::move(context));
        return std::move(*this);
    }
    [[nodiscard]] Error wrap(std::string context) const&
    {
        Error copy = *this;
        return std::move(copy).wrap(std::move(context));
    }

    /** The whole chain, outermost first, joined by ": ".  [any] */
    [[nodiscard]] std::string message() const;

    /** The innermost cause alone.  [any] */
    [[nodiscard]] const std::string& root_cause() const { return chain_.back(); }

    /** The causes, outermost first.  [any] */
    [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

/** A value or an Error. Constructed implicitly from either.  */
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    /** The value, or `fallback` when this holds an error.  */
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

/** Result of an operation that yields nothing but may fail. Success allocates nothing.  */
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const Error& error() const& { assert(error_); return *error_; }
    Error&& error() && { assert(error_); return std::move(*error_); }

private:
    std::optional<Error> error_;
};

/** The empty success value, for `return ok();` in functions returning Result<void>.  */
inline Result<void> ok() { return {}; }

}  // namespace tavrilen
