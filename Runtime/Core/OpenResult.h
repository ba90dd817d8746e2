// How opening a file, an archive or a publication went: one value that names the outcome and,
// when it failed, says what is wrong in one line a person can act on ("cannot open /x: No such
// file or directory"). Ignoring it is a compile-time warning.
#pragma once

#include <string>
#include <utility>

namespace tolvane {

class [[nodiscard]] TOpenResult {
public:
  enum class TCode {
    Ok,
    Empty,   // a runtime whose payload is empty: the program as built, before any packing
    Failed,  // Message() says what is wrong
  };

  static TOpenResult Ok() { return TOpenResult(TCode::Ok, {}); }
  static TOpenResult Empty() { return TOpenResult(TCode::Empty, {}); }
  static TOpenResult Failed(std::string message) { return TOpenResult(TCode::Failed, std::move(message)); }

  TCode Code() const { return FCode; }
  bool IsOk() const { return FCode == TCode::Ok; }
  // Empty unless Failed.
  const std::string& Message() const { return FMessage; }

private:
  TOpenResult(TCode code, std::string message) : FCode(code), FMessage(std::move(message)) {}

  TCode FCode;
  std::string FMessage;
};

}  // namespace tolvane
