#pragma once

#include <functional>

// Runs `write` on this thread while `read` runs again and again on another,
// and for a moment after it returns, so that a store's write meets reads on
// either side of it.
void writeBesideReads(const std::function<void()>& write, const std::function<void()>& read);
