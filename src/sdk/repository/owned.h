#pragma once
// Owned<T>: sole owner of a polymorphic record (an asset, an engine, a repository
// description...). Unlike unique_ptr it copies deeply through T::Clone(), so records that
// hold such members (a deployment holds a copy of its snapshot) keep defaulted copy
// operations. It takes part in JSON writing: an empty Owned is written as null and counts
// as empty for the "omitted when empty" rule.
#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "json/writer.h"

namespace tess {

template <class T>
class Owned {
 public:
  Owned() = default;
  Owned(std::nullptr_t) {}
  template <class U>
  requires std::derived_from<U, T> Owned(std::unique_ptr<U> p) : p_(std::move(p)) {}
  // Takes a record by value: Owned<Asset> a = FileAsset{...};
  template <class U>
  requires(std::derived_from<std::remove_cvref_t<U>, T> && !std::is_abstract_v<std::remove_cvref_t<U>>) Owned(U&& value)
      : p_(std::make_unique<std::remove_cvref_t<U>>(std::forward<U>(value))) {}

  Owned(const Owned& o) : p_(o.p_ ? o.p_->Clone() : nullptr) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& o) {
    if (this != &o) p_ = o.p_ ? o.p_->Clone() : nullptr;
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  ~Owned() = default;

  // Constness goes through to the record, as for a value.
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

  void reset() { p_.reset(); }
  std::unique_ptr<T> release() && { return std::move(p_); }

  // The held record as kind K, or nullptr when empty or of another kind.
  template <class K>
  K* As() {
    return dynamic_cast<K*>(p_.get());
  }
  template <class K>
  const K* As() const {
    return dynamic_cast<const K*>(p_.get());
  }

  void WriteJson(json::Writer& w) const {
    if (p_)
      p_->WriteJson(w);
    else
      w.Null();
  }
  bool IsEmptyJson() const { return p_ == nullptr; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace tess
