#pragma once

#include <QString>

#include <exception>
#include <functional>

// The what() of whatever `action` throws, or empty when it succeeds.
inline QString thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}
