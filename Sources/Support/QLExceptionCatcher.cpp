#include "QLExceptionCatcher.h"

std::exception_ptr QLCatchException(const std::function<void()>& block) {
    try {
        block();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}
