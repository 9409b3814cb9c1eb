#include "Regex.h"

#include <cstdio>
#include <cstdlib>

namespace Regex {

Pattern regex(const QString& source, bool ignoresCase) { return Pattern(source).ignoresCase(ignoresCase); }

Pattern rx(const QString& source, bool ci, std::source_location where) {
    try {
        return regex(source, ci);
    } catch (const RegexError& error) {
        std::fprintf(stderr, "%s:%u: fixed pattern does not compile: %s\n", where.file_name(),
                     static_cast<unsigned>(where.line()), error.what());
        std::abort();
    }
}

}  // namespace Regex
