// Error values of the library's internals.
#ifndef LIBORVI_CORE_ERROR_H
#define LIBORVI_CORE_ERROR_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "liborvi/orvi_error.h"

namespace orvi {

// Guards invariants of our own code (never properties of input data).
#define ORVI_ASSERT(cond)                                                                \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "liborvi: assertion '%s' failed at %s:%d\n", #cond, __FILE__, \
                   __LINE__);                                                            \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// Holds the texts of the orvi_error records handed out through the public
// interface, so that they live as long as their holder.
class ErrorBuffer {
 public:
  ErrorBuffer() = default;
  virtual ~ErrorBuffer() = default;

  // Returns a pointer to a copy of the text that stays valid while this
  // buffer lives.
  const char* keep_error_message(const std::string& text) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::vector<std::unique_ptr<std::string>> m_texts;
};

class Error {
 public:
  orvi_error_code error_code = orvi_error_Ok;
  orvi_suberror_code sub_error_code = orvi_suberror_Unspecified;
  std::string message;

  Error() = default;
  Error(orvi_error_code c, orvi_suberror_code sc = orvi_suberror_Unspecified, std::string msg = "");

  // From an orvi_error record of the public interface (e.g. returned by a
  // plug-in).
  static Error from_orvi_error(const orvi_error&);

  static const Error Ok;
  static const Error InternalError;
  static const char kSuccess[];

  bool ok() const { return error_code == orvi_error_Ok; }

  // True when this is an error: `if (Error err = f()) return err;`
  explicit operator bool() const { return error_code != orvi_error_Ok; }

  bool operator==(const Error& other) const {
    return error_code == other.error_code && sub_error_code == other.sub_error_code;
  }
  bool operator!=(const Error& other) const { return !(*this == other); }

  // The record of the public interface. Its text is kept by `holder` (the
  // context), or is a static text when `holder` is null.
  orvi_error error_struct(const ErrorBuffer* holder) const;

  // Text combining the generic description of the codes and the message.
  std::string full_message() const;

  static const char* get_error_string(orvi_error_code err);
  static const char* get_error_string(orvi_suberror_code err);
};

// A value or an error. `if (!res) return res.error();`
template <typename T>
class Result {
 public:
  Result() = default;
  Result(const T& v) : m_value(v) {}
  Result(T&& v) : m_value(std::move(v)) {}
  Result(const Error& e) : m_error(e) { ORVI_ASSERT(!m_error.ok()); }
  Result(Error&& e) : m_error(std::move(e)) { ORVI_ASSERT(!m_error.ok()); }

  bool ok() const { return m_error.ok(); }
  explicit operator bool() const { return m_error.ok(); }

  const Error& error() const { return m_error; }

  T& value() { return m_value; }
  const T& value() const { return m_value; }
  T& operator*() { return m_value; }
  const T& operator*() const { return m_value; }
  T* operator->() { return &m_value; }
  const T* operator->() const { return &m_value; }

 private:
  T m_value{};
  Error m_error;
};

}  // namespace orvi

#endif
