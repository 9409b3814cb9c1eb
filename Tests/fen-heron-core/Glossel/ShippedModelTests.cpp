#include "Glossel.h"
#include "GlosselModel.h"

#include <gtest/gtest.h>

TEST(GlosselShippedModel, NamesTheDictationLanguages) {
    const Glossel g;  // the model installed beside the executables
    struct Case {
        QString text;
        QString language;
    };
    const std::vector<Case> cases{
        {QStringLiteral("I will send you the meeting notes after lunch tomorrow."), QStringLiteral("en")},
        {QString::fromUtf8("Wyślę ci notatki ze spotkania jutro po obiedzie."), QStringLiteral("pl")},
        {QString::fromUtf8("Ich schicke dir die Notizen morgen nach dem Mittagessen."), QStringLiteral("de")},
    };
    for (const auto& c : cases) {
        const Detection d = g.detect(c.text, 3);
        EXPECT_EQ(d.language(), c.language) << c.text.toStdString();
        EXPECT_LE(d.candidates.size(), 3u);
    }
    const Detection en = g.detect(cases[0].text, 3);
    EXPECT_EQ(en.reliability, Reliability::confident);
    EXPECT_FALSE(en.isTooCloseToCall());
    // Every label the router can narrow to or leave open is one the model has.
    for (const QString& label : g.metadata().latinLabels)
        EXPECT_TRUE(g.metadata().labels.contains(label)) << label.toStdString();
    EXPECT_TRUE(g.metadata().latinLabels.contains(QStringLiteral("en")));
    EXPECT_TRUE(g.metadata().latinLabels.contains(QStringLiteral("pl")));
    EXPECT_FALSE(g.metadata().latinLabels.contains(QStringLiteral("ru")));
}

TEST(GlosselShippedModel, CatalogueEntry) {
    EXPECT_EQ(GlosselModel::id, QStringLiteral("glossel"));
    EXPECT_EQ(GlosselModel::files().size(), 4u);
    EXPECT_FALSE(GlosselModel::files().contains(QStringLiteral("windows")));
    EXPECT_EQ(GlosselModel::files().at(QStringLiteral("linux")),
              (QStringList{QStringLiteral("glossel_int8.bin"), QStringLiteral("glossel_meta.json")}));
    EXPECT_EQ(GlosselModel::artifact(QStringLiteral("web")), QStringLiteral("glossel_int8.bin"));

    const ModelDeclaration& declaration = GlosselModel::declaration();
    EXPECT_EQ(declaration.repo(), QStringLiteral("fen-heron-labs/glossel"));
    EXPECT_EQ(declaration.distribution().currentFiles(), GlosselModel::files().at(QStringLiteral("linux")));
    EXPECT_TRUE(declaration.supports(ModelPlatform::web));
    EXPECT_FALSE(declaration.supports(ModelPlatform::windows));
    EXPECT_TRUE(declaration.runtimeFiles.empty());
    EXPECT_EQ(declaration.osFloor, OSFloor::packageFloor());
    EXPECT_EQ(declaration.sdkInfo(), (SDKInfo{QStringLiteral("Glossel"), QStringLiteral("3.1.0")}));
    EXPECT_EQ(declaration.artifact(), QStringLiteral("glossel_int8.bin"));
}
