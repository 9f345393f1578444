// Counts the allocations of the threads that ask for it.
#pragma once

namespace counting_new {
// While a thread has set this to a counter, each of its allocations adds one.
void count_into(long* counter);
}  // namespace counting_new
