#pragma once

#include "QuilloryError.h"

#include <functional>
#include <optional>
#include <stop_token>

// The quit of this process, for work far below the quit routine that must
// end with it: a call run's requests and waits, a model download, a server
// start. Begun by the quit routine's first step.
class ProcessQuit {
public:
    // What work stopped by the quit throws.
    class Quitting : public QuilloryError {
    public:
        Quitting() : QuilloryError(QStringLiteral("Quillory is quitting.")) {}
    };

    static void begin();
    // A quit routine that ends without the process (a test's) takes its
    // quit along: later work of the process is not stopped by it.
    static void reset();
    static bool begun();
    // Asks to stop once the quit has begun.
    static std::stop_token token();
    static void throwIfBegun();

    // A token that asks to stop when `stop` does or the quit begins; it
    // lives as long as this object.
    explicit ProcessQuit(std::stop_token stop);
    ProcessQuit(const ProcessQuit&) = delete;
    ProcessQuit& operator=(const ProcessQuit&) = delete;
    std::stop_token stopToken() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    std::optional<std::stop_callback<std::function<void()>>> m_outer;
    std::optional<std::stop_callback<std::function<void()>>> m_quit;
};
