#include "HotkeyReference.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

TEST(HotkeyReference, SummaryNamesEveryKey) {
    EXPECT_EQ(HotkeyReference::summary(),
              s("Hold fn / ctrl+space / ctrl+` / ctrl+alt+d. Hands-free: fn+space / ctrl+alt+`. Repaste: super+shift+v."));
}

}  // namespace
