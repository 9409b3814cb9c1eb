#include "CallAnalyzer.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

using CallAnalyzer::ProjectPage;

TEST(ProjectInference, PagesFromTheLibrary) {
    TempHome home;
    home.write("Lib/Projects/Beta.md", "# Beta\nwith Bob");
    home.write("Lib/Projects/Alpha.md", "---\ntype: project\n---\n# Alpha");
    home.write("Lib/Projects/notes.MD", "not a page");
    home.write("Lib/Projects/Sub/Gamma.md", "nested");
    const auto pages = CallAnalyzer::projectPages(home.path() + "/Lib");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].name, "Alpha");
    EXPECT_EQ(pages[0].text, "---\ntype: project\n---\n# Alpha");
    EXPECT_EQ(pages[1].name, "Beta");
    EXPECT_TRUE(CallAnalyzer::projectPages(home.path() + "/Nowhere").empty());
}

TEST(ProjectInference, Choice) {
    const std::vector<ProjectPage> pages{
        {"Alpha", "Roof repair with Bob. Owner Anna."}, {"Beta", "Garden, budget and Bob."}, {"Gamma", "budget"}};
    const QString call = "**Mic** [00:00:01]: hi anna, hi cleo\n**Remote 1** [00:00:05]: hello";
    struct Case {
        const char* name;
        CallAnalyzer::ProjectChoiceInputs inputs;
        std::optional<QString> project;
    };
    const Case cases[] = {
        {"an existing project stays", {{"Beta"}, QString("Alpha"), {"roof"}, {}, {}, call, "Anna"}, std::nullopt},
        {"proposal in the page's spelling", {{}, QString(" alpha "), {"roof"}, {}, {}, call, "Anna"}, "Alpha"},
        {"proposal the page does not support; nothing else scores 2",
         {{}, QString("alpha"), {"garden"}, {}, {}, call, "Anna"}, std::nullopt},
        {"proposal without a page: inference", {{}, QString("Delta"), {"roof", "repair"}, {}, {}, call, "Anna"}, "Alpha"},
        {"a participant on two pages is a tie", {{}, std::nullopt, {}, {"Bob"}, {}, call, "Anna"}, std::nullopt},
        {"one topic alone never decides", {{}, std::nullopt, {"garden"}, {"Anna", "Cleo"}, {}, call, "Anna"}, std::nullopt},
        {"owner adds nothing", {{}, std::nullopt, {}, {"Anna"}, {}, call, "Anna"}, std::nullopt},
        {"a dropped speaker spoken in the call counts",
         {{}, std::nullopt, {"roof"}, {}, {"Remote 1: Bob", "Remote 2 Cleo"}, "**Mic** [00:00:01]: bob?", "Anna"}, "Alpha"},
    };
    for (const Case& c : cases) EXPECT_EQ(CallAnalyzer::chosenProject(c.inputs, pages, {}), c.project) << c.name;

    EXPECT_EQ(CallAnalyzer::inferProject({"Cleo"}, "Anna", {"garden"}, {{"A", "cleo"}, {"B", "garden"}}), "A");
    EXPECT_EQ(CallAnalyzer::overlapScore({"Anna Plan", "annabel, budgets"}, {"Ann", "anna"}, "Anna", {"budget", ""}), 3);
    EXPECT_EQ(CallAnalyzer::spokenProposalNames({"Remote 1: Anna", "Remote 2 Bob", "Remote 3: Zed"},
                                                "**Remote 2** [00:00:01]: thanks anna", {}),
              QStringList{"Anna"});
}

}  // namespace
