#include "FoundationFileSystem.h"
#include "Manifest.h"
#include "ModelStoreError.h"
#include "RevisionRequirement.h"
#include "StoredModel.h"
#include "TextLiterals.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Manifest, Parsing) {
    const Manifest sample{{s("a/"), s("c.json")}, {{s("a/x.bin"), 12, QString(64, QLatin1Char('a'))}}};
    const struct {
        QByteArray text;
        std::optional<Manifest> parsed;
    } cases[] = {
        {"FHL1", Manifest{}},
        {"FHL1\n", Manifest{}},
        {"", std::nullopt},
        {"FHL2", std::nullopt},
        {" FHL1", std::nullopt},
        {"FHL1\r\nR\ta", std::nullopt},
        {sample.serialized(), sample},
        {"FHL1\nF\ta/x.bin\t12\t" + QByteArray(64, 'a') + "\n\nR\ta/\nR\tc.json", sample},
        {"FHL1\nR\ta\tb", std::nullopt},
        {"FHL1\nR\t", Manifest{{QString()}, {}}},
        {"FHL1\nF\tp\t\td", std::nullopt},
        {"FHL1\nF\tp\t12x\td", std::nullopt},
        {"FHL1\nF\tp\t9223372036854775808\td", std::nullopt},
        {"FHL1\nF\tp\t+-3\td", std::nullopt},
        {"FHL1\nF\tp\t-3\td", Manifest{{}, {{s("p"), -3, s("d")}}}},
        {"FHL1\nF\tp\t+7\td", Manifest{{}, {{s("p"), 7, s("d")}}}},
        {"FHL1\nF\tp\t7", std::nullopt},
        {"FHL1\nF\tp\t7\td\te", std::nullopt},
        {"FHL1\nX\tp", std::nullopt},
        {"FHL1\nR\t\xff", Manifest{{u(u"\ufffd")}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Manifest::parse(c.text), c.parsed) << c.text.toStdString();
    EXPECT_EQ(Manifest{}.serialized(), QByteArray("FHL1"));
    EXPECT_EQ(sample.serialized(), "FHL1\nR\ta/\nR\tc.json\nF\ta/x.bin\t12\t" + QByteArray(64, 'a'));
}

TEST(RevisionRequirement, Versions) {
    const struct {
        const char* tag;
        std::optional<SemanticVersion> version;
    } cases[] = {
        {"v1.2.3", SemanticVersion{1, 2, 3}}, {"1.2.3", SemanticVersion{1, 2, 3}}, {"v1", SemanticVersion{1, 0, 0}},
        {"1.2", SemanticVersion{1, 2, 0}},    {"01.02.03", SemanticVersion{1, 2, 3}},
        {"V1.2.3", {}},  {"v1.2.3-beta", {}}, {"1.2.3.4", {}}, {"1..2", {}}, {"", {}}, {"v", {}}, {"main", {}},
        {" 1.2.3", {}},  {"99999999999999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SemanticVersion::fromTag(s(c.tag)), c.version) << c.tag;
}

TEST(RevisionRequirement, BestMatch) {
    const struct {
        RevisionRequirement requirement;
        QStringList candidates;
        std::optional<QString> match;
    } cases[] = {
        {RevisionRequirement::from(s("1.2.0")),
         {s("v1.1.0"), s("v1.4.2"), s("v2.0.0"), s("1.4.2"), s("main")},
         s("v1.4.2")},
        {RevisionRequirement::from(s("v1.2")), {s("v1.9.9"), s("v1.10.0")}, s("v1.10.0")},
        {RevisionRequirement::from(s("0.3.0")), {s("v0.4.0"), s("v1.0.0")}, s("v0.4.0")},
        {RevisionRequirement::from(s("2.0.0")), {s("v1.9.0")}, std::nullopt},
        {RevisionRequirement::from(s("latest")), {s("v1.0.0")}, std::nullopt},
        {RevisionRequirement::exact(s("main")), {s("main"), s("v1.0.0")}, s("main")},
        {RevisionRequirement::exact(s("v1.0.0")), {s("1.0.0")}, std::nullopt},
        {RevisionRequirement::exact(s("main")), {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.requirement.bestMatch(c.candidates), c.match) << c.requirement.text().toStdString();
}

TEST(StoredModel, PathsPresenceAndText) {
    const auto fs = std::make_shared<FoundationFileSystem>();
    const struct {
        const char* root;
        const char* name;
        const char* path;
    } joins[] = {{"/m", "a.txt", "/m/a.txt"}, {"/m/", "a.txt", "/m/a.txt"}, {"", "a.txt", "a.txt"}, {"/m", "", "/m"}};
    for (const auto& j : joins)
        EXPECT_EQ(StoredModel(s(j.root), fs).path(s(j.name)), s(j.path));

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(s("model.mlmodelc"));
    const StoredModel model(dir.path(), fs);
    fs->write(model.path(s("empty.txt")), QByteArray());
    fs->write(model.path(s("bad.txt")), "\xff");
    fs->write(model.path(s("bom.txt")), "\xef\xbb\xbfhi");
    EXPECT_EQ(model.readString(s("empty.txt")), QString());
    EXPECT_EQ(model.readString(s("bom.txt")), QString(QChar(0xfeff)) + s("hi"));
    const struct {
        std::function<void()> action;
        QString error;
    } failures[] = {
        {[&] { model.readString(s("bad.txt")); }, s("bad.txt is not valid UTF-8")},
        {[&] { model.requireFiles({s("model.mlmodelc/"), s("config.json")}); },
         s("required local model file is missing: ") + dir.path() + s("/config.json")},
        {[&] { model.requireFiles({s("x"), s("y")}); }, s("required local model file is missing: ") + dir.path() + s("/x")},
    };
    for (const auto& f : failures) {
        try {
            f.action();
            ADD_FAILURE() << "no error for " << f.error.toStdString();
        } catch (const ModelStoreError& error) {
            EXPECT_EQ(error.description(), f.error);
        }
    }
    model.requireFiles({});
    model.requireFiles({s("model.mlmodelc/"), s("empty.txt")});
}
