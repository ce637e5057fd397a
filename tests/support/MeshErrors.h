// The message of a refused mesh operation, for tests that compare it with the expected text.
#pragma once

#include <functional>
#include <string>

#include "mesh/MeshData.h"

namespace tavrintest {

// What the MeshError thrown by `f` says; "(no error)" when `f` throws none.
inline std::string MeshErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MeshError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace tavrintest
