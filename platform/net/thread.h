// Threads of a thread-per-connection server: detached, with a stack of a chosen size, so that
// thousands of idle connections cost little memory.
#pragma once

#include <cstddef>
#include <functional>

namespace net {

// Starts Body on a new detached thread whose stack is StackBytes (rounded up to the system's
// minimum). Raises std::system_error when the thread cannot be made; Body is then not run.
void StartDetachedThread(size_t StackBytes, std::function<void()> Body);

}  // namespace net
