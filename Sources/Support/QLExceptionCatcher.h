#pragma once

#include <exception>
#include <functional>

// Runs a callable once on the caller's thread and hands back the exception it
// threw, if any, instead of letting it unwind further. Audio input taps are
// installed through it: a library call that throws must become a value the
// recorder can report.
std::exception_ptr QLCatchException(const std::function<void()>& block);
