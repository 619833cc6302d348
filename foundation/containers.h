// Helpers for containers that must change in one step when memory runs out.
#pragma once

// Makes room for one more element ahead of a change that must not fail halfway, growing by
// doubling as push_back would; the push_back that follows cannot fail.
template <typename Vector>
void ReserveOneMore(Vector& vector) {
  if (vector.size() == vector.capacity()) vector.reserve(vector.empty() ? 4 : 2 * vector.size());
}
