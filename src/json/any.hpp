// Any: a value of any type with a JSON form (a declared record, a list of them, a map, a
// number, ...) or null, such as the data of a reply envelope. Copies share the held value,
// which never changes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "json/default_text.hpp"
#include "json/encoder.hpp"
#include "json/writer.hpp"

namespace vantro::json {

class Any {
 public:
  // Implicit, so that `reply.Data = info;` and `reply.Data = nullptr;` read as they mean.
  Any() = default;
  Any(std::nullptr_t) {}

  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Any> &&
           !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t>) Any(T&& value)
      : held_(std::make_shared<const Held<std::decay_t<T>>>(std::forward<T>(value))) {}

  bool has_value() const { return held_ != nullptr; }

  void encode(Encoder& out) const { held_ ? held_->encode(out) : out.null(); }
  void append_text(std::string& out) const {
    held_ ? held_->append_text(out) : void(out += "<nil>");
  }

 private:
  struct Value {
    virtual ~Value() = default;
    virtual void encode(Encoder& out) const = 0;
    virtual void append_text(std::string& out) const = 0;
  };

  template <class T>
  struct Held final : Value {
    template <class U>
    explicit Held(U&& v) : value(std::forward<U>(v)) {}
    void encode(Encoder& out) const override { write_value(out, value); }
    void append_text(std::string& out) const override { append_default_text(out, value); }
    T value;
  };

  std::shared_ptr<const Value> held_;
};

}  // namespace vantro::json
