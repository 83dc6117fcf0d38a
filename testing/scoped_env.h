// An environment variable set for the life of an object and put back as it
// was afterwards (TZ changes also reach the C library's time conversions).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vek::testing {

class ScopedEnvironment {
 public:
  // `value` null: the variable is removed for the object's life.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vek::testing
