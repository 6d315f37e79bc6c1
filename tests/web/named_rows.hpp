#pragma once
// Rows of a case table print as their name, so that test listings name the case and not its bytes.

#include <ostream>

namespace skymeter::web::testing {

template <typename Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

}  // namespace skymeter::web::testing
