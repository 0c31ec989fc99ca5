// Handlers that cannot let an error cross Qt's event loop.
#pragma once

#include <functional>

// Wraps a handler so that an error escaping it goes to the error box instead
// of crossing Qt's event loop.
std::function<void()> Guarded(std::function<void()> handler);
