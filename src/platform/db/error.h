// Failures of the dataset layer. Every error the layer detects is a DatabaseError (or one of its
// kinds below) whose message is ready to be shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace db {

class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A value that cannot be read as the requested type ("'abc' is not a valid integer value").
class ConversionError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A posted row that would duplicate the primary key or a unique secondary key of a table.
class KeyViolation : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

}  // namespace db
