// The one error class of the system. It is raised only for misuse (an invalid
// bitmap, an index out of range, a write to a read-only stream); input and
// output failures travel as the progress record's abort flag instead.
#pragma once

#include <stdexcept>
#include <string>

namespace pg {

class EPgException : public std::runtime_error {
 public:
  explicit EPgException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace pg
